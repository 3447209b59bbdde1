# Cross-compiling for 64-bit Windows with MinGW-w64 GCC (posix thread model, msvcrt).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MXPAL_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${MXPAL_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MXPAL_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${MXPAL_TRIPLE}-windres)
set(CMAKE_AR ${MXPAL_TRIPLE}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${MXPAL_TRIPLE}-gcc-ranlib-posix CACHE FILEPATH "")

# The third-party prefix comes from the environment when a dependency is being built, and
# from the cache when the project itself is configured.
if(NOT MXPAL_DEPS_PREFIX AND DEFINED ENV{MXPAL_DEPS_PREFIX})
  set(MXPAL_DEPS_PREFIX "$ENV{MXPAL_DEPS_PREFIX}")
endif()
# Installed with the library (lib/cmake/MxPal), this file also makes the install itself a
# search root, so that a host finds the package without naming its folder.
if(EXISTS "${CMAKE_CURRENT_LIST_DIR}/MxPalConfig.cmake")
  get_filename_component(MXPAL_INSTALL_PREFIX "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
endif()
set(CMAKE_FIND_ROOT_PATH /usr/${MXPAL_TRIPLE} ${MXPAL_DEPS_PREFIX} ${MXPAL_INSTALL_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Never let host pkg-config files leak into the Windows build (an empty prefix would give
# /lib/pkgconfig, the build machine's own).
set(_mxpal_pc_root ${MXPAL_DEPS_PREFIX} ${MXPAL_INSTALL_PREFIX})
list(TRANSFORM _mxpal_pc_root APPEND /lib/pkgconfig)
string(REPLACE ";" ":" _mxpal_pc_root "${_mxpal_pc_root}")
if(NOT _mxpal_pc_root)
  set(_mxpal_pc_root /nonexistent)
endif()
set(ENV{PKG_CONFIG_LIBDIR} "${_mxpal_pc_root}")
set(ENV{PKG_CONFIG_PATH} "")

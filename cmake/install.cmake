# The install a host consumes: bin/ (MxPal.dll, FreeType and the C++ runtime it needs), lib/
# (the import libraries, the CMake package and the toolchain file), include/ (pal/, the FreeType
# headers and the Boost headers pal/ needs), share/MxPal/ (installation templates, licences).
# find_package(MxPal CONFIG) gives MxPal::MxPal, MxPal::PluginSdk, MxPal::FreeType and
# MxPal::Runtime.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# What the headers ask of a host: C++20, the Boost headers (shipped, see below), and the DLLs
# that must sit beside its executables (imported targets made by MxPalRuntime.cmake, so that
# $<TARGET_RUNTIME_DLLS:app> lists them).
target_compile_features(MxPal PUBLIC cxx_std_20)
target_include_directories(MxPal SYSTEM INTERFACE
  $<INSTALL_INTERFACE:$<INSTALL_PREFIX>/${CMAKE_INSTALL_INCLUDEDIR}/mxpal-boost>)
target_link_libraries(MxPal INTERFACE $<INSTALL_INTERFACE:MxPal::Runtime>)

# The Boost headers that pal/propertytree.h and pal/package.h include, copied from the build's
# Boost into a folder of their own (include/mxpal-boost/boost): a host needs no Boost of its own
# for them and no Linux include folder reaches its Windows build.
set(MXPAL_BOOST_SUBSET ${CMAKE_BINARY_DIR}/boost-subset)
add_custom_command(OUTPUT ${MXPAL_BOOST_SUBSET}.stamp
  COMMAND ${CMAKE_COMMAND} -DCOMPILER=${CMAKE_CXX_COMPILER} -DINCLUDE=${PROJECT_SOURCE_DIR}/include
          -DBOOST=${MXPAL_BOOST_INCLUDE} -DOUT=${MXPAL_BOOST_SUBSET} -P ${PROJECT_SOURCE_DIR}/cmake/boost_subset.cmake
  COMMAND ${CMAKE_COMMAND} -E touch ${MXPAL_BOOST_SUBSET}.stamp
  DEPENDS ${PROJECT_SOURCE_DIR}/include/pal/propertytree.h ${PROJECT_SOURCE_DIR}/include/pal/package.h
          ${PROJECT_SOURCE_DIR}/cmake/boost_subset.cmake
  VERBATIM)
add_custom_target(mxpal_boost_subset ALL DEPENDS ${MXPAL_BOOST_SUBSET}.stamp)
install(DIRECTORY ${MXPAL_BOOST_SUBSET}/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/mxpal-boost)

# Plug-ins need pal/plugin_sdk.h alone: MxPal::PluginSdk is that include folder, no library.
add_library(MxPalPluginSdk INTERFACE)
set_target_properties(MxPalPluginSdk PROPERTIES EXPORT_NAME PluginSdk)
target_include_directories(MxPalPluginSdk INTERFACE
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include> $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
install(TARGETS MxPalPluginSdk EXPORT MxPalTargets)

install(TARGETS MxPal EXPORT MxPalTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_BINDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/pal DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${MXPAL_RUNTIME_DLLS} DESTINATION ${CMAKE_INSTALL_BINDIR})
# FreeType for hosts that make faces of their own: its import library and headers.
get_target_property(_mxpal_freetype_include freetype INTERFACE_INCLUDE_DIRECTORIES)
install(FILES $<TARGET_LINKER_FILE:freetype> DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(DIRECTORY ${_mxpal_freetype_include}/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/freetype2)
install(TARGETS palinfo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The test kit for hosts: MxPal::Testing (lib/, over include/pal/testing.h) and its virtual
# registry module, in lib/mxpal-testing/ apart from bin/, so that no program run from bin/ with
# the virtual-registry switch loads it; a host's test copies it where it needs it.
set_target_properties(MxPalTesting PROPERTIES EXPORT_NAME Testing)
install(TARGETS MxPalTesting EXPORT MxPalTargets ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES $<TARGET_FILE:mxpal_virtual_registry> DESTINATION ${CMAKE_INSTALL_LIBDIR}/mxpal-testing)

set(_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/MxPal)
install(EXPORT MxPalTargets NAMESPACE MxPal:: DESTINATION ${_cmake_dir})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/MxPalConfig.cmake.in
  ${CMAKE_BINARY_DIR}/MxPalConfig.cmake INSTALL_DESTINATION ${_cmake_dir} PATH_VARS CMAKE_INSTALL_DATADIR)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/MxPalConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
# The toolchain file beside the package: a host configures against the install alone.
install(FILES ${CMAKE_BINARY_DIR}/MxPalConfig.cmake ${CMAKE_BINARY_DIR}/MxPalConfigVersion.cmake
  ${PROJECT_SOURCE_DIR}/cmake/MxPalRuntime.cmake ${PROJECT_SOURCE_DIR}/cmake/mingw-w64-x86_64.cmake
  DESTINATION ${_cmake_dir})
# Licences of the third-party code the install carries.
set(_mxpal_doc ${CMAKE_INSTALL_DATADIR}/MxPal/licenses)
install(FILES /usr/share/doc/libboost1.81-dev/copyright DESTINATION ${_mxpal_doc} RENAME Boost.txt)
install(DIRECTORY ${MXPAL_DEPS_PREFIX}/share/doc/freetype/ DESTINATION ${_mxpal_doc}/FreeType)

# The API reference and the change log.
install(DIRECTORY ${MXPAL_DOCS_HTML} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/MxPal)
install(FILES ${PROJECT_SOURCE_DIR}/CHANGELOG.md DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/MxPal)

# Installed binaries are stripped. Their debugging information stays beside the build, in
# debug/<file>.debug, and each installed file names its own in .gnu_debuglink (with a
# checksum), so an address from a host's crash report still maps to a source line:
#   x86_64-w64-mingw32-addr2line -f -e build/debug/MxPal.dll.debug <address>
find_program(MXPAL_OBJCOPY NAMES ${MXPAL_TRIPLE}-objcopy x86_64-w64-mingw32-objcopy REQUIRED)
set(MXPAL_DEBUG_DIR ${CMAKE_BINARY_DIR}/debug)
install(CODE "
  file(MAKE_DIRECTORY \"${MXPAL_DEBUG_DIR}\")
  foreach(_built IN ITEMS $<TARGET_FILE:MxPal> $<TARGET_FILE:palinfo> ${MXPAL_RUNTIME_DLLS})
    get_filename_component(_name \"\${_built}\" NAME)
    set(_installed \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/\${_name}\")
    set(_debug \"${MXPAL_DEBUG_DIR}/\${_name}.debug\")
    execute_process(COMMAND \"${MXPAL_OBJCOPY}\" --only-keep-debug \"\${_built}\" \"\${_debug}\"
                    RESULT_VARIABLE _kept)
    execute_process(COMMAND \"${MXPAL_OBJCOPY}\" --strip-all \"--add-gnu-debuglink=\${_debug}\" \"\${_installed}\"
                    RESULT_VARIABLE _stripped)
    if(_kept OR _stripped)
      message(FATAL_ERROR \"could not strip \${_installed} into \${_debug}\")
    endif()
    message(STATUS \"Stripped: \${_installed} (debugging information in \${_debug})\")
  endforeach()")

# Templates of a product installation (identity files and registry values), see the README.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/installation/ DESTINATION ${CMAKE_INSTALL_DATADIR}/MxPal/installation)

# The kit is installed without its debugging information too (it would triple the install).
install(CODE "
  foreach(_kit IN ITEMS ${CMAKE_INSTALL_LIBDIR}/libMxPalTesting.a ${CMAKE_INSTALL_LIBDIR}/mxpal-testing/MxWinRegistryRedirect.dll)
    execute_process(COMMAND \"${MXPAL_OBJCOPY}\" --strip-debug \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${_kit}\"
                    RESULT_VARIABLE _stripped)
    if(_stripped)
      message(FATAL_ERROR \"could not strip \${_kit}\")
    endif()
  endforeach()")

# The install a host consumes: bin/ (MxPal.dll and the C++ runtime it needs), lib/ (the import
# library and the CMake package), include/pal/. find_package(MxPal CONFIG) gives MxPal::MxPal.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS MxPal EXPORT MxPalTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_BINDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/pal DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${MXPAL_RUNTIME_DLLS} DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS palinfo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

set(_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/MxPal)
install(EXPORT MxPalTargets NAMESPACE MxPal:: DESTINATION ${_cmake_dir})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/MxPalConfig.cmake.in
  ${CMAKE_BINARY_DIR}/MxPalConfig.cmake INSTALL_DESTINATION ${_cmake_dir})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/MxPalConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/MxPalConfig.cmake ${CMAKE_BINARY_DIR}/MxPalConfigVersion.cmake
  DESTINATION ${_cmake_dir})

# The API reference and the change log.
install(DIRECTORY ${MXPAL_DOCS_HTML} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/MxPal)
install(FILES ${PROJECT_SOURCE_DIR}/CHANGELOG.md DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/MxPal)

# Installed binaries are stripped (MxPal.dll shrinks from about 15 MB to 1.6 MB, the C++
# runtime from 24 MB to 2 MB). Their debugging information stays beside the build, in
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

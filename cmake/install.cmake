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
  COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_BINARY_DIR}/MxPalConfig.cmake ${CMAKE_BINARY_DIR}/MxPalConfigVersion.cmake
  DESTINATION ${_cmake_dir})

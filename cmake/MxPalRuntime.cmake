# Imported targets of the DLLs the library needs beside a host's executables, so that
# $<TARGET_RUNTIME_DLLS:app> names them (MxPal::MxPal links MxPal::Runtime):
#   MxPal::FreeType    bin/libfreetype.dll, its import library and headers. The library's own
#                      FreeType: link it to make faces to hand to the library.
#   MxPal::Runtime     the three above and the MinGW C++ runtime DLLs shipped in bin/,
#                      linked through the host compiler's own import libraries.
get_filename_component(_mxpal_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)

if(NOT TARGET MxPal::FreeType)
  add_library(MxPal::FreeType SHARED IMPORTED)
  set_target_properties(MxPal::FreeType PROPERTIES
    IMPORTED_LOCATION "${_mxpal_prefix}/bin/libfreetype.dll"
    IMPORTED_IMPLIB "${_mxpal_prefix}/lib/libfreetype.dll.a"
    INTERFACE_INCLUDE_DIRECTORIES "${_mxpal_prefix}/include/freetype2")
endif()

if(NOT TARGET MxPal::Runtime)
  add_library(MxPal::Runtime INTERFACE IMPORTED)
  set(_mxpal_compiler "${CMAKE_CXX_COMPILER}")
  if(NOT _mxpal_compiler)
    set(_mxpal_compiler "${CMAKE_C_COMPILER}")
  endif()
  foreach(_mxpal_pair "StdCxx|libstdc++-6.dll|libstdc++.dll.a" "GccSeh|libgcc_s_seh-1.dll|libgcc_s.a"
                      "WinPthread|libwinpthread-1.dll|libwinpthread.dll.a")
    string(REPLACE "|" ";" _mxpal_pair "${_mxpal_pair}")
    list(GET _mxpal_pair 0 _mxpal_name)
    list(GET _mxpal_pair 1 _mxpal_dll)
    list(GET _mxpal_pair 2 _mxpal_implib)
    set(_mxpal_found "")
    if(_mxpal_compiler)
      execute_process(COMMAND "${_mxpal_compiler}" -print-file-name=${_mxpal_implib}
                      OUTPUT_VARIABLE _mxpal_found OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    endif()
    if(NOT IS_ABSOLUTE "${_mxpal_found}" OR NOT EXISTS "${_mxpal_found}")
      message(WARNING "MxPal: ${_mxpal_implib} not found by '${_mxpal_compiler}' (the library needs "
                      "MinGW-w64 GCC); copy bin/${_mxpal_dll} beside the host yourself")
      continue()
    endif()
    add_library(MxPal::${_mxpal_name} SHARED IMPORTED)
    set_target_properties(MxPal::${_mxpal_name} PROPERTIES
      IMPORTED_LOCATION "${_mxpal_prefix}/bin/${_mxpal_dll}" IMPORTED_IMPLIB "${_mxpal_found}")
    target_link_libraries(MxPal::Runtime INTERFACE MxPal::${_mxpal_name})
  endforeach()
  target_link_libraries(MxPal::Runtime INTERFACE MxPal::FreeType)
endif()

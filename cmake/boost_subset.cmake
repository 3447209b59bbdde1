# cmake -DCOMPILER=... -DINCLUDE=... -DBOOST=... -DOUT=... -P boost_subset.cmake
# Copies the Boost headers that the library's exported headers include, and nothing else, into
# OUT/boost, so that the install carries what its headers need without the build machine's
# /usr/include. BOOST is a folder holding only a "boost" link.
set(_tu ${OUT}.cpp)
file(WRITE ${_tu} "#include \"pal/package.h\"\n#include \"pal/propertytree.h\"\n")
execute_process(COMMAND ${COMPILER} -std=c++20 -M -MT x -I${INCLUDE} -isystem ${BOOST} ${_tu}
                OUTPUT_VARIABLE _deps RESULT_VARIABLE _rc)
if(_rc)
  message(FATAL_ERROR "listing the Boost headers failed")
endif()
string(REGEX REPLACE "[ \\\\\n]+" ";" _deps "${_deps}")
file(REMOVE_RECURSE ${OUT})
# The compiler names the headers by their real paths, past the link.
get_filename_component(_real "${BOOST}/boost" REALPATH)
set(_count 0)
foreach(_file IN LISTS _deps)
  string(REGEX REPLACE "^(${_real}|${BOOST}/boost)/" "" _relative "${_file}")
  if(NOT _relative STREQUAL _file)
    get_filename_component(_folder "${OUT}/boost/${_relative}" DIRECTORY)
    file(COPY "${_file}" DESTINATION "${_folder}")
    math(EXPR _count "${_count} + 1")
  endif()
endforeach()
if(_count LESS 10)
  message(FATAL_ERROR "only ${_count} Boost headers found under ${BOOST}")
endif()
file(REMOVE ${_tu})

# The font catalogue and cached extents against the bare Win32 calls. The benchmark adds up to
# 200 generated fonts of its own privately.
find_program(MXPAL_PYTHON3 python3 REQUIRED)
set(_bench_fonts ${CMAKE_BINARY_DIR}/fixtures/fonts-bench)
add_custom_command(OUTPUT ${_bench_fonts}/bench199.ttf
  COMMAND ${MXPAL_PYTHON3} ${PROJECT_SOURCE_DIR}/tests/fixtures/fonts/make_fonts.py --bench 200 ${_bench_fonts}
  DEPENDS ${PROJECT_SOURCE_DIR}/tests/fixtures/fonts/make_fonts.py
  COMMENT "Generating the benchmark fonts")
add_custom_target(mxpal_bench_fonts DEPENDS ${_bench_fonts}/bench199.ttf)
add_executable(fonts_bench ${CMAKE_CURRENT_LIST_DIR}/fonts_bench.cpp)
target_link_libraries(fonts_bench PRIVATE MxPal benchmark::benchmark benchmark::benchmark_main gdi32)
target_compile_definitions(fonts_bench PRIVATE "MXPAL_BENCH_FONTS=L\"${_bench_fonts}\"")
add_dependencies(fonts_bench mxpal_bench_fonts)

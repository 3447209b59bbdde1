# Library wrappers against their Win32 baselines, one executable per family.
add_executable(filesystem_bench ${CMAKE_CURRENT_LIST_DIR}/filesystem_bench.cpp)
target_link_libraries(filesystem_bench PRIVATE MxPal benchmark::benchmark benchmark::benchmark_main)

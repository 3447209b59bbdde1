# Text conversions, comparison and date formatting against their direct Win32 calls.
add_executable(text_bench text_bench.cpp)
target_link_libraries(text_bench PRIVATE MxPal benchmark::benchmark benchmark::benchmark_main)

# The module reader against mapping alone; the test image builder makes the modules it judges.
add_executable(modules_bench ${CMAKE_CURRENT_LIST_DIR}/modules_bench.cpp
               ${PROJECT_SOURCE_DIR}/tests/modules/image_builder.cpp)
target_include_directories(modules_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(modules_bench PRIVATE MxPal benchmark::benchmark benchmark::benchmark_main)

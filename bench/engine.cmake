# The engine's download benchmark: download_to_part against curl -o over HTTPS on loopback
# (bench/engine_download.py drives it).
add_executable(engine_download_bench ${CMAKE_CURRENT_LIST_DIR}/engine_download_bench.cpp)
target_link_libraries(engine_download_bench PRIVATE vt_engine)

# system_info's gathering on this machine (goal: well under 50 ms, it runs on the UI thread).
find_package(benchmark QUIET)
if(benchmark_FOUND)
    add_executable(system_info_bench ${CMAKE_CURRENT_LIST_DIR}/system_info_bench.cpp)
    target_link_libraries(system_info_bench PRIVATE vt_engine benchmark::benchmark)
endif()

# The engine's download benchmark: download_to_part against curl -o over HTTPS on loopback
# (bench/engine_download.py drives it).
add_executable(engine_download_bench ${CMAKE_CURRENT_LIST_DIR}/engine_download_bench.cpp)
target_link_libraries(engine_download_bench PRIVATE vt_engine)

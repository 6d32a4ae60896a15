# Folder access: folder_search against find(1) on the same tree, folder_entries of 10,000 files.
if(benchmark_FOUND)
    add_executable(folders_bench ${CMAKE_CURRENT_LIST_DIR}/folders_bench.cpp)
    target_link_libraries(folders_bench PRIVATE vt_host benchmark::benchmark)
    target_include_directories(folders_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
endif()

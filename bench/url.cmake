# URL parsing: parse_url against Boost.URL's parse_uri on the web-platform-tests inputs.
if(benchmark_FOUND)
    add_executable(url_bench ${CMAKE_CURRENT_LIST_DIR}/url_bench.cpp)
    target_link_libraries(url_bench PRIVATE vt_core Boost::url benchmark::benchmark)
    target_compile_definitions(url_bench PRIVATE
        VT_URL_TEST_DATA="${CMAKE_SOURCE_DIR}/tests/core/data/urltestdata.json")
endif()

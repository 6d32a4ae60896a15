# The agent endpoint through the headless harness, with a socket agent and the official MCP SDK
# client (pinned under tests/peers/, installed by scripts/setup.sh or the fixture below).
add_test(NAME mcp.harness
         COMMAND python3 ${CMAKE_CURRENT_SOURCE_DIR}/mcp/harness/test_mcp_harness.py
                 $<TARGET_FILE:vellumtide-harness>)

find_program(VT_NPM npm)
if(VT_NPM)
    add_test(NAME mcp.peers
             COMMAND sh -c "test -d node_modules || '${VT_NPM}' ci --no-audit --no-fund"
             WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/peers)
    set_tests_properties(mcp.peers PROPERTIES FIXTURES_SETUP vt_peers RESOURCE_LOCK vt_peers)
    set_tests_properties(mcp.harness PROPERTIES FIXTURES_REQUIRED vt_peers)
endif()

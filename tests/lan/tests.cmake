# The phone link through the headless harness, with real WebSocket clients (`ws`, pinned under
# tests/peers/) and plain TCP connections on loopback.
add_test(NAME lan.harness
         COMMAND python3 ${CMAKE_CURRENT_SOURCE_DIR}/lan/harness/test_lan_harness.py
                 $<TARGET_FILE:vellumtide-harness>)
set_tests_properties(lan.harness PROPERTIES TIMEOUT 300)
if(VT_NPM)
    set_tests_properties(lan.harness PROPERTIES FIXTURES_REQUIRED vt_peers)
endif()

# The phone link through the headless harness, with real WebSocket clients (`ws`, pinned under
# tests/peers/) and plain TCP connections on loopback.
add_test(NAME lan.harness
         COMMAND python3 ${CMAKE_CURRENT_SOURCE_DIR}/lan/harness/test_lan_harness.py
                 $<TARGET_FILE:vellumtide-harness>)
set_tests_properties(lan.harness PROPERTIES TIMEOUT 300)
if(VT_NPM)
    set_tests_properties(lan.harness PROPERTIES FIXTURES_REQUIRED vt_peers)
endif()
# The link found by mDNS and used from another network namespace: the harness beside a real
# avahi-daemon in the mDNS lab (tests/platform/mdns_lab.py), python3-zeroconf and a `ws` client on
# the phone's side. Needs root (namespaces).
add_test(NAME lan.discovery
         COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/lan/test_discovery.py
                 $<TARGET_FILE:vellumtide-harness>)
set_tests_properties(lan.discovery PROPERTIES TIMEOUT 300 RESOURCE_LOCK vt_mdns_netns
                                              SKIP_RETURN_CODE 77)
if(VT_NPM)
    set_tests_properties(lan.discovery PROPERTIES FIXTURES_REQUIRED vt_peers)
endif()

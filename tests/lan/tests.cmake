# The phone link through the headless harness, with real WebSocket clients (`ws`, pinned under
# tests/peers/) and plain TCP connections on loopback.
add_test(NAME lan.harness
         COMMAND python3 ${CMAKE_CURRENT_SOURCE_DIR}/lan/harness/test_lan_harness.py
                 $<TARGET_FILE:vellumtide-harness>)
set_tests_properties(lan.harness PROPERTIES TIMEOUT 300)
if(VT_NPM)
    set_tests_properties(lan.harness PROPERTIES FIXTURES_REQUIRED vt_peers)
endif()
# A soak run of the link: five rounds of sixty phones that read, stop reading, flood pings, vanish
# or never shake hands, with sends, closes, restarts and a stop; bounded to well under a minute.
add_test(NAME lan.soak
         COMMAND python3 ${CMAKE_CURRENT_SOURCE_DIR}/lan/slow/test_lan_soak.py
                 $<TARGET_FILE:vellumtide-harness>)
set_tests_properties(lan.soak PROPERTIES TIMEOUT 300 LABELS slow)
if(VT_NPM)
    set_tests_properties(lan.soak PROPERTIES FIXTURES_REQUIRED vt_peers)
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
# The same through the real program: its e2e binary under a virtual display inside the lab's
# computer namespace, a page echoing what the phone on the other side sends. Needs root.
add_test(NAME lan.discovery.program
         COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/lan/test_discovery_program.py
                 ${CMAKE_CURRENT_SOURCE_DIR}/e2e/with-display.sh $<TARGET_FILE:lan_e2e_test>)
set_tests_properties(lan.discovery.program PROPERTIES TIMEOUT 300 RESOURCE_LOCK vt_mdns_netns
                     SKIP_RETURN_CODE 77
                     ENVIRONMENT "UBSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/e2e/ubsan.supp")
if(VT_NPM)
    set_tests_properties(lan.discovery.program PROPERTIES FIXTURES_REQUIRED vt_peers)
endif()

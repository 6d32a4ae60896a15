# The mDNS advertisement as a phone sees it: Avahi and a private system bus on the computer's
# side of a veth pair in network namespaces of the test's own, python3-zeroconf browsing from the
# phone's side. Needs root (namespaces); Debian's python, which has zeroconf.
add_executable(vt_advertise_peer ${CMAKE_CURRENT_SOURCE_DIR}/platform/peers/advertise.cpp)
target_link_libraries(vt_advertise_peer PRIVATE vt_mdns)
add_test(NAME platform.mdns
         COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/platform/test_mdns.py
                 $<TARGET_FILE:vt_advertise_peer>)
set_tests_properties(platform.mdns PROPERTIES TIMEOUT 300 RESOURCE_LOCK vt_mdns_netns)

# Home devices through the headless harness, in a two-namespace network of the test's own
# (tests/home/peers/device.py on the devices' side). Needs root (namespaces).
add_test(NAME home.devices
         COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/home/test_home.py
                 $<TARGET_FILE:vellumtide-harness>)
set_tests_properties(home.devices PROPERTIES TIMEOUT 300)

# The instance-metadata addresses of cloud hosts are refused by home_http, probed with the real
# harness under `unshare -n` (needs root).
add_test(NAME home.metadata
         COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/home/test_metadata.py
                 $<TARGET_FILE:vellumtide-harness>)
set_tests_properties(home.metadata PROPERTIES TIMEOUT 120)

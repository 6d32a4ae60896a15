# The relay through the headless harness, against real HTTP servers on the model-server ports of
# loopback. Servers are bound to whichever of those ports is free; the lock keeps the suite's
# other users of those ports (none today besides this test) from racing it.
add_test(NAME local.harness
         COMMAND python3 ${CMAKE_CURRENT_SOURCE_DIR}/local/harness/test_relay_harness.py
                 $<TARGET_FILE:vellumtide-harness>)
set_tests_properties(local.harness PROPERTIES RESOURCE_LOCK vt_model_ports)

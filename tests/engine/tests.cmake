# The engine's commands through the headless harness against nginx, a dropping TLS server,
# real and hostile archives and stand-in llama-server programs (all on loopback).
add_test(NAME engine.harness
         COMMAND python3 ${CMAKE_CURRENT_SOURCE_DIR}/engine/test_engine_harness.py
                 $<TARGET_FILE:vellumtide-harness>)
set_tests_properties(engine.harness PROPERTIES TIMEOUT 600)
target_compile_definitions(vt_unit_tests PRIVATE
    VT_ENGINE_PEERS_DIR="${CMAKE_CURRENT_SOURCE_DIR}/engine/peers")
target_compile_definitions(vt_unit_tests PRIVATE
    VT_SYSINFO_FIXTURES_DIR="${CMAKE_CURRENT_SOURCE_DIR}/engine/sysinfo")

# system_info through the headless harness, checked against this machine's own tools.
add_test(NAME engine.system_info
         COMMAND python3 ${CMAKE_CURRENT_SOURCE_DIR}/engine/test_system_info_harness.py
                 $<TARGET_FILE:vellumtide-harness>)
set_tests_properties(engine.system_info PROPERTIES TIMEOUT 120)

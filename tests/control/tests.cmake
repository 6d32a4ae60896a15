# Pointer and keys: control_pointer and control_keys through the headless harness on a virtual
# screen, seen by real X clients (xdotool, a RECORD client, a GTK entry).
add_test(NAME control.input
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/e2e/with-display.sh
                 /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/control/harness/test_input.py
                 $<TARGET_FILE:vellumtide-harness>)
set_tests_properties(control.input PROPERTIES TIMEOUT 300)

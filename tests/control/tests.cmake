# Screen frames (control_frame): the harness on a virtual screen of one 1920 × 1080 monitor, and
# on one of two 1920 × 1080 monitors side by side.
add_test(NAME control.frame
         COMMAND ${CMAKE_SOURCE_DIR}/tests/e2e/with-display.sh
                 python3 ${CMAKE_CURRENT_SOURCE_DIR}/control/harness/test_frame.py
                 $<TARGET_FILE:vellumtide-harness> 1920x1080)
add_test(NAME control.frame_two_monitors
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/control/harness/frame_wide_display.sh
                 python3 ${CMAKE_CURRENT_SOURCE_DIR}/control/harness/test_frame.py
                 $<TARGET_FILE:vellumtide-harness> 3840x1080)
set_tests_properties(control.frame control.frame_two_monitors PROPERTIES TIMEOUT 600)

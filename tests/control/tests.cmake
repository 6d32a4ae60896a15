# control_info, control_power, control_notice and control_run
add_test(NAME control.system.run
         COMMAND python3 ${CMAKE_CURRENT_SOURCE_DIR}/control/harness/test_system_run.py
                 $<TARGET_FILE:vellumtide-harness>)
set_tests_properties(control.system.run PROPERTIES TIMEOUT 300)
# logind and the notification daemon from python3-dbusmock (Debian's python, which has it), on
# private buses.
add_test(NAME control.system.power
         COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/control/harness/test_system_power.py
                 $<TARGET_FILE:vellumtide-harness>)
set_tests_properties(control.system.power PROPERTIES TIMEOUT 300)
# The hardware address in network namespaces of the test's own. Needs root (namespaces).
add_test(NAME control.system.mac
         COMMAND python3 ${CMAKE_CURRENT_SOURCE_DIR}/control/harness/test_system_mac.py
                 $<TARGET_FILE:vellumtide-harness>)
set_tests_properties(control.system.mac PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
# `frame` and `input` against X servers the test starts (Xvfb with and without XTEST).
add_test(NAME control.system.info
         COMMAND python3 ${CMAKE_CURRENT_SOURCE_DIR}/control/harness/test_system_info.py
                 $<TARGET_FILE:vellumtide-harness>)
set_tests_properties(control.system.info PROPERTIES TIMEOUT 300)

# Pointer and keys: control_pointer and control_keys through the headless harness on a virtual
# screen, seen by real X clients (xdotool, a RECORD client, a GTK entry).
add_test(NAME control.input
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/e2e/with-display.sh
                 /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/control/harness/test_input.py
                 $<TARGET_FILE:vellumtide-harness>)
set_tests_properties(control.input PROPERTIES TIMEOUT 300)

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
# The desktop changing size between calls (RandR on the virtual screen).
add_test(NAME control.frame_resize
         COMMAND ${CMAKE_SOURCE_DIR}/tests/e2e/with-display.sh
                 python3 ${CMAKE_CURRENT_SOURCE_DIR}/control/harness/test_frame_resize.py
                 $<TARGET_FILE:vellumtide-harness>)
set_tests_properties(control.frame_resize PROPERTIES TIMEOUT 300)

# Typed text in a real program (a GTK text view): busy, long texts, the limit, a program that
# stops reading, and the X server going away while typing. Debian's python, which has GTK's
# bindings.
add_test(NAME control.typing
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/e2e/with-display.sh
                 /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/control/harness/test_typing.py
                 $<TARGET_FILE:vellumtide-harness>)
set_tests_properties(control.typing PROPERTIES TIMEOUT 300)

# The same commands on a GNOME Wayland desktop (headless mutter, PipeWire): pictures compared with
# Mutter's own screen cast, "same" on a still screen, the pointer and mixed-script text in a GTK
# program, control_info, and a session the desktop ended; then a desktop of two monitors side by
# side. Debian's python, which has GTK's bindings.
add_test(NAME control.wayland_gnome
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/control/harness/gnome_desktop.sh --
                 /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/control/harness/test_wayland_gnome.py
                 $<TARGET_FILE:vellumtide-harness>)
add_test(NAME control.wayland_gnome_two_monitors
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/control/harness/gnome_desktop.sh
                 --monitor 1280x800 --monitor 1024x768 --
                 /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/control/harness/test_wayland_gnome.py
                 $<TARGET_FILE:vellumtide-harness> two-monitors)
set_tests_properties(control.wayland_gnome control.wayland_gnome_two_monitors
                     PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)

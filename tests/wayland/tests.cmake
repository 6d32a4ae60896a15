# Wayland on wlroots: a headless sway run as the unprivileged user wltest (sway refuses root);
# skipped (77) where sway is not installed.
set(VT_SWAY ${CMAKE_CURRENT_SOURCE_DIR}/wayland/as-wltest.sh ${CMAKE_CURRENT_SOURCE_DIR}/wayland/sway.conf --)

# Pointer and keys through the virtual-keyboard and virtual-pointer protocols, seen by a GTK entry.
add_test(NAME wayland.sway.input
         COMMAND ${VT_SWAY} /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/wayland/test_sway_input.py
                 $<TARGET_FILE:vellumtide-harness>)
set_tests_properties(wayland.sway.input PROPERTIES TIMEOUT 120 SKIP_RETURN_CODE 77)

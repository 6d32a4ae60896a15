# Wayland on wlroots: a headless sway run as the unprivileged user wltest (sway refuses root);
# skipped (77) where sway is not installed.
set(VT_SWAY ${CMAKE_CURRENT_SOURCE_DIR}/wayland/as-wltest.sh ${CMAKE_CURRENT_SOURCE_DIR}/wayland/sway.conf --)

# Pointer and keys through the virtual-keyboard and virtual-pointer protocols, seen by a GTK entry.
add_test(NAME wayland.sway.input
         COMMAND ${VT_SWAY} /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/wayland/test_sway_input.py
                 $<TARGET_FILE:vellumtide-harness>)
set_tests_properties(wayland.sway.input PROPERTIES TIMEOUT 120 SKIP_RETURN_CODE 77)

# The real shell: the quick-add box as a layer-shell overlay, and life without a tray host.
add_executable(sway_shell_test ${CMAKE_CURRENT_SOURCE_DIR}/wayland/sway_shell_test.cpp)
target_link_libraries(sway_shell_test PRIVATE vt_app GTest::gtest_main)
add_test(NAME wayland.sway.shell COMMAND ${VT_SWAY} $<TARGET_FILE:sway_shell_test>)
set_tests_properties(wayland.sway.shell PROPERTIES TIMEOUT 180 SKIP_RETURN_CODE 77 ENVIRONMENT
    "UBSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/e2e/ubsan.supp")

# The real program's tray icon in swaybar.
add_test(NAME wayland.sway.tray
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/wayland/as-wltest.sh
                 ${CMAKE_CURRENT_SOURCE_DIR}/wayland/sway-tray.conf --
                 /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/wayland/test_sway_tray.py
                 $<TARGET_FILE:vellumtide>)
set_tests_properties(wayland.sway.tray PROPERTIES TIMEOUT 180 SKIP_RETURN_CODE 77 ENVIRONMENT
    "UBSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/e2e/ubsan.supp")

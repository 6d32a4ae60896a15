# The program on a headless GNOME Wayland session (gnome-shell; tests/wayland/gnome-testbed.sh).

# The quick-add shortcut as a custom keybinding of GNOME's settings daemon, pressed through
# Mutter's remote-desktop API; the main window's life without a tray.
add_executable(gnome_shell_test ${CMAKE_CURRENT_LIST_DIR}/gnome_shell_test.cpp)
target_link_libraries(gnome_shell_test PRIVATE vt_app GTest::gtest)
target_compile_definitions(gnome_shell_test PRIVATE
                           VT_GNOME_PEER="${CMAKE_CURRENT_LIST_DIR}/gnome_peer.py"
                           VT_PROGRAM="$<TARGET_FILE:vellumtide>")
add_dependencies(gnome_shell_test vellumtide)
add_test(NAME wayland.gnome.shell
         COMMAND ${CMAKE_CURRENT_LIST_DIR}/with-gnome-shell.sh $<TARGET_FILE:gnome_shell_test>)
set_tests_properties(wayland.gnome.shell PROPERTIES TIMEOUT 300 ENVIRONMENT
    "UBSAN_OPTIONS=suppressions=${CMAKE_CURRENT_LIST_DIR}/../e2e/ubsan.supp")

# The tray icon in gnome-shell's top bar through the AppIndicator extension, and its menu.
add_test(NAME wayland.gnome.tray
         COMMAND ${CMAKE_CURRENT_LIST_DIR}/with-gnome-shell.sh
                 /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/test_gnome_tray.py
                 $<TARGET_FILE:vellumtide> ${CMAKE_BINARY_DIR}/test-report)
set_tests_properties(wayland.gnome.tray PROPERTIES TIMEOUT 300)

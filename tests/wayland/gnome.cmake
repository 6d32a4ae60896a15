# The program on a headless GNOME Wayland session (gnome-shell; tests/wayland/gnome-testbed.sh).

# The quick-add shortcut as a custom keybinding of GNOME's settings daemon, pressed through
# Mutter's remote-desktop API.
add_executable(gnome_quick_test ${CMAKE_CURRENT_LIST_DIR}/gnome_quick_test.cpp)
target_link_libraries(gnome_quick_test PRIVATE vt_app GTest::gtest)
target_compile_definitions(gnome_quick_test PRIVATE
                           VT_GNOME_KEYS="${CMAKE_CURRENT_LIST_DIR}/gnome_keys.py")
add_test(NAME wayland.gnome.quick
         COMMAND ${CMAKE_CURRENT_LIST_DIR}/with-gnome-shell.sh $<TARGET_FILE:gnome_quick_test>)
set_tests_properties(wayland.gnome.quick PROPERTIES TIMEOUT 300 ENVIRONMENT
    "UBSAN_OPTIONS=suppressions=${CMAKE_CURRENT_LIST_DIR}/../e2e/ubsan.supp")

# The tray icon in gnome-shell's top bar through the AppIndicator extension, and its menu.
add_test(NAME wayland.gnome.tray
         COMMAND ${CMAKE_CURRENT_LIST_DIR}/with-gnome-shell.sh
                 /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/test_gnome_tray.py
                 $<TARGET_FILE:vellumtide> ${CMAKE_BINARY_DIR}/test-report)
set_tests_properties(wayland.gnome.tray PROPERTIES TIMEOUT 300)

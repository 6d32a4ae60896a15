# The mDNS advertisement as a phone sees it: Avahi and a private system bus on the computer's
# side of a veth pair in network namespaces of the test's own, python3-zeroconf browsing from the
# phone's side. Needs root (namespaces); Debian's python, which has zeroconf.
add_executable(vt_advertise_peer ${CMAKE_CURRENT_SOURCE_DIR}/platform/peers/advertise.cpp)
target_link_libraries(vt_advertise_peer PRIVATE vt_mdns)
add_test(NAME platform.mdns
         COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/platform/test_mdns.py
                 $<TARGET_FILE:vt_advertise_peer>)
set_tests_properties(platform.mdns PROPERTIES TIMEOUT 300 RESOURCE_LOCK vt_mdns_netns)

# Remote control through the desktop's portals on the headless GNOME test-bed (mutter, pipewire,
# wireplumber, xdg-desktop-portal with its GNOME backend on a private session bus): the consent
# dialog answered through Mutter's own remote-desktop service, a picture over the session's
# PipeWire connection, keys in a GTK entry, the restore token reused without a dialog, a refusal.
add_executable(vt_portal_peer ${CMAKE_CURRENT_SOURCE_DIR}/platform/peers/portal_peer.cpp)
target_link_libraries(vt_portal_peer PRIVATE vt_portal)
add_test(NAME platform.portal_session
         COMMAND env -u XDG_RUNTIME_DIR -u WAYLAND_DISPLAY -u DISPLAY
                 dbus-run-session -- bash ${CMAKE_SOURCE_DIR}/tests/wayland/gnome-testbed.sh --
                 /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/platform/test_portal_session.py
                 $<TARGET_FILE:vt_portal_peer>)
# 77: mutter or the portal is not installed here.
set_tests_properties(platform.portal_session PROPERTIES
                     TIMEOUT 120 SKIP_RETURN_CODE 77 RESOURCE_LOCK vt_wayland_testbed)

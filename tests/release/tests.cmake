# The Linux bundle (scripts/package.sh) and its per-user installation, from this build's program.
add_test(NAME release.bundle
         COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/release/test_bundle.py
                 ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR})
set_tests_properties(release.bundle PROPERTIES TIMEOUT 600)

# The Debian package (scripts/package.sh --deb) from this build's program: its bytes, layout,
# control file and the checks of Debian's tools.
add_test(NAME release.deb
         COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/release/test_deb.py
                 ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR})
set_tests_properties(release.deb PROPERTIES TIMEOUT 600)

# The package on a clean Debian 12 root made by mmdebstrap: lintian, apt-get install, the window
# and a vellumtide: link through GIO, remove and purge. Needs root and the package archive; apt's
# downloads stay in test-cache/apt for the next run.
add_test(NAME release.deb_system
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/e2e/with-display.sh
                 /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/release/slow/test_deb_system.py
                 ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR})
set_tests_properties(release.deb_system PROPERTIES LABELS slow TIMEOUT 1500)

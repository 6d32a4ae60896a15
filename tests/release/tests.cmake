# The Linux bundle (scripts/package.sh) and its per-user installation, from this build's program.
add_test(NAME release.bundle
         COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/release/test_bundle.py
                 ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR})
set_tests_properties(release.bundle PROPERTIES TIMEOUT 600)

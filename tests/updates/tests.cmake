# Release verification: checked-in vectors, the independent signer (tests/updates/peers/, over the
# pinned @noble packages) and manifest servers on loopback.
target_compile_definitions(vt_unit_tests PRIVATE
    VT_MLDSA_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}/mldsa/data"
    VT_UPDATES_TEST_DIR="${CMAKE_CURRENT_SOURCE_DIR}/updates")

# The updater through the harness against nginx at two origins: bundles made by
# scripts/package.sh, signed by tools/release/ and minisign, installed per user; the next version
# is the test build in next/.
add_test(NAME updates.updater
         COMMAND python3 ${CMAKE_CURRENT_SOURCE_DIR}/updates/test_updater.py
                 ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR})
set_tests_properties(updates.updater PROPERTIES TIMEOUT 900)
# Installs cut short: a small file system, kills at every step, bundles that cannot start,
# another copy, silent servers.
add_test(NAME updates.install_safety
         COMMAND python3 ${CMAKE_CURRENT_SOURCE_DIR}/updates/test_install_safety.py
                 ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR})
set_tests_properties(updates.install_safety PROPERTIES TIMEOUT 900)
# The maker's release tool, run by the tests (its packages: npm ci in tools/release).
target_compile_definitions(vt_unit_tests PRIVATE
    VT_RELEASE_TOOL="${CMAKE_SOURCE_DIR}/tools/release/release.mjs")


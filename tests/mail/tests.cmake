# The mail sockets through the headless harness against real servers: Dovecot's IMAP and the
# `smtp-server` peer (pinned under tests/peers/) on loopback, Dovecot at a home-network address in
# a network namespace pair the test makes (needs root), and scripted Python servers.
add_test(NAME mail.harness
         COMMAND python3 ${CMAKE_CURRENT_SOURCE_DIR}/mail/harness/test_mail_harness.py
                 $<TARGET_FILE:vellumtide-harness>)
set_tests_properties(mail.harness PROPERTIES TIMEOUT 300)
if(VT_NPM)
    set_tests_properties(mail.harness PROPERTIES FIXTURES_REQUIRED vt_peers)
endif()
# A soak run of the mail sockets: two hundred connections to scripted servers that echo, never
# read, close at once or talk and close, with writes and closes; bounded to well under a minute.
add_test(NAME mail.soak
         COMMAND python3 ${CMAKE_CURRENT_SOURCE_DIR}/mail/slow/test_mail_soak.py
                 $<TARGET_FILE:vellumtide-harness>)
set_tests_properties(mail.soak PROPERTIES TIMEOUT 300 LABELS slow)

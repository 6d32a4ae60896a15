"""A private Dovecot IMAP server for an end-to-end test, built by the mail tests' own lab: a
self-signed certificate, IMAP with STARTTLS on a loopback address of its own at port 1143, and
one message in the inbox.

Usage: imap_server.py <folder holding mail_lab.py> <message>
Prints one line of JSON (the server's address, the user and password) once Dovecot is up, then serves until its standard
input closes (the test ending, however it ends), and removes everything it made."""

import json
import os
import shutil
import sys
import tempfile

sys.path.insert(0, sys.argv[1])
import mail_lab  # noqa: E402


def main():
    message = sys.argv[2].encode()
    folder = tempfile.mkdtemp(prefix="vt-imap-e2e-")
    dovecot = None
    try:
        host = mail_lab.loopback_address(1)
        cert, key = mail_lab.make_certificate(folder, ["mail.test"], [host])
        dovecot = mail_lab.Dovecot(folder, host, cert, key, 1143, message_bytes=message)
        print(json.dumps({"host": host, "user": mail_lab.USER, "password": mail_lab.PASSWORD}),
              flush=True)
        sys.stdin.read()
    finally:
        if dovecot:
            dovecot.close()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()

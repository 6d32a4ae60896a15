"""home_http refuses the instance-metadata addresses of cloud and virtual-desktop hosts, however
the address is written, with the fence's own refusal text. The real harness runs under
`unshare -n` (loopback only): should a request pass the fence after all, it reaches nothing.

Usage: test_metadata.py <vellumtide-harness>. Needs root (unshare -n)."""

import json
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import harness_driver  # noqa: E402

HARNESS = None
NOT_HOME = "Only a device on your home\u2019s network is reached this way."
NOT_THERE = "Nothing answered there."


class MetadataAddresses(unittest.TestCase):
    def test_refused_before_anything_is_sent(self):
        rows = [
            ("http://169.254.169.254/latest/meta-data/iam/security-credentials/admin", NOT_HOME),
            ("http://169.254.169.254:8080/computeMetadata/v1/", NOT_HOME),
            ("http://2852039166/latest/api/token", NOT_HOME),
            ("http://0xa9fea9fe/latest/user-data", NOT_HOME),
            ("http://169.254.43518/metadata/instance", NOT_HOME),
            ("http://169.254.170.2/v2/credentials/0", NOT_HOME),
            ("http://169.254.169.123/", NOT_HOME),
            # A neighbour in the link-local range is still a home address: it passes the fence
            # and, with no network here, nothing answers.
            ("http://169.254.169.253/", NOT_THERE),
        ]
        lines = [{"id": i, "cmd": "home_http", "args": {"request": {"url": url, "method": "GET"}}}
                 for i, (url, _) in enumerate(rows)]
        done = harness_driver.run_raw("unshare", lines, "-n", HARNESS)
        self.assertEqual(done.returncode, 0, done.stderr)
        answers = {a["id"]: a for a in map(json.loads, done.stdout.splitlines()) if "id" in a}
        for i, (url, refusal) in enumerate(rows):
            with self.subTest(url):
                self.assertEqual(answers[i], {"id": i, "err": refusal})


if __name__ == "__main__":
    HARNESS = sys.argv.pop(1)
    unittest.main(verbosity=2)

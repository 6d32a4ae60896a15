"""control_info, control_power and control_notice through the headless harness against
python3-dbusmock's logind (on a private system bus) and notification daemon (on a private session
bus), whose call logs show what the program asked for."""

import os
import subprocess
import sys
import unittest

import dbus
import dbusmock

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from harness_driver import Harness  # noqa: E402

HARNESS = None
LOGIN = "org.freedesktop.login1"
SESSION = "org.freedesktop.login1.Session"
NOT_LOCK_OR_SLEEP = "That isn\u2019t lock or sleep."


class Buses(dbusmock.DBusTestCase):
    @classmethod
    def setUpClass(cls):
        cls.start_system_bus()
        cls.start_session_bus()

    def setUp(self):
        # The harness inherits this environment: no screen, the private buses.
        self.environ = dict(os.environ)
        self.addCleanup(self.restore_environ)
        os.environ.pop("DISPLAY", None)
        os.environ.pop("XDG_SESSION_ID", None)

    def restore_environ(self):
        os.environ.clear()
        os.environ.update(self.environ)

    def spawn(self, template, system_bus):
        server, obj = self.spawn_server_template(template, {}, stdout=subprocess.DEVNULL,
                                                 system_bus=system_bus)
        self.addCleanup(self.stop, server)
        return obj

    @staticmethod
    def stop(server):
        server.terminate()
        server.wait(timeout=30)

    def harness(self):
        harness = Harness(HARNESS)
        self.addCleanup(harness.__exit__)
        return harness


def calls(obj, interface=dbusmock.MOCK_IFACE):
    """The mock's call log as (method, args), arguments as plain Python values."""
    return [(str(method), [plain(a) for a in args])
            for _, method, args in dbus.Interface(obj, interface).GetCalls()]


def plain(value):
    if isinstance(value, dbus.Boolean):
        return bool(value)
    if isinstance(value, (dbus.String, dbus.ObjectPath)):
        return str(value)
    if isinstance(value, (dbus.Int32, dbus.UInt32, dbus.Int64, dbus.UInt64, dbus.Byte)):
        return int(value)
    if isinstance(value, dbus.Array):
        return [plain(v) for v in value]
    if isinstance(value, dbus.Dictionary):
        return {str(k): plain(v) for k, v in value.items()}
    return value


class Power(Buses):
    def session(self, manager, session_id):
        """Adds a session to the mock; the call log starts afresh."""
        mock = dbus.Interface(manager, dbusmock.MOCK_IFACE)
        mock.AddSession(session_id, "seat0", 1000, "user", True)
        mock.ClearCalls()
        return self.get_dbus(system_bus=True).get_object(
            LOGIN, f"/org/freedesktop/login1/session/{session_id}")

    def test_info_says_power_only_where_logind_answers(self):
        harness = self.harness()
        without = harness.call("control_info")["ok"]
        manager = self.spawn("logind", system_bus=True)
        with_logind = harness.call("control_info")["ok"]
        self.assertEqual(list(with_logind), ["frame", "input", "power", "run", "mac"])
        self.assertEqual([without[k] for k in ("frame", "input", "power", "run")],
                         [False, False, False, True])
        self.assertEqual([with_logind[k] for k in ("frame", "input", "power", "run")],
                         [False, False, True, True])
        self.assertEqual(calls(manager), [])
        self.assertEqual(harness.close(), 0)

    def test_sleep_and_lock_reach_logind_and_other_actions_nothing(self):
        manager = self.spawn("logind", system_bus=True)
        session = self.session(manager, "c7")
        os.environ["XDG_SESSION_ID"] = "c7"
        harness = self.harness()
        for action, answer in [("sleep", {"ok": None}), ("lock", {"ok": None}),
                               ("Lock", {"err": NOT_LOCK_OR_SLEEP}),
                               ("SLEEP", {"err": NOT_LOCK_OR_SLEEP}),
                               ("", {"err": NOT_LOCK_OR_SLEEP}),
                               ("lock ", {"err": NOT_LOCK_OR_SLEEP})]:
            with self.subTest(action=action):
                self.assertEqual(harness.call("control_power", {"action": action}), answer)
        self.assertEqual(calls(manager), [("Suspend", [False]), ("GetSession", ["c7"])])
        self.assertEqual(calls(session), [("Lock", [])])
        self.assertEqual(harness.close(), 0)

    def test_without_a_session_id_the_session_is_found_by_pid(self):
        manager = self.spawn("logind", system_bus=True)
        dbus.Interface(manager, dbusmock.MOCK_IFACE).AddMethod(
            "org.freedesktop.login1.Manager", "GetSessionByPID", "u", "o",
            'ret = dbus.ObjectPath("/org/freedesktop/login1/session/c9")')
        session = self.session(manager, "c9")
        harness = self.harness()
        self.assertEqual(harness.call("control_power", {"action": "lock"}), {"ok": None})
        self.assertEqual(calls(manager), [("GetSessionByPID", [harness.proc.pid])])
        self.assertEqual(calls(session), [("Lock", [])])
        self.assertEqual(harness.close(), 0)

    def test_refusals(self):
        manager = self.spawn("logind", system_bus=True)
        session = self.session(manager, "c8")
        os.environ["XDG_SESSION_ID"] = "c8"
        refuse = ('raise dbus.exceptions.DBusException("Access denied", '
                  'name="org.freedesktop.DBus.Error.AccessDenied")')
        dbus.Interface(session, dbusmock.MOCK_IFACE).AddMethod(SESSION, "Lock", "", "", refuse)
        dbus.Interface(manager, dbusmock.MOCK_IFACE).AddMethod(
            "org.freedesktop.login1.Manager", "Suspend", "b", "", refuse)
        harness = self.harness()
        self.assertEqual(harness.call("control_power", {"action": "lock"}),
                         {"err": "Access denied (org.freedesktop.DBus.Error.AccessDenied)"})
        self.assertEqual(harness.call("control_power", {"action": "sleep"}),
                         {"err": "This computer didn\u2019t go to sleep."})
        # An unknown session is refused by logind's own error.
        os.environ["XDG_SESSION_ID"] = "nope"
        other = self.harness()
        self.assertEqual(other.call("control_power", {"action": "lock"}),
                         {"err": 'Method "Lock" with signature "" on interface '
                                 '"org.freedesktop.login1.Session" doesn\'t exist '
                                 '(org.freedesktop.DBus.Error.UnknownMethod)'})
        self.assertEqual(calls(session), [("Lock", [])])
        self.assertEqual(harness.close(), 0)
        self.assertEqual(other.close(), 0)


class Notices(Buses):
    def test_title_and_body_cut_by_code_points(self):
        daemon = self.spawn("notification_daemon", system_bus=False)
        harness = self.harness()
        title = "\u00e9" * 79 + "\U0001F600" + "cut"
        body = ("a\u20ac" * 120) + "\U0001F600"
        cases = [
            ({"title": title, "body": body}, title[:80], body[:240]),
            ({"title": "Hi", "body": ""}, "Hi", ""),
        ]
        for args, _, _ in cases:
            self.assertEqual(harness.call("control_notice", args), {"ok": None})
        shown = [(args[3], args[4]) for method, args in calls(daemon) if method == "Notify"]
        self.assertEqual(shown, [(t, b) for _, t, b in cases])
        self.assertEqual(harness.close(), 0)

    def test_without_a_notification_service_its_error_is_passed_on(self):
        harness = self.harness()
        self.assertEqual(harness.call("control_notice", {"title": "t", "body": "b"}),
                         {"err": "GDBus.Error:org.freedesktop.DBus.Error.ServiceUnknown: The name "
                                 "org.freedesktop.Notifications was not provided by any .service "
                                 "files"})
        self.assertEqual(harness.close(), 0)


if __name__ == "__main__":
    HARNESS = sys.argv.pop(1)
    unittest.main(verbosity=2)

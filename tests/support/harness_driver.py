"""The one driver for vellumtide-harness in the Python tests: starts the harness, writes JSON
lines to it and reads its JSON lines back. Every wait has a deadline; a wait that runs out, or a
harness that ends before answering, fails the test with what was awaited and what the harness
said last.

A test file imports it with
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), <to tests/support>))
    import harness_driver
"""

import itertools
import json
import subprocess
import threading
import time

# Long enough for a loaded machine running the sanitizer build; a wait only runs this long
# when something hangs.
PATIENCE = 60


class HarnessFailure(AssertionError):
    """The harness did not answer in time, ended early, or wrote a line that is not JSON."""


def run(binary, lines, *options, timeout=PATIENCE):
    """Runs one harness over `lines` (dicts as JSON, strings as written) to the end of its input
    and answers every line it wrote, parsed. The harness must exit with status 0."""
    done = run_raw(binary, lines, *options, timeout=timeout)
    if done.returncode != 0:
        raise HarnessFailure(f"the harness exited with {done.returncode}: {done.stderr}")
    return [json.loads(line) for line in done.stdout.splitlines()]


def run_raw(binary, lines, *options, timeout=PATIENCE):
    """As run(), answering the finished process (stdout and stderr as text) unparsed."""
    text = "".join((line if isinstance(line, str) else json.dumps(line)) + "\n" for line in lines)
    try:
        return subprocess.run([binary, *options], input=text, capture_output=True, text=True,
                              timeout=timeout)
    except subprocess.TimeoutExpired as e:
        raise HarnessFailure(f"the harness did not finish within {timeout} s") from e


class Harness:
    """One harness process, spoken to line by line while it runs.

    A reader thread sorts what the harness writes: answers by call id, channel messages by
    channel (`messages`), events in order (`events`) and dialogs (`dialogs`). `on_event`, when
    given, is called as on_event(harness, line) for each event line on a thread of its own, so
    that it may itself call the harness."""

    def __init__(self, binary, *options, on_event=None):
        self.proc = subprocess.Popen([binary, *options], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True, bufsize=1)
        self.on_event = on_event
        # Writes to stdin take their own lock, so a write blocked on a full pipe never keeps
        # the reader from draining the harness's output.
        self._write_lock = threading.Lock()
        self._changed = threading.Condition()  # guards everything below
        self._answers = {}
        self.messages = {}  # channel id -> messages in arrival order
        self.events = []  # event lines ({"event": ..., "payload": ...}) in arrival order
        self.dialogs = []
        self._ended = False
        self._last = None  # the last line read, for failure messages
        self._bad_line = None
        self._ids = itertools.count(1)
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    # ---- reading -------------------------------------------------------------------------

    def _read(self):
        for text in self.proc.stdout:
            try:
                line = json.loads(text)
            except ValueError:
                with self._changed:
                    self._bad_line = text
                    self._changed.notify_all()
                continue
            with self._changed:
                self._last = line
                if "channel" in line:
                    self.messages.setdefault(line["channel"], []).append(line["message"])
                elif "event" in line:
                    self.events.append(line)
                elif "dialog" in line:
                    self.dialogs.append(line)
                elif "id" in line:
                    self._answers[line["id"]] = line
                self._changed.notify_all()
            if "event" in line and self.on_event:
                threading.Thread(target=self.on_event, args=(self, line), daemon=True).start()
        with self._changed:
            self._ended = True
            self._changed.notify_all()

    def wait_until(self, check, what, timeout=PATIENCE):
        """Waits until check() holds (called with the lock held, after each line) and answers
        its value. Fails when the deadline passes or the harness ends first."""
        deadline = time.monotonic() + timeout
        with self._changed:
            while True:
                if self._bad_line is not None:
                    raise HarnessFailure(f"the harness wrote a line that is not JSON: "
                                         f"{self._bad_line!r}")
                value = check()
                if value:
                    return value
                if self._ended:
                    raise HarnessFailure(f"the harness ended before {what} "
                                         f"(exit status {self.proc.poll()}, last line {self._last})")
                left = deadline - time.monotonic()
                if left <= 0:
                    raise HarnessFailure(f"no {what} within {timeout} s (last line {self._last})")
                self._changed.wait(left)

    # ---- commands ------------------------------------------------------------------------

    def send(self, cmd, args=None, **fields):
        """Writes one call line and answers its id. `fields` adds "window", "body", "headers"."""
        call_id = next(self._ids)
        line = {"id": call_id, "cmd": cmd, "args": args or {}, **fields}
        with self._write_lock:
            self.proc.stdin.write(json.dumps(line) + "\n")
            self.proc.stdin.flush()
        return call_id

    def wait(self, call_id, timeout=PATIENCE):
        """The answer to call `call_id` without its id: {"ok": ...}, {"err": ...} or
        {"bytes": ...}."""
        line = self.wait_until(lambda: self._answers.pop(call_id, None),
                               f"answer to call {call_id}", timeout)
        return {k: v for k, v in line.items() if k != "id"}

    def call(self, cmd, args=None, timeout=PATIENCE, **fields):
        return self.wait(self.send(cmd, args, **fields), timeout)

    def wait_for_message(self, channel, count=1, timeout=PATIENCE):
        """Waits until channel `channel` has had `count` messages; answers them all."""
        return list(self.wait_until(
            lambda: len(self.messages.get(channel, [])) >= count and self.messages[channel],
            f"{count} message(s) on channel {channel}", timeout))

    def wait_for_events(self, name, count=1, timeout=PATIENCE):
        """Waits until `count` events called `name` have arrived; answers their payloads."""
        def payloads():
            found = [e.get("payload") for e in self.events if e["event"] == name]
            return found if len(found) >= count else None
        return self.wait_until(payloads, f"{count} {name!r} event(s)", timeout)

    # ---- the end -------------------------------------------------------------------------

    def close(self, timeout=PATIENCE):
        """Ends the input, waits for the harness to finish what it runs and answers its exit
        status."""
        with self._write_lock:
            self.proc.stdin.close()
        try:
            self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired as e:
            self.proc.kill()
            self.proc.wait()
            raise HarnessFailure(f"the harness did not exit within {timeout} s of its input "
                                 "ending") from e
        finally:
            self._reader.join(timeout=10)
            self.proc.stdout.close()
        return self.proc.returncode

    def kill(self):
        """Ends the harness at once (SIGKILL), as a crash would."""
        self.proc.kill()
        self.proc.wait(timeout=PATIENCE)
        with self._write_lock:
            try:
                self.proc.stdin.close()
            except BrokenPipeError:
                pass
        self._reader.join(timeout=10)
        self.proc.stdout.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        return False



def poll_until(check, what, timeout=PATIENCE, every=0.05):
    """For state that sends no event of its own (a compositor's picture, a file another process
    writes, the screen's size): asks check() until it answers something true, and answers that;
    fails when `timeout` seconds pass first."""
    deadline = time.monotonic() + timeout
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"no {what} within {timeout} s")
        time.sleep(every)

def resident(pid):
    """The resident memory of process `pid`, in bytes (VmRSS), or 0 once it has gone."""
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) * 1024
    except FileNotFoundError:
        pass
    return 0

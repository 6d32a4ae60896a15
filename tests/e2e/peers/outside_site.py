"""A site of another origin on loopback, standing for a payment or sign-in frame: its pages,
framed in the app's page, try what such a frame could try, and post what they got to the page
that framed them. Prints {"port": N} once it listens, appends every path it is asked for to the
log file named by its argument, and serves until its standard input closes."""

import http.server
import json
import sys
import threading

LOG = sys.argv[1]

# Each page runs one attempt (its query's `do`) and posts {do, got} to the framing page.
FRAME = """<!doctype html><title>outside</title><body><script>
const q = new URLSearchParams(location.search);
const say = (got) => parent.postMessage({do: q.get('do'), got: String(got)}, '*');
const attempts = {
  fetch: () => fetch(q.get('url')).then((r) => r.text()).then(say, (e) => say(e.name)),
  blob: () => {
    const a = document.createElement('a');
    a.href = URL.createObjectURL(new Blob(['from outside'], {type: 'text/plain'}));
    a.download = 'outside.txt';
    document.body.append(a);
    a.click();
    say('clicked');
  },
  picture: () => {
    const img = new Image();
    img.onload = () => say('loaded');
    img.onerror = () => say('refused');
    img.src = q.get('url');
  },
  microphone: () => navigator.mediaDevices.getUserMedia({audio: true})
      .then((s) => { s.getTracks().forEach((t) => t.stop()); say('granted'); },
            (e) => say(e.name)),
  mailto: () => { location.href = 'mailto:outside@example.com'; say('tried'); },
};
attempts[q.get('do')]();
</script></body>"""


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        with open(LOG, "a") as f:
            f.write(self.path + "\n")
        if self.path.startswith("/attachment"):
            body, extra = b"from outside\n", [("Content-Disposition",
                                               'attachment; filename="outside.txt"')]
            kind = "text/plain"
        else:
            body, extra, kind = FRAME.encode(), [], "text/html; charset=utf-8"
        self.send_response(200)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        for name, value in extra:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(body)


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
threading.Thread(target=server.serve_forever, daemon=True).start()
print(json.dumps({"port": server.server_address[1]}), flush=True)
sys.stdin.read()
server.shutdown()

#!/usr/bin/env python3
"""A loopback HTTPS server for the updater tests.

Serves ROOT/files/<path>. A file <path>.status next to it sets the status code, a file
<path>.location a Location header. A file <path>.mode makes a misbehaving answer instead of the
file (with the status of <path>.status, if any), by its first word:
  stall              headers announcing 1 MiB, 16 bytes, then nothing
  endless [N]        a body without length that never ends (N bytes at most)
  trickle N SECONDS  N bytes of the file, one every SECONDS
  length N           a Content-Length of N with a short body
Each ends by itself after at most 60 seconds (and the endless body after 256 MiB, or N bytes). Every request is appended to
ROOT/requests.log as "<path>\t<Accept>\t<User-Agent>". Prints its port, then serves until its
standard input closes (the test process ended).
"""
import http.server
import os
import ssl
import sys
import threading
import time

MAX_SECONDS = 60
MAX_BYTES = 256 << 20

root, cert, key = sys.argv[1:4]


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        path = self.path.split("?")[0].lstrip("/")
        with open(os.path.join(root, "requests.log"), "a") as log:
            log.write("%s\t%s\t%s\n" % (self.path, self.headers.get("Accept", ""), self.headers.get("User-Agent", "")))
        local = os.path.join(root, "files", path)
        if os.path.isfile(local + ".mode"):
            with open(local + ".mode") as f:
                self.misbehave(local, f.read().split())
            return
        status = 200
        if os.path.isfile(local + ".status"):
            with open(local + ".status") as f:
                status = int(f.read().strip())
        body = b""
        if os.path.isfile(local):
            with open(local, "rb") as f:
                body = f.read()
        elif status == 200:
            status = 404
        self.send_response(status)
        if os.path.isfile(local + ".location"):
            with open(local + ".location") as f:
                self.send_header("Location", f.read().strip())
        if status != 204:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if status != 204:
            try:
                self.wfile.write(body)
            except (OSError, ssl.SSLError):
                self.close_connection = True  # the client did not want the body

    def misbehave(self, local, mode):
        self.close_connection = True
        self.connection.settimeout(1)  # no write or read waits long on a client that went quiet
        deadline = time.monotonic() + MAX_SECONDS
        status = 200
        if os.path.isfile(local + ".status"):
            with open(local + ".status") as f:
                status = int(f.read().strip())
        self.send_response(status)
        try:
            if mode[0] == "stall":
                self.send_header("Content-Length", str(1 << 20))
                self.end_headers()
                self.wfile.write(b"x" * 16)
                self.wfile.flush()
                while time.monotonic() < deadline:
                    try:
                        if not self.connection.recv(1):
                            break  # the client has gone
                    except TimeoutError:
                        continue
            elif mode[0] == "endless":
                self.connection.settimeout(10)  # a busy client may pause between reads
                self.end_headers()
                chunk, sent = b"e" * 65536, 0
                limit = int(mode[1]) if len(mode) > 1 else MAX_BYTES
                while time.monotonic() < deadline and sent < limit:
                    self.wfile.write(chunk)
                    sent += len(chunk)
            elif mode[0] == "trickle":
                count, pause = int(mode[1]), float(mode[2])
                with open(local, "rb") as f:
                    body = f.read()[:count]
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                for i in range(len(body)):
                    self.wfile.write(body[i:i + 1])
                    self.wfile.flush()
                    time.sleep(pause)
            elif mode[0] == "length":
                self.send_header("Content-Length", mode[1])
                self.end_headers()
                self.wfile.write(b"l" * 1024)
        except (OSError, ssl.SSLError):
            pass  # the client gave up, as it should

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)


def watch_stdin():
    sys.stdin.read()
    os._exit(0)


threading.Thread(target=watch_stdin, daemon=True).start()
server.serve_forever()

#!/usr/bin/env python3
"""A loopback HTTPS server for the updater tests.

Serves ROOT/files/<path>. A file <path>.status next to it sets the status code. Every request is
appended to ROOT/requests.log as "<path>\t<Accept>\t<User-Agent>". Prints its port, then serves
until its standard input closes (the test process ended).
"""
import http.server
import os
import ssl
import sys
import threading

root, cert, key = sys.argv[1:4]


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        path = self.path.split("?")[0].lstrip("/")
        with open(os.path.join(root, "requests.log"), "a") as log:
            log.write("%s\t%s\t%s\n" % (self.path, self.headers.get("Accept", ""), self.headers.get("User-Agent", "")))
        local = os.path.join(root, "files", path)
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
        if status != 204:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if status != 204:
            self.wfile.write(body)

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

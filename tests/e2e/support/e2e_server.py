#!/usr/bin/env python3
"""HTTPS server for the end-to-end tests: serves tests/e2e/webapp/<host>/ by the Host header and logs every request.

Every request goes to the JSON-lines log as {"t", "kind": "request", "method", "host", "path", "query", "ua",
"cookie"} (cookie: the request's Cookie header, "" without one);
page reports (GET ?event=..&href=.. or POST of a JSON object to /__report on any host) go there as
{"t", "kind": "report", "host", "event", "href", "ua", "data"}. "t" is time.time() at receipt, the same clock as a
test's own time.time(), so launch-to-load times can be taken across the two.
Paths: /__e2e/<file> serves webapp/common/<file> on every host; /__redirect?to=URL answers 302 to URL;
/__set-cookie?c=COOKIE answers 204 with the header Set-Cookie: COOKIE; /__never never answers (the connection
stays open until the client closes it), for a page whose load never finishes;
anything else is looked up in --extra-root/<host>/ (files a test writes) and then in --root/<host>/, trying the
path itself, path.html and path/index.html.
"""
import argparse
import json
import mimetypes
import os
import posixpath
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit


class Log:
    def __init__(self, path):
        self._file = open(path, "a", encoding="utf-8")
        self._lock = threading.Lock()

    def write(self, record):
        line = json.dumps(record, sort_keys=True)
        with self._lock:
            self._file.write(line + "\n")
            self._file.flush()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "halvix-e2e"

    def log_message(self, *args):  # the JSON log replaces the default stderr lines
        pass

    def _host(self):
        return (self.headers.get("Host") or "").split(":")[0].lower()

    def _send(self, status, body=b"", content_type="text/plain; charset=utf-8", extra=()):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        for name, value in extra:
            self.send_header(name, value)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def _handle(self):
        t = time.time()
        url = urlsplit(self.path)
        host = self._host()
        ua = self.headers.get("User-Agent", "")
        body = b""
        length = int(self.headers.get("Content-Length") or 0)
        if length:
            body = self.rfile.read(length)
        self.server.log.write({"t": t, "kind": "request", "method": self.command, "host": host,
                               "path": url.path, "query": url.query, "ua": ua,
                               "cookie": self.headers.get("Cookie", "")})
        if url.path == "/__report":
            self._report(t, host, ua, url.query, body)
        elif url.path == "/__redirect":
            target = parse_qs(url.query).get("to", [""])[0]
            self._send(302, extra=[("Location", target)])
        elif url.path == "/__set-cookie":
            self._send(204, extra=[("Set-Cookie", parse_qs(url.query).get("c", [""])[0])])
        elif url.path == "/__never":
            self.close_connection = True
            while self.rfile.read(1):  # until the client goes away
                pass
        else:
            self._static(host, url.path)

    def _report(self, t, host, ua, query, body):
        record = {}
        if body:
            try:
                record = json.loads(body.decode("utf-8"))
            except ValueError:
                record = {"raw": body.decode("utf-8", "replace")}
        else:
            record = {k: v[0] for k, v in parse_qs(query).items()}
        if not isinstance(record, dict):
            record = {"data": record}
        self.server.log.write({"t": t, "kind": "report", "host": host, "event": record.pop("event", ""),
                               "href": record.pop("href", ""), "ua": record.pop("ua", ua),
                               "data": record})
        self._send(204)

    def _static(self, host, path):
        if path.startswith("/__e2e/"):
            roots, rel = [os.path.join(self.server.root, "common")], path[len("/__e2e/"):]
        else:
            roots = [os.path.join(r, host) for r in (self.server.extra_root, self.server.root) if r]
            rel = path
        rel = posixpath.normpath("/" + rel).lstrip("/")
        if host == "" or "/" in host or host.startswith("."):
            roots = []
        for root in roots:
            base = os.path.join(root, rel) if rel not in ("", ".") else root
            for candidate in (base, base + ".html", os.path.join(base, "index.html")):
                if os.path.isfile(candidate):
                    with open(candidate, "rb") as f:
                        data = f.read()
                    ctype = mimetypes.guess_type(candidate)[0] or "application/octet-stream"
                    if ctype.startswith("text/") or ctype.endswith(("javascript", "json")):
                        ctype += "; charset=utf-8"
                    self._send(200, data, ctype)
                    return
        self._send(404, b"not found\n")

    do_GET = do_POST = do_HEAD = _handle


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        # Pages and web processes drop connections at will; only real faults are worth a trace.
        if not isinstance(sys.exc_info()[1], (ConnectionError, ssl.SSLError, TimeoutError)):
            super().handle_error(request, client_address)

    def finish_request(self, request, client_address):
        # The TLS handshake runs here, on the request's own thread, so one slow client never stalls accept().
        try:
            tls = self.tls.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError):
            return
        try:
            self.RequestHandlerClass(tls, client_address, self)
        finally:
            try:
                tls.close()
            except OSError:
                pass


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", required=True)
    parser.add_argument("--extra-root", default="")
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--address", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=443)
    parser.add_argument("--ready-file", default="")
    args = parser.parse_args()

    server = Server((args.address, args.port), Handler)
    server.tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    server.tls.load_cert_chain(args.cert, args.key)
    server.root = os.path.abspath(args.root)
    server.extra_root = os.path.abspath(args.extra_root) if args.extra_root else ""
    server.log = Log(args.log)
    if args.ready_file:
        with open(args.ready_file, "w") as f:
            f.write(str(os.getpid()))
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())

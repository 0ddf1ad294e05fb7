#!/usr/bin/python3
"""A module repository for the updater's node test: HTTPS on loopback, files from a
folder, HTTP basic authentication required on every request.

    repo_server.py ROOT CERT KEY PORT USER PASSWORD_FILE REQUEST_LOG

Every request is appended to REQUEST_LOG as "METHOD PATH STATUS". A missing file is
404, a wrong or missing account 401.
"""
import base64
import hmac
import http.server
import os
import ssl
import sys
import urllib.parse


def main():
    root, cert, key, port, user, password_file, request_log = sys.argv[1:8]
    with open(password_file, "rb") as f:
        password = f.read()
    expected = b"Basic " + base64.b64encode(user.encode() + b":" + password)

    class Handler(http.server.BaseHTTPRequestHandler):
        def log_message(self, *args):
            pass

        def answer(self, status, body=b"", headers=()):
            self.send_response(status)
            for name, value in headers:
                self.send_header(name, value)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            if self.command != "HEAD":
                self.wfile.write(body)
            with open(request_log, "a", encoding="utf-8") as log:
                log.write(f"{self.command} {self.path} {status}\n")

        def do_GET(self):
            given = self.headers.get("Authorization", "").encode()
            if not hmac.compare_digest(given, expected):
                self.answer(401, b"unauthorized\n", [("WWW-Authenticate", 'Basic realm="modules"')])
                return
            path = os.path.normpath(urllib.parse.unquote(urllib.parse.urlsplit(self.path).path)).lstrip("/")
            full = os.path.join(root, path)
            if path.startswith("..") or not os.path.isfile(full):
                self.answer(404, b"not found\n")
                return
            with open(full, "rb") as f:
                self.answer(200, f.read(), [("Content-Type", "application/octet-stream")])

        do_HEAD = do_GET

    server = http.server.ThreadingHTTPServer(("127.0.0.1", int(port)), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    server.serve_forever()


if __name__ == "__main__":
    main()

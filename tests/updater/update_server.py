#!/usr/bin/env python3
"""Serves a folder on 127.0.0.1 for the updater tests.

  update_server.py PORT DIR

/NAME            the file DIR/NAME with its Content-Length
/chunked/NAME    the same bytes in chunked encoding, with no length
/status/CODE     an empty answer with that status
/redirect/NAME?to=URL  302 Found to URL (NAME is only the path's last segment)
/loop            302 Found to itself
Every request path is appended to DIR/requests.log.
"""
import http.server
import os
import sys
import urllib.parse

ROOT = sys.argv[2]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        pass

    def do_GET(self):
        with open(os.path.join(ROOT, "requests.log"), "a") as log:
            log.write(self.path + "\n")
        path, _, query = self.path.partition("?")
        if path.startswith("/redirect/") or path == "/loop":
            to = urllib.parse.parse_qs(query).get("to", ["/loop"])[0] if path != "/loop" else "/loop"
            self.send_response(302)
            self.send_header("Location", to)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if path.startswith("/status/"):
            self.send_response(int(path[len("/status/"):]))
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        chunked = path.startswith("/chunked/")
        name = path[len("/chunked/"):] if chunked else path[1:]
        file = os.path.join(ROOT, os.path.basename(name))
        if not name or not os.path.isfile(file):
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        with open(file, "rb") as f:
            data = f.read()
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        if chunked:
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            step = max(1, len(data) // 5)
            for i in range(0, len(data), step):
                piece = data[i:i + step]
                self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
            self.wfile.write(b"0\r\n\r\n")
        else:
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)


http.server.ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1])), Handler).serve_forever()

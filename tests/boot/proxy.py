#!/usr/bin/env python3
"""The Internet as the booted test hosts see it: an HTTP proxy on 127.0.0.1:PORT that answers
200 to every request without going anywhere, and appends each request line to LOG. Under
systemd (Type=notify) it says when it listens.

  proxy.py PORT LOG
"""

import http.server
import os
import socket
import sys


class Proxy(http.server.BaseHTTPRequestHandler):
    def do_GET(self):  # noqa: N802 (the name is the library's)
        with open(self.server.log_path, "a") as log:
            log.write(self.requestline + "\n")
        self.send_response(200)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def log_message(self, format, *args):  # noqa: A002 (the signature is the library's)
        pass


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1])), Proxy)
    server.log_path = sys.argv[2]
    notify = os.environ.get("NOTIFY_SOCKET")
    if notify:
        with socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM) as channel:
            channel.connect("\0" + notify[1:] if notify.startswith("@") else notify)
            channel.sendall(b"READY=1")
    server.serve_forever()


if __name__ == "__main__":
    main()

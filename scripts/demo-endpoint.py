#!/usr/bin/env python3
"""Stands in for the Internet while scripts/demo runs.

Listens on 127.0.0.1 on a free port, writes the port number to the file named by the first
argument, and answers 200 to every GET, including the proxy-form requests ("GET http://host/")
that hostprep's connectivity probe sends through HTTP_PROXY. It stops by itself after a few
minutes in case nobody stops it.
"""

import http.server
import os
import sys
import time

LIFETIME_SECONDS = 300


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):  # noqa: N802 (the name is the library's)
        body = b"ok\n"
        try:
            self.send_response(200)
            self.send_header("Content-Type", "text/plain")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
        except (BrokenPipeError, ConnectionResetError):
            pass  # the probe hangs up once it has the status line

    def log_message(self, format, *args):  # noqa: A002 (the signature is the library's)
        pass


def main():
    port_file = sys.argv[1]
    server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
    server.timeout = 1
    with open(port_file + ".tmp", "w") as out:
        out.write(f"{server.server_port}\n")
    os.rename(port_file + ".tmp", port_file)
    deadline = time.monotonic() + LIFETIME_SECONDS
    while time.monotonic() < deadline:
        server.handle_request()
    server.server_close()


if __name__ == "__main__":
    main()

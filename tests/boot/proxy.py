#!/usr/bin/env python3
"""The Internet as the booted test hosts see it: an HTTP proxy on 127.0.0.1:PORT that answers
200 to every request without going anywhere, and appends each request line to LOG. Under
systemd (Type=notify) it says when it listens.

  proxy.py PORT LOG
  proxy.py --held PORT_FILE LOG

--held binds a port of the system's choosing, writes its number to PORT_FILE and listens only
once it gets SIGUSR1: until then the port refuses connections, and no other process can take it
between a test's choosing it and the proxy's answering there.
"""

import http.server
import os
import signal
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
    held = sys.argv[1] == "--held"
    port = 0 if held else int(sys.argv[1])
    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Proxy, bind_and_activate=False)
    server.server_bind()
    server.log_path = sys.argv[3] if held else sys.argv[2]
    if held:
        signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGUSR1})
        # Whole or not at all: the reader takes the file's appearance as the number's.
        with open(sys.argv[2] + ".new", "w") as port_file:
            port_file.write(f"{server.server_address[1]}\n")
        os.rename(sys.argv[2] + ".new", sys.argv[2])
        signal.sigwait({signal.SIGUSR1})
    server.server_activate()
    notify = os.environ.get("NOTIFY_SOCKET")
    if notify:
        with socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM) as channel:
            channel.connect("\0" + notify[1:] if notify.startswith("@") else notify)
            channel.sendall(b"READY=1")
    server.serve_forever()


if __name__ == "__main__":
    main()

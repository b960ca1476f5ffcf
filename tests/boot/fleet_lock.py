#!/usr/bin/env python3
"""A reboot lock server for the booted test hosts, on 127.0.0.1 at a port of the system's
choosing (written to PORT_FILE once it listens): a counting semaphore of SLOTS per group, whose
slots are owned by the id that took them and taken again by it at no cost. Every request is
appended to LOG as one JSON line: method, path, headers (names in lower case), the body as
sent and the status answered, so that a test reads what a client really sent.

  fleet_lock.py PORT_FILE LOG SLOTS

Answers: 200 for a slot taken or given back (also one that was not held); 409 with an error
document (kind failed_lock) when the group is full; 400 for a request without the protocol's
header or with a body that is not its JSON; 404 elsewhere.
"""

import http.server
import json
import os
import sys
import threading

PRE_REBOOT = "/v1/pre-reboot"
STEADY_STATE = "/v1/steady-state"


class LockServer(http.server.ThreadingHTTPServer):
    def __init__(self, log_path, slots):
        super().__init__(("127.0.0.1", 0), Handler)
        self.log_path = log_path
        self.slots = slots
        self.holders = {}  # group: the ids holding its slots
        self.lock = threading.Lock()

    def answer(self, path, headers, body):
        """The status and error document (or None) of one request."""
        if headers.get("fleet-lock-protocol") != "true":
            return 400, {"kind": "missing_header", "value": "fleet-lock-protocol: true"}
        try:
            params = json.loads(body)["client_params"]
            client, group = params["id"], params["group"]
        except (ValueError, KeyError, TypeError):
            return 400, {"kind": "bad_body", "value": "no client_params with id and group"}
        if not (isinstance(client, str) and client and isinstance(group, str) and group):
            return 400, {"kind": "bad_body", "value": "id and group must be non-empty strings"}
        with self.lock:
            held = self.holders.setdefault(group, set())
            if path.endswith(STEADY_STATE):
                held.discard(client)
                return 200, None
            if client in held or len(held) < self.slots:
                held.add(client)
                return 200, None
            return 409, {"kind": "failed_lock", "value": f"group {group} has no free slot"}


class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):  # noqa: N802 (the name is the library's)
        body = self.rfile.read(int(self.headers.get("Content-Length", "0"))).decode()
        headers = {name.lower(): value for name, value in self.headers.items()}
        if self.path.endswith((PRE_REBOOT, STEADY_STATE)):
            status, error = self.server.answer(self.path, headers, body)
        else:
            status, error = 404, {"kind": "not_found", "value": self.path}
        with self.server.lock, open(self.server.log_path, "a") as log:
            record = {"method": self.command, "path": self.path, "headers": headers,
                      "body": body, "status": status}
            log.write(json.dumps(record) + "\n")
        document = b"" if error is None else json.dumps(error).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(document)))
        self.end_headers()
        self.wfile.write(document)

    def log_message(self, format, *args):  # noqa: A002 (the signature is the library's)
        pass


def main():
    port_file, log_path, slots = sys.argv[1], sys.argv[2], int(sys.argv[3])
    server = LockServer(log_path, slots)
    # Whole or not at all: the reader takes the file's appearance as the number's.
    with open(port_file + ".new", "w") as out:
        out.write(f"{server.server_address[1]}\n")
    os.rename(port_file + ".new", port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()

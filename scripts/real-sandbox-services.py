#!/usr/bin/env python3
"""The two network services of scripts/real-sandbox, each run inside the sandbox's namespaces
(but outside its chroot, so that the host inside needs no Python).

  real-sandbox-services.py proxy PORT READY
      An HTTP proxy on 127.0.0.1:PORT that answers 200 to every request without going anywhere,
      which is all the connectivity probe asks of the Internet. Creates the file READY once it
      listens.

  real-sandbox-services.py engine SOCKET PULLS_LOG
      Enough of a container engine's API on the Unix socket SOCKET for the docker client's
      `docker pull`, `docker image inspect` and `docker image rm`: the ping, image creation,
      inspection and removal.
      References under registry.example.org/tools/ with the tag latest are pulled (one line
      "NAME:TAG" appended to PULLS_LOG each); every other reference gets the engine's not-found
      answer, which makes the client fail. Inspection finds what this engine has pulled since it
      started, by the reference written with its tag or, for latest, without one; any other
      reference is not found. Removal forgets a pulled reference, as a change made by hand.

Both serve until the sandbox ends.
"""

import http.server
import json
import os
import re
import socketserver
import sys
import threading
import urllib.parse

API_VERSION = "1.41"
KNOWN_REPOSITORY_PREFIX = "registry.example.org/tools/"
KNOWN_TAG = "latest"
# Every image this engine serves is the same empty one.
IMAGE_DIGEST = "sha256:" + "0" * 64
IMAGE_ID = "sha256:" + "1" * 64


class QuietHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, format, *args):  # noqa: A002 (the signature is the library's)
        pass

    def reply(self, status, body=b"", content_type="text/plain", headers=()):
        try:
            self.send_response(status)
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(body)))
            for name, value in headers:
                self.send_header(name, value)
            self.end_headers()
            if self.command != "HEAD":
                self.wfile.write(body)
        except (BrokenPipeError, ConnectionResetError):
            pass  # the probe hangs up once it has the status line


class ProxyHandler(QuietHandler):
    def answer(self):
        self.reply(200, b"ok\n")

    do_GET = do_HEAD = do_POST = answer  # noqa: N815 (the names are the library's)


class EngineHandler(QuietHandler):
    pulls_log = ""
    pulled = set()  # "NAME:TAG" of every pull served; shared by the handler threads
    pulled_lock = threading.Lock()

    def ping(self):
        self.reply(200, b"OK", headers=[("Api-Version", API_VERSION), ("Ostype", "linux"),
                                        ("Docker-Experimental", "false")])

    def do_HEAD(self):  # noqa: N802 (the name is the library's)
        if self.path.endswith("/_ping"):
            self.ping()
        else:
            self.reply(404)

    def do_GET(self):  # noqa: N802
        path = urllib.parse.unquote(urllib.parse.urlsplit(self.path).path)
        inspected = re.fullmatch(r"(?:/v[0-9.]+)?/images/(.+)/json", path)
        if path.endswith("/_ping"):
            self.ping()
        elif inspected:
            self.inspect(inspected.group(1))
        else:
            self.not_found("page not found")

    @staticmethod
    def tagged(reference):
        # A tag is what follows the last ':' after the last '/'; a registry's port is no tag.
        return reference if ":" in reference.rsplit("/", 1)[-1] else f"{reference}:{KNOWN_TAG}"

    def inspect(self, reference):
        tagged = self.tagged(reference)
        with self.pulled_lock:
            present = tagged in self.pulled
        if not present:
            self.not_found(f"No such image: {reference}")
            return
        name, tag = tagged.rsplit(":", 1)
        image = {
            "Id": IMAGE_ID,
            "RepoTags": [tagged],
            "RepoDigests": [f"{name}@{IMAGE_DIGEST}"],
            "Created": "2024-01-01T00:00:00Z",
            "Size": 0,
            "Architecture": "amd64",
            "Os": "linux",
            "RootFS": {"Type": "layers", "Layers": []},
        }
        self.reply(200, json.dumps(image).encode(), content_type="application/json")

    def do_POST(self):  # noqa: N802
        length = int(self.headers.get("Content-Length") or 0)
        if length:
            self.rfile.read(length)
        url = urllib.parse.urlsplit(self.path)
        if not url.path.endswith("/images/create"):
            self.not_found("page not found")
            return
        query = urllib.parse.parse_qs(url.query)
        name = query.get("fromImage", [""])[0]
        tag = query.get("tag", [""])[0] or KNOWN_TAG
        if not name.startswith(KNOWN_REPOSITORY_PREFIX) or tag != KNOWN_TAG:
            self.not_found(f"manifest for {name}:{tag} not found: manifest unknown")
            return
        with open(self.pulls_log, "a") as log:
            log.write(f"{name}:{tag}\n")
        with self.pulled_lock:
            self.pulled.add(f"{name}:{tag}")
        events = [
            {"status": f"Pulling from {name.split('/', 1)[1]}", "id": tag},
            {"status": f"Digest: {IMAGE_DIGEST}"},
            {"status": f"Status: Downloaded newer image for {name}:{tag}"},
        ]
        body = "".join(json.dumps(event) + "\r\n" for event in events).encode()
        self.reply(200, body, content_type="application/json")

    def do_DELETE(self):  # noqa: N802
        path = urllib.parse.unquote(urllib.parse.urlsplit(self.path).path)
        removed = re.fullmatch(r"(?:/v[0-9.]+)?/images/(.+)", path)
        tagged = self.tagged(removed.group(1)) if removed else ""
        with self.pulled_lock:
            present = tagged in self.pulled
            self.pulled.discard(tagged)
        if not present:
            self.not_found(f"No such image: {removed.group(1) if removed else path}")
            return
        body = json.dumps([{"Untagged": tagged}, {"Deleted": IMAGE_ID}]).encode()
        self.reply(200, body, content_type="application/json")

    def not_found(self, message):
        body = json.dumps({"message": message}).encode()
        self.reply(404, body, content_type="application/json")


class UnixHTTPServer(socketserver.ThreadingMixIn, socketserver.UnixStreamServer):
    daemon_threads = True

    def get_request(self):
        connection, _ = super().get_request()
        return connection, ("engine", 0)  # the handler wants a host and port to name


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "proxy":
        server = http.server.ThreadingHTTPServer(("127.0.0.1", int(sys.argv[2])), ProxyHandler)
        with open(sys.argv[3], "w"):
            pass
    elif len(sys.argv) == 4 and sys.argv[1] == "engine":
        socket_path = sys.argv[2]
        EngineHandler.pulls_log = sys.argv[3]
        if os.path.exists(socket_path):
            os.unlink(socket_path)
        server = UnixHTTPServer(socket_path, EngineHandler)
    else:
        sys.exit(__doc__)
    server.serve_forever()


if __name__ == "__main__":
    main()

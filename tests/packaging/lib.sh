# shellcheck shell=bash
# Shared by the shipping checks: a stand-in host (tools that record their calls, and endpoints
# for the connectivity check), besides what tests/lib/common.sh gives every shell test.
# Sourced by bash scripts run as: SCRIPT HOSTPREP_BINARY SOURCE_DIR [BUILD_DIR].

# shellcheck disable=SC2034  # read by common.sh
scratch_name=ship
# shellcheck source=../lib/common.sh
. "$(dirname "${BASH_SOURCE[0]}")/../lib/common.sh"

need() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null 2>&1 || {
      echo "missing tool: $tool (scripts/setup installs it)" >&2
      exit 1
    }
  done
}

# A directory whose bin/ holds stand-ins for every host tool hostprep runs; each call is
# appended to DIR/calls.log.
make_host() {
  local dir=$1 tool
  mkdir -p "$dir/bin"
  for tool in rpm dnf ostree rpm-ostree systemctl docker; do
    cp "$source_dir/tests/fixtures/stand-in-tool" "$dir/bin/$tool"
    chmod 0755 "$dir/bin/$tool"
  done
}

# Starts a loopback HTTP endpoint that answers 200 to every GET, to stand as the proxy of the
# connectivity check; sets endpoint_port.
start_endpoint() {
  local port_file="$scratch/endpoint.port"
  python3 -c 'import http.server, sys
class Ok(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Length", "0")
        self.end_headers()
    def log_message(self, *args):
        pass
server = http.server.HTTPServer(("127.0.0.1", 0), Ok)
with open(sys.argv[1] + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
import os
os.rename(sys.argv[1] + ".tmp", sys.argv[1])
server.serve_forever()' "$port_file" >/dev/null 2>&1 &
  started_pids+=($!)
  local _
  for _ in $(seq 100); do
    [ -s "$port_file" ] && break
    sleep 0.1
  done
  [ -s "$port_file" ] || {
    echo "the loopback endpoint did not start" >&2
    exit 1
  }
  endpoint_port=$(cat "$port_file")
}

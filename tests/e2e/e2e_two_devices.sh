#!/bin/bash
# End to end: two devices of one user, each the real bundle under Xvfb with
# its own home, data, settings and cache folders, against one real
# orquel-server. Device A reaches the server directly; device B through a
# loopback proxy (loopback_proxy.py) that stands for its network and can be cut.
#
# The user and a catalog with three rows are prepared through the REST API;
# both devices sign in and open the catalog, side by side on a 2560 × 800
# screen. A row edited on A appears on B by itself (the live stream). With B's
# route cut, both edit the same field of another row; when B's route is back,
# B's change meets A's: the row is marked in conflict on B and resolved there
# through "Resolver conflicto" (screenshot two-devices-conflict), and A shows
# the result. On A, the history of the first row restores its earlier version
# (screenshot two-devices-history), and B shows that too.
# e2e_two_devices.py drives both windows (controls found by name on the
# accessibility bus, real clicks and keys) and checks the server.
# Usage: e2e_two_devices.sh SERVER_BINARY BUNDLE_DIR ARTIFACT_DIR
set -euo pipefail
server_bin=$1; bundle_src=$2; artifacts=$3
. "$(dirname "$0")/preamble.sh"
e2e_require pnmcut
e2e_begin --screen 2560x800 "$0" "$@"
e2e_start_server
proxy_port=$(e2e_free_port)
/usr/bin/python3 "$e2e_here/loopback_proxy.py" "$proxy_port" "$port" >"$artifacts/proxy.log" 2>&1 &
proxy_pid=$!
e2e_wait_health "http://127.0.0.1:$proxy_port"

# The catalog and its rows.
e2e_tools_catalog

app_a=$(e2e_start_device a "$api" app-a.log 0)
app_b=$(e2e_start_device b "http://127.0.0.1:$proxy_port" app-b.log 1280)
sleep 0.5

timeout 400 /usr/bin/python3 "$e2e_here/e2e_two_devices.py" "$api" "$artifacts" "$catalog_id" "$app_a" "$app_b" "$proxy_pid"

e2e_no_secrets "$artifacts"/app-*.log "$artifacts/server.log"

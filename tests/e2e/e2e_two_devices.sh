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
here=$(cd "$(dirname "$0")" && pwd)
. "$here/preamble.sh"
e2e_require xvfb-run xdotool xwd xwdtopnm pnmcut pnmtopng dbus-run-session gnome-keyring-daemon curl \
  /usr/libexec/at-spi-bus-launcher
e2e_require_python pyatspi
e2e_enter_display --screen 2560x800 "$0" "$@"

e2e_scratch
rm -f "$artifacts"/*.png "$artifacts"/*.log "$artifacts"/controls.txt
e2e_a11y_bus
export ORQUEL_APPCAST_URL="http://127.0.0.1:9/appcast.xml"
e2e_start_server
proxy_port=$(e2e_free_port)
/usr/bin/python3 "$here/loopback_proxy.py" "$proxy_port" "$port" >"$artifacts/proxy.log" 2>&1 &
proxy_pid=$!
for _ in $(seq 1 50); do curl -fsS "http://127.0.0.1:$proxy_port/api/health" >/dev/null 2>&1 && break; sleep 0.1; done

# The catalog and its rows.
e2e_tools_catalog

# A device: its own copy of the bundle (its .env names its way to the server)
# and its own folders; its window at x = OFFSET. Prints the process id.
start_device() {
  local name=$1 url=$2 offset=$3 dir="$work/device-$1"
  mkdir -p "$dir/home" "$dir/data" "$dir/config" "$dir/cache" "$dir/run"
  chmod 700 "$dir/run"
  cp -r "$bundle_src" "$dir/OrquelZovorore.app"
  mkdir -p "$dir/OrquelZovorore.app/Contents/Resources"
  printf 'API_BASE_URL=%s\n' "$url" >"$dir/OrquelZovorore.app/Contents/Resources/.env"
  local log="$artifacts/app-$name.log"
  : >"$log"
  # Its own runtime folder too: one device's window is not handed to the other.
  HOME="$dir/home" XDG_DATA_HOME="$dir/data" XDG_CONFIG_HOME="$dir/config" XDG_CACHE_HOME="$dir/cache" \
    XDG_RUNTIME_DIR="$dir/run" \
    "$dir/OrquelZovorore.app/Contents/MacOS/OrquelZovorore" >>"$log" 2>&1 &
  local pid=$!
  e2e_wait_log "No hay sesión JWT válida" "$log"
  sleep 1
  local window
  window=$(xdotool search --all --onlyvisible --pid "$pid" --name "Orquel" | head -1)
  [ -n "$window" ] || { echo "e2e: device $name shows no window" >&2; exit 1; }
  xdotool windowmove "$window" "$offset" 0 windowsize "$window" 1280 800
  echo "$pid"
}
app_a=$(start_device a "$api" 0)
app_b=$(start_device b "http://127.0.0.1:$proxy_port" 1280)
sleep 0.5

timeout 400 /usr/bin/python3 "$here/e2e_two_devices.py" "$api" "$artifacts" "$catalog_id" "$app_a" "$app_b" "$proxy_pid"

e2e_no_secrets "$artifacts"/app-*.log "$artifacts/server.log"

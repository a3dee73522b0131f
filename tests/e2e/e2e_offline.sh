#!/bin/bash
# End to end: edits made while the server does not answer are kept on this
# computer and reach the server by themselves when it answers again, with the
# real bundle under Xvfb against a real orquel-server.
#
# A catalog with three rows is prepared through the REST API; the user signs
# in and opens it. The server is then killed (kill -9; the network link stays
# up): a row is edited, a row added and a new catalog created in the
# application; the catalog, closed and opened again, still shows both changes
# and its status line says they wait to be sent (screenshot offline-pending).
# The server is started again on the same port and data: the changes arrive
# by themselves within a minute, each once (checked on the server). Then the
# application is quit, the server stopped, and the application started again:
# it opens the signed-in user's cached catalogs (not the sign-in screen); an
# edit made there arrives when the server is started once more.
# e2e_offline.py drives the screens (controls found by name on the
# accessibility bus, real clicks and keys) and checks the server.
# Usage: e2e_offline.sh SERVER_BINARY BUNDLE_DIR ARTIFACT_DIR
set -euo pipefail
server_bin=$1; bundle_src=$2; artifacts=$3
here=$(cd "$(dirname "$0")" && pwd)
for tool in xvfb-run xdotool xwd xwdtopnm pnmtopng dbus-run-session gnome-keyring-daemon curl \
            /usr/libexec/at-spi-bus-launcher; do
  command -v "$tool" >/dev/null || [ -x "$tool" ] || { echo "e2e: $tool is missing (scripts/setup installs it)"; exit 1; }
done
/usr/bin/python3 -c 'import pyatspi' 2>/dev/null || { echo "e2e: python3-pyatspi is missing (scripts/setup installs it)"; exit 1; }
if [ -z "${ORQUEL_E2E_INNER:-}" ]; then
  # Re-run inside a virtual display and a private D-Bus session with a keyring.
  export ORQUEL_E2E_INNER=1
  exec xvfb-run -a -s "-screen 0 1280x800x24" "$here/../support/with-keyring.sh" "$0" "$@"
fi

work=$(mktemp -d)
server_pid=""; app_pid=""; bus_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  [ -n "$bus_pid" ] && kill "$bus_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$artifacts" "$work/home" "$work/data"
rm -f "$artifacts"/*.png "$artifacts"/*.log
export HOME="$work/home"

# The accessibility bus of this session, and the application told to use it.
/usr/libexec/at-spi-bus-launcher --launch-immediately >"$artifacts/a11y-bus.log" 2>&1 &
bus_pid=$!
sleep 0.5
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_ACCESSIBILITY=1 NO_AT_BRIDGE=0

cp -r "$bundle_src" "$work/OrquelZovorore.app"
bundle="$work/OrquelZovorore.app"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
api="http://127.0.0.1:$port"
printf 'e2e-secreto-1\n' | "$server_bin" admin create --email e2e@orquel.local --username e2e --name "Prueba E2E" \
  --data "$work/data" >/dev/null
start_server() {
  "$server_bin" serve --listen "127.0.0.1:$port" --data "$work/data" >>"$artifacts/server.log" 2>&1 &
  server_pid=$!
  for _ in $(seq 1 100); do curl -fsS "$api/api/health" >/dev/null 2>&1 && return; sleep 0.1; done
  echo "e2e: the server did not start"; exit 1
}
start_server
mkdir -p "$bundle/Contents/Resources"
printf 'API_BASE_URL=%s\n' "$api" >"$bundle/Contents/Resources/.env"
export ORQUEL_APPCAST_URL="http://127.0.0.1:9/appcast.xml"

# The catalog and its rows.
token=$(curl -fsS -H 'Content-Type: application/json' \
  -d '{"emailOrUsername":"e2e","password":"e2e-secreto-1"}' "$api/api/auth/login" |
  python3 -c 'import json, sys; print(json.load(sys.stdin)["accessToken"])')
rest() { curl -fsS -H "Authorization: Bearer $token" -H 'Content-Type: application/json' "$@"; }
catalog_id=$(rest -d '{"name":"Herramientas","description":"Herramientas del taller","headers":["Referencia","Nombre","Precio"]}' \
  "$api/api/catalog" | python3 -c 'import json, sys; d = json.load(sys.stdin); print(d.get("id") or d["data"]["id"])')
python3 - >"$work/catalog.json" <<'EOS'
import json
rows = [{"_id": "fila-%d" % i, "Data": {"Referencia": ref, "Nombre": name, "Precio": price},
         "Files": {"Images": [], "Documents": [], "MultimediaFiles": [], "FileTitles": {}},
         "CreatedAt": "2026-01-0%dT00:00:00.000Z" % i, "UpdatedAt": "2026-01-0%dT00:00:00.000Z" % i}
        for i, (ref, name, price) in enumerate((("T-01", "Martillo", "12"), ("T-02", "Alicates", "9"),
                                                ("T-03", "Llave inglesa", "15")), 1)]
print(json.dumps({"name": "Herramientas", "description": "Herramientas del taller",
                  "headers": ["Referencia", "Nombre", "Precio"], "rows": rows}))
EOS
rest -X PUT --data-binary @"$work/catalog.json" "$api/api/catalog/$catalog_id" >/dev/null

log="$artifacts/app.log"
: >"$log"
start_app() {
  "$bundle/Contents/MacOS/OrquelZovorore" >>"$log" 2>&1 &
  app_pid=$!
  for _ in $(seq 1 200); do grep -qF "$1" "$log" && break; sleep 0.1; done
  sleep 1
  local window
  window=$(xdotool search --onlyvisible --pid "$app_pid" --name "Orquel" | head -1)
  xdotool windowmove "$window" 0 0 windowsize "$window" 1280 800
  sleep 0.5
  xdotool mousemove 640 100
  xdotool windowfocus --sync "$window"
  sleep 0.5
}
driver() { timeout 200 /usr/bin/python3 "$here/e2e_offline.py" "$1" "$api" "$artifacts" "$catalog_id"; }

start_app "No hay sesión JWT válida"
driver online

# The server goes away without a word; the link stays up.
kill -9 "$server_pid"; wait "$server_pid" 2>/dev/null || true
server_pid=""
driver offline

# The same server back on the same port and data: the queue goes out by itself.
start_server
driver replayed

# Quit (Ctrl+Q), the server stopped, the application started again.
driver quit
for _ in $(seq 1 100); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$app_pid" 2>/dev/null; then
  echo "e2e: the application did not quit; its windows: $(xdotool search --onlyvisible --pid "$app_pid" --name '.*' | tr '\n' ' ')"
  xwd -root -silent | xwdtopnm 2>/dev/null | pnmtopng >"$artifacts/failure.png"
  exit 1
fi
wait "$app_pid" 2>/dev/null || true
app_pid=""
kill "$server_pid"; wait "$server_pid" 2>/dev/null || true
server_pid=""
start_app "🔐 Intentando restaurar sesión..."
driver restarted
start_server
driver arrived

if grep -qE "accessToken|refreshToken|Bearer|e2e-secreto-1" "$log" "$artifacts/server.log"; then
  echo "e2e: a secret reached a log"; exit 1
fi

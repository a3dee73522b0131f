#!/bin/bash
# End to end: the backups tab of the real bundle under Xvfb against a real
# orquel-server and a fake Google (e2e_fake_google). The administrator
# authorises Google Drive through the loopback flow (the "browser" is curl,
# started by the xdg-open stand-in), creates catalogs, users and project
# backups, downloads a catalogs backup through the save panel, restores a
# deleted catalog from it (its rows back on the server) and deletes the
# backup. e2e_backups.py drives the screens by accessible names with real
# clicks and keys. Takes the screenshots docs/screenshots/admin-backups*.png.
# Usage: e2e_backups.sh SERVER_BINARY BUNDLE_DIR ARTIFACT_DIR FAKE_GOOGLE_BINARY
set -euo pipefail
server_bin=$1; bundle_src=$2; artifacts=$3; google_bin=$4
here=$(cd "$(dirname "$0")" && pwd)
for tool in xvfb-run xdotool xwd xwdtopnm pnmtopng dbus-run-session gnome-keyring-daemon curl \
            /usr/libexec/at-spi-bus-launcher; do
  command -v "$tool" >/dev/null || [ -x "$tool" ] || { echo "e2e: $tool is missing (scripts/setup installs it)"; exit 1; }
done
/usr/bin/python3 -c 'import pyatspi' 2>/dev/null || { echo "e2e: python3-pyatspi is missing (scripts/setup installs it)"; exit 1; }
if [ -z "${ORQUEL_E2E_INNER:-}" ]; then
  export ORQUEL_E2E_INNER=1
  exec xvfb-run -a -s "-screen 0 1280x800x24" "$here/../support/with-keyring.sh" "$0" "$@"
fi

work=$(mktemp -d)
server_pid=""; app_pid=""; bus_pid=""; google_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  [ -n "$google_pid" ] && kill "$google_pid" 2>/dev/null || true
  [ -n "$bus_pid" ] && kill "$bus_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$artifacts" "$work/home" "$work/data" "$work/bin" "$work/downloads" "$work/project/src"
rm -f "$artifacts"/*.png
export HOME="$work/home"

/usr/libexec/at-spi-bus-launcher --launch-immediately >"$artifacts/a11y-bus.log" 2>&1 &
bus_pid=$!
sleep 0.5
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_ACCESSIBILITY=1 NO_AT_BRIDGE=0

"$google_bin" e2e-client.apps e2e-secret >"$work/google.txt" 2>"$artifacts/google.log" &
google_pid=$!
for _ in $(seq 1 100); do [ -s "$work/google.txt" ] && break; sleep 0.1; done
google=$(head -1 "$work/google.txt")

# The "browser": writes the address down and, for Google's consent page,
# follows it (the fake answers with the redirect to the app's listener).
cat >"$work/bin/xdg-open" <<EOF
#!/bin/sh
printf '%s\n' "\$1" >>"$work/opened.txt"
case "\$1" in
  $google/*) curl -sSL --max-time 20 "\$1" >>"$work/browser.txt" 2>&1 & ;;
esac
EOF
chmod +x "$work/bin/xdg-open"
export PATH="$work/bin:$PATH"

cp -r "$bundle_src" "$work/OrquelZovorore.app"
bundle="$work/OrquelZovorore.app"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
api="http://127.0.0.1:$port"
printf 'e2e-secreto-1\n' | "$server_bin" admin create --email e2e@orquel.local --username e2e --name "Prueba E2E" \
  --data "$work/data" >/dev/null
"$server_bin" serve --listen "127.0.0.1:$port" --data "$work/data" >"$artifacts/server.log" 2>&1 &
server_pid=$!
for _ in $(seq 1 100); do curl -fsS "$api/api/health" >/dev/null 2>&1 && break; sleep 0.1; done
mkdir -p "$bundle/Contents/Resources"
cat >"$bundle/Contents/Resources/.env" <<EOF
API_BASE_URL=$api
GOOGLE_CLIENT_ID=e2e-client.apps
GOOGLE_CLIENT_SECRET=e2e-secret
GOOGLE_DRIVE_FOLDER=Backups_E2E
GOOGLE_OAUTH_AUTH_URL=$google/o/oauth2/v2/auth
GOOGLE_OAUTH_TOKEN_URL=$google/token
GOOGLE_DRIVE_API_URL=$google
EOF
export ORQUEL_APPCAST_URL="http://127.0.0.1:9/appcast.xml"
export ORQUEL_BACKUP_DIR="$work/local-backups"

# A catalog with rows to back up, and a small project (the app's working folder).
python3 - "$api" <<'EOF'
import json, sys, urllib.request
api = sys.argv[1]
def call(method, path, body, token=None):
    request = urllib.request.Request(api + path, json.dumps(body).encode(), method=method)
    request.add_header("Content-Type", "application/json")
    if token:
        request.add_header("Authorization", "Bearer " + token)
    with urllib.request.urlopen(request, timeout=10) as answer:
        return json.loads(answer.read() or b"null")
token = call("POST", "/api/auth/login", {"emailOrUsername": "e2e", "password": "e2e-secreto-1"})["accessToken"]
headers = ["Referencia", "Notas"]
created = call("POST", "/api/catalog", {"name": "Herramientas", "description": "Fichas del taller", "headers": headers}, token)
catalog_id = created.get("id") or created.get("data", {}).get("id")
rows = [{"_id": "f-%d" % i, "Data": {"Referencia": "R-%03d" % i, "Notas": "nota %d" % i},
         "Files": {"Images": [], "Documents": [], "MultimediaFiles": [], "FileTitles": {}},
         "CreatedAt": "2026-11-05T10:00:00.000Z", "UpdatedAt": "2026-11-05T10:00:00.000Z"} for i in range(3)]
call("PUT", "/api/catalog/" + catalog_id,
     {"name": "Herramientas", "description": "Fichas del taller", "headers": headers, "rows": rows}, token)
EOF
printf '{"version": 6}\n' >"$work/project/CMakePresets.json"
printf 'int main() { return 0; }\n' >"$work/project/src/main.cpp"
printf '# Proyecto de prueba\n' >"$work/project/README.md"

log="$artifacts/app.log"
(cd "$work/project" && exec "$bundle/Contents/MacOS/OrquelZovorore") >"$log" 2>&1 &
app_pid=$!
for _ in $(seq 1 200); do grep -qF "No hay sesión JWT válida" "$log" && break; sleep 0.1; done
sleep 1
window=$(xdotool search --onlyvisible --name "Orquel" | head -1)
xdotool windowmove "$window" 0 0 windowsize "$window" 1280 800
sleep 0.5
xdotool mousemove 640 100
xdotool windowfocus --sync "$window"
sleep 0.5

timeout 240 /usr/bin/python3 "$here/e2e_backups.py" "$api" "$artifacts" "$work"
if grep -qE "accessToken|refreshToken|Bearer|e2e-secreto-1|e2e-secret\b|access_token|refresh_token" \
     "$log" "$artifacts/server.log"; then
  echo "e2e: a secret reached a log"; exit 1
fi

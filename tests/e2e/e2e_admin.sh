#!/bin/bash
# End to end: the profile, contact and administration screens of the real
# bundle under Xvfb against a real orquel-server. A visitor sends a contact
# message from the sign-in screen; the administrator creates a user,
# deactivates and reactivates them, schedules their deletion and restores
# them, reads the message and answers it (the mailto: address handed to the
# URL opener is checked), and looks at the statistics; the new user edits the
# profile with a photo, changes the password and signs in with the new one.
# e2e_admin.py drives the screens (controls found by name on the accessibility
# bus, real clicks and keys) and checks each result on the server. Takes the
# screenshots of docs/screenshots (profile, users, messages, statistics).
# Usage: e2e_admin.sh SERVER_BINARY BUNDLE_DIR ARTIFACT_DIR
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
mkdir -p "$artifacts" "$work/home" "$work/data" "$work/files" "$work/bin"
rm -f "$artifacts"/*.png
export HOME="$work/home"

# The accessibility bus of this session, and the application told to use it.
/usr/libexec/at-spi-bus-launcher --launch-immediately >"$artifacts/a11y-bus.log" 2>&1 &
bus_pid=$!
sleep 0.5
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_ACCESSIBILITY=1 NO_AT_BRIDGE=0

# Without a desktop, Qt hands addresses to xdg-open: this one writes them down.
cat >"$work/bin/xdg-open" <<EOS
#!/bin/sh
printf '%s\n' "\$1" >>"$work/opened.txt"
EOS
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
printf 'API_BASE_URL=%s\nUSE_S3=true\nS3_BUCKET_NAME=orquel-catalogo\n' "$api" >"$bundle/Contents/Resources/.env"
export ORQUEL_APPCAST_URL="http://127.0.0.1:9/appcast.xml"

# A few earlier messages and catalogs, so the lists and charts have something to show.
contact() {
  curl -fsS -H 'Content-Type: application/json' -d "$(python3 -c 'import json, sys
n, e, s, m = sys.argv[1:]
print(json.dumps({"name": n, "email": e, "subject": s, "message": m}))' "$@")" "$api/api/contact" >/dev/null
}
contact "Jorge Ruiz" "jorge@proveedor.example" "Catálogo de tornillería" "¿Podéis añadir la columna de métrica?"
contact "Elena Sanz" "elena@taller.example" "Acceso para el equipo" "Necesitamos tres cuentas más para el almacén."
# Three catalogs with rows added over the last months, for the charts.
python3 - "$api" <<'EOS'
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
for name, months in (("Herramientas", (7, 8, 8, 9, 10, 10, 10, 11, 12, 12)),
                     ("Biblioteca técnica", (9, 11, 11, 12)),
                     ("Muestras de tejido", (8, 10, 12, 12, 12, 12))):
    headers = ["Referencia", "Notas"]
    created = call("POST", "/api/catalog", {"name": name, "description": "Fichas de " + name, "headers": headers}, token)
    catalog_id = created.get("id") or created.get("data", {}).get("id")
    stamp = "2026-%02d-05T10:00:00.000Z"
    rows = [{"_id": "f-%d" % i, "Data": {"Referencia": "R-%03d" % i, "Notas": ""},
             "Files": {"Images": [], "Documents": [], "MultimediaFiles": [], "FileTitles": {}},
             "CreatedAt": stamp % m, "UpdatedAt": stamp % m} for i, m in enumerate(months)]
    call("PUT", "/api/catalog/" + catalog_id,
         {"name": name, "description": "Fichas de " + name, "headers": headers, "rows": rows}, token)
EOS

# The photo the new user picks for the profile.
python3 - "$work/files/foto-lucia.png" <<'EOS'
import struct, sys, zlib
w = h = 128
raw = b"".join(b"\0" + b"".join(bytes((200 - y, 90 + x // 2, 60 + (x + y) // 3)) for x in range(w)) for y in range(h))
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff)
with open(sys.argv[1], "wb") as f:
    f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))
EOS

log="$artifacts/app.log"
"$bundle/Contents/MacOS/OrquelZovorore" >"$log" 2>&1 &
app_pid=$!
for _ in $(seq 1 200); do grep -qF "No hay sesión JWT válida" "$log" && break; sleep 0.1; done
sleep 1
window=$(xdotool search --onlyvisible --name "Orquel" | head -1)
xdotool windowmove "$window" 0 0 windowsize "$window" 1280 800
sleep 0.5
xdotool mousemove 640 100
xdotool windowfocus --sync "$window"
sleep 0.5

timeout 240 /usr/bin/python3 "$here/e2e_admin.py" "$api" "$artifacts" "$work"
if grep -qE "accessToken|refreshToken|Bearer|e2e-secreto-1|lucia-clave" "$log" "$artifacts/server.log"; then
  echo "e2e: a secret reached a log"; exit 1
fi

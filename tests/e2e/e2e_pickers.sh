#!/bin/bash
# End to end: every file picker of the real bundle draws under Xvfb with no
# window manager, and a row's YouTube link where the web engine cannot start
# shows its message while the application keeps running.
#
# A catalog is prepared through the REST API with a row holding a picture and
# a row holding a YouTube link. e2e_pickers.py signs in and opens each picker
# ("Importar catálogo…", the profile photo, "Importar filas…", the export
# folder, a file attached in the row editor, the viewer's save panel), types
# the start of a folder so that the completion list shows, screenshots it and
# checks with ppmhist that the picker's windows are not black. Then, as root
# and without QTWEBENGINE_DISABLE_SANDBOX (the embedded web engine refuses to
# start there), it opens the YouTube link: the viewer's message and its "Abrir
# en navegador" show, Escape leaves the viewer, and the application still runs.
# Usage: e2e_pickers.sh SERVER_BINARY BUNDLE_DIR ARTIFACT_DIR
set -euo pipefail
server_bin=$1; bundle_src=$2; artifacts=$3
here=$(cd "$(dirname "$0")" && pwd)
for tool in xvfb-run xdotool xwd xwdtopnm ppmhist pnmtopng dbus-run-session gnome-keyring-daemon curl \
            /usr/libexec/at-spi-bus-launcher; do
  command -v "$tool" >/dev/null || [ -x "$tool" ] || { echo "e2e: $tool is missing (scripts/setup installs it)"; exit 1; }
done
/usr/bin/python3 -c 'import pyatspi' 2>/dev/null || { echo "e2e: python3-pyatspi is missing (scripts/setup installs it)"; exit 1; }
if [ -z "${ORQUEL_E2E_INNER:-}" ]; then
  # Re-run inside a virtual display (no window manager) and a private D-Bus
  # session with a keyring.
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
mkdir -p "$artifacts" "$work/home/Documents" "$work/data" "$work/files" "$work/bin"
rm -f "$artifacts"/*.png "$artifacts"/*.log
export HOME="$work/home"
# The web engine as a user whose engine cannot start: root, sandbox on.
unset QTWEBENGINE_DISABLE_SANDBOX QTWEBENGINE_CHROMIUM_FLAGS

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
printf 'API_BASE_URL=%s\n' "$api" >"$bundle/Contents/Resources/.env"
export ORQUEL_APPCAST_URL="http://127.0.0.1:9/appcast.xml"

# A small picture for the viewer's save panel.
python3 - "$work/files/muestra.png" <<'EOS'
import struct, sys, zlib
w, h = 160, 120
raw = b"".join(b"\0" + b"".join(bytes((40 + x, 90 + y, 160)) for x in range(w)) for y in range(h))
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff)
with open(sys.argv[1], "wb") as f:
    f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))
EOS

# The catalog: a row with the picture, a row with a YouTube link.
token=$(curl -fsS -H 'Content-Type: application/json' \
  -d '{"emailOrUsername":"e2e","password":"e2e-secreto-1"}' "$api/api/auth/login" |
  python3 -c 'import json, sys; print(json.load(sys.stdin)["accessToken"])')
rest() { curl -fsS -H "Authorization: Bearer $token" "$@"; }
catalog_id=$(rest -H 'Content-Type: application/json' \
  -d '{"name":"Muestras","description":"Muestras con sus fotos y vídeos","headers":["Referencia","Nombre"]}' \
  "$api/api/catalog" | python3 -c 'import json, sys; d = json.load(sys.stdin); print(d.get("id") or d["data"]["id"])')
image_url=$(rest -F "file=@$work/files/muestra.png" -F "fileType=image" -F "catalogId=$catalog_id" \
  "$api/api/files/upload" | python3 -c 'import json, sys; print(json.load(sys.stdin)["url"])')
python3 - "$image_url" >"$work/catalog.json" <<'EOS'
import json, sys
image, video = sys.argv[1], "https://www.youtube.com/watch?v=aqz-KE-bpKQ"
def row(i, data, kind, url, title):
    files = {"Images": [], "Documents": [], "MultimediaFiles": [], "FileTitles": {url: title}}
    files[kind].append(url)
    return {"_id": "fila-%d" % i, "Data": data, "Files": files,
            "CreatedAt": "2026-01-0%dT00:00:00.000Z" % i, "UpdatedAt": "2026-01-0%dT00:00:00.000Z" % i}
print(json.dumps({"name": "Muestras", "description": "Muestras con sus fotos y vídeos",
                  "headers": ["Referencia", "Nombre"],
                  "rows": [row(1, {"Referencia": "M-1", "Nombre": "Tela azul"}, "Images", image, "Foto de la tela"),
                           row(2, {"Referencia": "M-2", "Nombre": "Montaje"}, "MultimediaFiles", video,
                               "Vídeo del montaje")]}))
EOS
rest -X PUT -H 'Content-Type: application/json' --data-binary @"$work/catalog.json" \
  "$api/api/catalog/$catalog_id" >/dev/null

log="$artifacts/app.log"
: >"$log"
"$bundle/Contents/MacOS/OrquelZovorore" >>"$log" 2>&1 &
app_pid=$!
for _ in $(seq 1 200); do grep -qF "No hay sesión JWT válida" "$log" && break; sleep 0.1; done
sleep 1
window=$(xdotool search --onlyvisible --pid "$app_pid" --name "Orquel" | head -1)
xdotool windowmove "$window" 0 0 windowsize "$window" 1280 800
sleep 0.5
xdotool mousemove 640 100
xdotool windowfocus --sync "$window"
sleep 0.5

timeout 240 /usr/bin/python3 "$here/e2e_pickers.py" "$api" "$artifacts" "$work" "$app_pid"

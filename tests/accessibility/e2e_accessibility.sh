#!/bin/bash
# The real bundle under Xvfb with the accessibility bus, against a real
# orquel-server: a script signs in through the accessibility interface, goes
# the screen-reader user's path (a11y_check.py) and checks that no control on
# it lacks a name.
# Usage: e2e_accessibility.sh SERVER_BINARY BUNDLE_DIR ARTIFACT_DIR GALLERY_BINARY
set -euo pipefail
server_bin=$1; bundle_src=$2; artifacts=$3; gallery_bin=$4
here=$(cd "$(dirname "$0")" && pwd)
for tool in xvfb-run dbus-run-session gnome-keyring-daemon /usr/libexec/at-spi-bus-launcher; do
  command -v "$tool" >/dev/null || [ -x "$tool" ] || { echo "a11y: $tool is missing (scripts/setup installs it)"; exit 1; }
done
/usr/bin/python3 -c 'import pyatspi' 2>/dev/null || { echo "a11y: python3-pyatspi is missing (scripts/setup installs it)"; exit 1; }
if [ -z "${ORQUEL_A11Y_INNER:-}" ]; then
  export ORQUEL_A11Y_INNER=1
  exec xvfb-run -a -s "-screen 0 1280x800x24" "$here/../support/with-keyring.sh" "$0" "$@"
fi

work=$(mktemp -d)
server_pid=""; app_pid=""; bus_pid=""; gallery_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  [ -n "$gallery_pid" ] && kill "$gallery_pid" 2>/dev/null || true
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  [ -n "$bus_pid" ] && kill "$bus_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$artifacts" "$work/home" "$work/data"
export HOME="$work/home"

# The accessibility bus of this session, and applications told to use it.
/usr/libexec/at-spi-bus-launcher --launch-immediately >"$artifacts/a11y-bus.log" 2>&1 &
bus_pid=$!
sleep 0.5
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_ACCESSIBILITY=1 NO_AT_BRIDGE=0

cp -r "$bundle_src" "$work/OrquelZovorore.app"
bundle="$work/OrquelZovorore.app"
port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
printf 'a11y-secreto-1\n' | "$server_bin" admin create --email a11y@orquel.local --username a11y --name "Prueba Accesible" \
  --data "$work/data" >/dev/null
"$server_bin" serve --listen "127.0.0.1:$port" --data "$work/data" >"$artifacts/a11y-server.log" 2>&1 &
server_pid=$!
for _ in $(seq 1 100); do curl -fsS "http://127.0.0.1:$port/api/health" >/dev/null 2>&1 && break; sleep 0.1; done
mkdir -p "$bundle/Contents/Resources"
printf 'API_BASE_URL=http://127.0.0.1:%s\nUSE_S3=true\nS3_BUCKET_NAME=orquel-catalogo\n' "$port" \
  >"$bundle/Contents/Resources/.env"

# A catalog of the user with a row holding a document and a value over three
# lines, made through the REST API: its card's chip and buttons are pressed
# through the accessibility interface.
api="http://127.0.0.1:$port"
PYTHONPATH="$here/../e2e" /usr/bin/python3 - "$work/ficha.pdf" <<'EOS'
import sys
import pdf_file
pdf_file.write(sys.argv[1], pdf_file.text(72, 760, 22, "Ficha de la lavanda"))
EOS
token=$(curl -fsS -H 'Content-Type: application/json' \
  -d '{"emailOrUsername":"a11y","password":"a11y-secreto-1"}' "$api/api/auth/login" |
  /usr/bin/python3 -c 'import json, sys; print(json.load(sys.stdin)["accessToken"])')
fichas=$(curl -fsS -H "Authorization: Bearer $token" -H 'Content-Type: application/json' \
  -d '{"name":"Fichas del monte","description":"Plantas con su ficha","headers":["Planta","Lugar","Notas"]}' \
  "$api/api/catalog" | /usr/bin/python3 -c 'import json, sys; d = json.load(sys.stdin); print(d.get("id") or d["data"]["id"])')
document=$(curl -fsS -H "Authorization: Bearer $token" -F "file=@$work/ficha.pdf" -F "fileType=document" \
  -F "catalogId=$fichas" "$api/api/files/upload" | /usr/bin/python3 -c 'import json, sys; print(json.load(sys.stdin)["url"])')
/usr/bin/python3 - "$document" >"$work/rows.json" <<'EOS'
import json, sys
url = sys.argv[1]
row = {"_id": "1", "Data": {"Planta": "Lavanda", "Lugar": "Ribera",
                            "Notas": "Florece en verano\nRiego escaso\nPoda tras la flor"},
       "Files": {"Document": url, "FileTitles": {url: "Ficha de la lavanda"}}}
print(json.dumps({"ops": [{"opId": "a11y-fichas-1", "op": "upsert", "row": row}]}))
EOS
curl -fsS -H "Authorization: Bearer $token" -H 'Content-Type: application/json' -d "@$work/rows.json" \
  "$api/api/catalog/$fichas/rows" >/dev/null
export ORQUEL_APPCAST_URL="http://127.0.0.1:9/appcast.xml"

"$bundle/Contents/MacOS/OrquelZovorore" >"$artifacts/a11y-app.log" 2>&1 &
app_pid=$!
for _ in $(seq 1 200); do grep -qF "No hay sesión JWT válida" "$artifacts/a11y-app.log" && break; sleep 0.1; done
sleep 1
status=0
timeout 180 /usr/bin/python3 "$here/a11y_check.py" a11y a11y-secreto-1 || status=1

# The shared controls, each as the gallery shows it.
QT_QPA_PLATFORM=xcb "$gallery_bin" --scene controls >"$artifacts/a11y-gallery.log" 2>&1 &
gallery_pid=$!
timeout 60 /usr/bin/python3 "$here/a11y_check.py" --gallery || status=1
exit $status

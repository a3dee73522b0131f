#!/bin/bash
# End to end, keyboard only: the real bundle under Xvfb against a real
# orquel-server, driven by keys alone (no pointer event). A document is
# uploaded through the REST API first (a catalog of its own holds it); the
# user then signs in, creates a catalog, adds a row holding that document by
# its address, edits, deletes and undoes, opens the document, exports to CSV,
# previews an import and signs out, all from the keyboard (e2e_keyboard.py).
# It photographs the catalogs list, a catalog's page, the row editor, the
# viewer and the import preview at 1024 x 700 and 1920 x 1080 into ARTIFACT_DIR
# (docs/screenshots holds copies).
# Usage: e2e_keyboard.sh SERVER_BINARY BUNDLE_DIR ARTIFACT_DIR
set -euo pipefail
server_bin=$1; bundle_src=$2; artifacts=$3
here=$(cd "$(dirname "$0")" && pwd)
for tool in xvfb-run xdotool xwd xwdtopnm pnmtopng pngtopnm pnmcut dbus-run-session gnome-keyring-daemon curl \
            /usr/libexec/at-spi-bus-launcher; do
  command -v "$tool" >/dev/null || [ -x "$tool" ] || { echo "e2e: $tool is missing (scripts/setup installs it)"; exit 1; }
done
/usr/bin/python3 -c 'import pyatspi' 2>/dev/null || { echo "e2e: python3-pyatspi is missing (scripts/setup installs it)"; exit 1; }
if [ -z "${ORQUEL_E2E_INNER:-}" ]; then
  export ORQUEL_E2E_INNER=1
  exec xvfb-run -a -s "-screen 0 1920x1080x24" "$here/../support/with-keyring.sh" "$0" "$@"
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
mkdir -p "$artifacts" "$work/home" "$work/data" "$work/files" "$work/exports"
rm -f "$artifacts"/*.png "$artifacts"/*.log
export HOME="$work/home"
export QTWEBENGINE_DISABLE_SANDBOX=1

/usr/libexec/at-spi-bus-launcher --launch-immediately >"$artifacts/a11y-bus.log" 2>&1 &
bus_pid=$!
sleep 0.5
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_ACCESSIBILITY=1 NO_AT_BRIDGE=0

cp -r "$bundle_src" "$work/OrquelZovorore.app"
bundle="$work/OrquelZovorore.app"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
api="http://127.0.0.1:$port"
printf 'e2e-secreto-1\n' | "$server_bin" admin create --email e2e@orquel.local --username e2e --name "Prueba Teclado" \
  --data "$work/data" >/dev/null
"$server_bin" serve --listen "127.0.0.1:$port" --data "$work/data" >"$artifacts/server.log" 2>&1 &
server_pid=$!
for _ in $(seq 1 100); do curl -fsS "$api/api/health" >/dev/null 2>&1 && break; sleep 0.1; done
mkdir -p "$bundle/Contents/Resources"
printf 'API_BASE_URL=%s\nUSE_S3=true\nS3_BUCKET_NAME=orquel-catalogo\n' "$api" >"$bundle/Contents/Resources/.env"
export ORQUEL_APPCAST_URL="http://127.0.0.1:9/appcast.xml"

# A one-page PDF, and a CSV to preview.
/usr/bin/python3 - "$work/files" <<'EOS'
import os, sys
out = sys.argv[1]
content = b"BT /F1 22 Tf 72 760 Td (Ficha de la lavanda) Tj ET\nBT /F1 13 Tf 72 720 Td (Lavandula angustifolia: matorral de ribera y monte) Tj ET\n"
objects = [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
           b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 4 0 R >> >> /Contents 5 0 R >>",
           b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
           b"<< /Length %d >>\nstream\n" % len(content) + content + b"endstream"]
data = b"%PDF-1.4\n"
offsets = []
for number, body in enumerate(objects, 1):
    offsets.append(len(data))
    data += b"%d 0 obj\n" % number + body + b"\nendobj\n"
xref = len(data)
data += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
data += b"".join(b"%010d 00000 n \n" % o for o in offsets)
data += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
open(os.path.join(out, "ficha-lavanda.pdf"), "wb").write(data)
with open(os.path.join(out, "plantas.csv"), "w", encoding="utf-8") as f:
    f.write("Planta,Lugar\r\nTomillo,Ladera\r\nJara,Monte bajo\r\nEnebro,Cumbre\r\n")
EOS
token=$(curl -fsS -H 'Content-Type: application/json' \
  -d '{"emailOrUsername":"e2e","password":"e2e-secreto-1"}' "$api/api/auth/login" |
  python3 -c 'import json, sys; print(json.load(sys.stdin)["accessToken"])')
holder=$(curl -fsS -H "Authorization: Bearer $token" -H 'Content-Type: application/json' \
  -d '{"name":"Fichas","description":"Documentos","headers":["Nombre"]}' "$api/api/catalog" |
  python3 -c 'import json, sys; d = json.load(sys.stdin); print(d.get("id") or d["data"]["id"])')
document_url=$(curl -fsS -H "Authorization: Bearer $token" -F "file=@$work/files/ficha-lavanda.pdf" \
  -F "fileType=document" -F "catalogId=$holder" "$api/api/files/upload" |
  python3 -c 'import json, sys; print(json.load(sys.stdin)["url"])')

log="$artifacts/app.log"
"$bundle/Contents/MacOS/OrquelZovorore" >"$log" 2>&1 &
app_pid=$!
for _ in $(seq 1 200); do grep -qF "No hay sesión JWT válida" "$log" && break; sleep 0.1; done
sleep 1
timeout 280 /usr/bin/python3 "$here/e2e_keyboard.py" "$api" "$artifacts" "$work" "$document_url"

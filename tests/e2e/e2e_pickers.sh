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
. "$here/preamble.sh"
e2e_require xvfb-run xdotool xwd xwdtopnm ppmhist pnmtopng dbus-run-session gnome-keyring-daemon curl \
  /usr/libexec/at-spi-bus-launcher
e2e_require_python pyatspi
e2e_enter_display "$0" "$@"

e2e_scratch home/Documents files
rm -f "$artifacts"/*.png "$artifacts"/*.log
unset QTWEBENGINE_DISABLE_SANDBOX QTWEBENGINE_CHROMIUM_FLAGS
e2e_a11y_bus
e2e_fake_xdg_open
e2e_copy_bundle "$bundle_src"
e2e_start_server
e2e_write_env "API_BASE_URL=$api"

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
e2e_admin_token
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
e2e_start_app "No hay sesión JWT válida"

timeout 240 /usr/bin/python3 "$here/e2e_pickers.py" "$api" "$artifacts" "$work" "$app_pid"

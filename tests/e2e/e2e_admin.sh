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
. "$here/preamble.sh"
e2e_require xvfb-run xdotool xwd xwdtopnm pnmtopng dbus-run-session gnome-keyring-daemon curl \
  /usr/libexec/at-spi-bus-launcher
e2e_require_python pyatspi
e2e_enter_display "$0" "$@"

e2e_scratch files
rm -f "$artifacts"/*.png
e2e_a11y_bus
e2e_fake_xdg_open
e2e_copy_bundle "$bundle_src"
e2e_start_server
e2e_write_env "API_BASE_URL=$api" USE_S3=true S3_BUCKET_NAME=orquel-catalogo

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
: >"$log"
e2e_start_app "No hay sesión JWT válida"

timeout 240 /usr/bin/python3 "$here/e2e_admin.py" "$api" "$artifacts" "$work"
E2E_SECRETS="lucia-clave" e2e_no_secrets "$log" "$artifacts/server.log"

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
. "$(dirname "$0")/preamble.sh"
e2e_begin "$0" "$@"
e2e_fake_xdg_open
e2e_bundle_and_server USE_S3=true S3_BUCKET_NAME=orquel-catalogo

# A few earlier messages and catalogs, so the lists and charts have something to show.
contact() {
  curl -fsS -H 'Content-Type: application/json' -d "$(python3 -c 'import json, sys
n, e, s, m = sys.argv[1:]
print(json.dumps({"name": n, "email": e, "subject": s, "message": m}))' "$@")" "$api/api/contact" >/dev/null
}
contact "Jorge Ruiz" "jorge@proveedor.example" "Catálogo de tornillería" "¿Podéis añadir la columna de métrica?"
contact "Elena Sanz" "elena@taller.example" "Acceso para el equipo" "Necesitamos tres cuentas más para el almacén."
# Three catalogs with rows added over the last months, for the charts.
PYTHONPATH="$e2e_here" /usr/bin/python3 - "$api" "$token" <<'EOS'
import sys
from atspi import new_catalog, setup
setup(".", sys.argv[1])
for name, months in (("Herramientas", (7, 8, 8, 9, 10, 10, 10, 11, 12, 12)),
                     ("Biblioteca técnica", (9, 11, 11, 12)),
                     ("Muestras de tejido", (8, 10, 12, 12, 12, 12))):
    stamp = "2026-%02d-05T10:00:00.000Z"
    rows = [{"_id": "f-%d" % i, "Data": {"Referencia": "R-%03d" % i, "Notas": ""},
             "Files": {"Images": [], "Documents": [], "MultimediaFiles": [], "FileTitles": {}},
             "CreatedAt": stamp % m, "UpdatedAt": stamp % m} for i, m in enumerate(months)]
    new_catalog(sys.argv[2], name, "Fichas de " + name, ["Referencia", "Notas"], rows)
EOS

# The photo the new user picks for the profile.
PYTHONPATH="$e2e_here" /usr/bin/python3 - "$work/files/foto-lucia.png" <<'EOS'
import sys
import png_file
png_file.write(sys.argv[1], 128, 128, lambda x, y: (200 - y, 90 + x // 2, 60 + (x + y) // 3))
EOS

e2e_start_app "No hay sesión JWT válida"

timeout 240 /usr/bin/python3 "$e2e_here/e2e_admin.py" "$api" "$artifacts" "$work"
E2E_SECRETS="lucia-clave" e2e_no_secrets "$log" "$artifacts/server.log"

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
. "$(dirname "$0")/preamble.sh"
e2e_require pngtopnm pnmcut
e2e_begin --screen 1920x1080 "$0" "$@"
export QTWEBENGINE_DISABLE_SANDBOX=1
e2e_copy_bundle "$bundle_src"
e2e_start_server "Prueba Teclado"
e2e_write_env "API_BASE_URL=$api" USE_S3=true S3_BUCKET_NAME=orquel-catalogo

# A one-page PDF, and a CSV to preview.
PYTHONPATH="$e2e_here" /usr/bin/python3 - "$work/files" <<'EOS'
import os, sys
import pdf_file
from pdf_file import text
out = sys.argv[1]
pdf_file.write(os.path.join(out, "ficha-lavanda.pdf"),
               text(72, 760, 22, "Ficha de la lavanda")
               + text(72, 720, 13, "Lavandula angustifolia: matorral de ribera y monte"))
with open(os.path.join(out, "plantas.csv"), "w", encoding="utf-8") as f:
    f.write("Planta,Lugar\r\nTomillo,Ladera\r\nJara,Monte bajo\r\nEnebro,Cumbre\r\n")
EOS
holder=$(e2e_new_catalog Fichas Documentos Nombre)
document_url=$(e2e_upload "$work/files/ficha-lavanda.pdf" document "$holder")

# The window stays where it opens and the pointer is never moved: the driver
# uses keys alone.
e2e_launch_app "No hay sesión JWT válida"
timeout 280 /usr/bin/python3 "$e2e_here/e2e_keyboard.py" "$api" "$artifacts" "$work" "$document_url"

e2e_no_secrets "$log" "$artifacts/server.log"

#!/bin/bash
# End to end: the real bundle under Xvfb against a real orquel-server. Signs in,
# creates a catalog through its dialog, fills it (55 rows prepared through the
# REST API, one row with an image sent by multipart and a 21 MiB document sent by
# presigned PUT through the row editor), sorts, pages, edits a row and deletes
# another (undone with Ctrl+Z, done again with Ctrl+Shift+Z), signs out and in
# again and finds everything on the server and in the app. Controls are found by
# their names on the accessibility bus (atspi.py) and worked with real clicks
# and keys. Takes the screenshots of docs/screenshots (catalogs, detail, row editor).
# Usage: e2e_catalogs.sh SERVER_BINARY BUNDLE_DIR ARTIFACT_DIR
set -euo pipefail
server_bin=$1; bundle_src=$2; artifacts=$3
. "$(dirname "$0")/preamble.sh"
e2e_begin "$0" "$@"
e2e_bundle_and_server USE_S3=true S3_BUCKET_NAME=orquel-catalogo

# The files the row editor uploads: a small PNG (multipart route) and a 21 MiB
# document (at 20 MiB and more the app uploads by presigned PUT).
PYTHONPATH="$e2e_here" /usr/bin/python3 - "$work/files/foto-pieza.png" <<'EOF'
import sys
import png_file
png_file.write(sys.argv[1], 96, 96, lambda x, y: ((x * 3) % 256, (y * 3) % 256, 170))
EOF
head -c $((21 * 1024 * 1024)) /dev/zero >"$work/files/manual-pieza.pdf"

# The pointer out of the way (no hover marks) before a picture.
rest_pointer() { xdotool mousemove $((X + ${1:-110})) $((Y + ${2:-HEIGHT - 120})); sleep 0.3; }
fail() { echo "e2e: $*"; e2e_shot failure.png || true; exit 1; }
# wait_count FILE TEXT COUNT SECONDS: until TEXT stands on COUNT lines of FILE.
wait_count() {
  for _ in $(seq 1 $(($4 * 10))); do
    [ "$(grep -cF -- "$2" "$1" || true)" -ge "$3" ] && return 0
    sleep 0.1
  done
  fail "no $3× \"$2\" in $(basename "$1")"
}
typed() { xdotool type --delay 12 "$1"; }
keys() { xdotool key --delay 60 "$@"; sleep 0.3; }
# Picks a file in the file picker (QFileDialog): the pointer goes over the
# picker (no window manager: keys go to the window under the pointer), the
# full path goes into its file-name box, Return accepts.
pick_file() {
  local picker=""
  for _ in $(seq 1 50); do
    picker=$(xdotool search --onlyvisible --name "Seleccionar archivo" 2>/dev/null | head -1 || true)
    [ -n "$picker" ] && break
    sleep 0.1
  done
  [ -n "$picker" ] || fail "the file picker did not open"
  eval "$(xdotool getwindowgeometry --shell "$picker" | sed 's/^/P_/')"
  xdotool mousemove $((P_X + P_WIDTH / 2)) $((P_Y + P_HEIGHT / 2)); sleep 0.3
  typed "$1"; keys Return
  for _ in $(seq 1 50); do
    xdotool search --onlyvisible --name "Seleccionar archivo" >/dev/null 2>&1 || break
    sleep 0.1
  done
  # The main window gets the keyboard back (nothing hands it back without a
  # window manager; shortcuts need an active window).
  xdotool mousemove $((X + WIDTH / 2)) $((Y + 100))
  xdotool windowfocus --sync "$window"; sleep 0.5
}
# Clicks the control whose whole accessible name matches the pattern $1.
press() { e2e_atspi 'atspi.click(atspi.find(app, re.compile(sys.argv[1])))' "$1"; sleep 0.4; }
sign_in() { e2e_atspi 'atspi.sign_in(app, "e2e", "e2e-secreto-1")'; }

# A few catalogs of another kind, so the list has more than one card.
e2e_new_catalog Herramientas "Llaves, destornilladores y medidores del taller" Referencia Notas >/dev/null
e2e_new_catalog "Biblioteca técnica" "Manuales y planos escaneados de las máquinas" Referencia Notas >/dev/null
e2e_new_catalog "Muestras de tejido" "Retales con su proveedor, gramaje y color" Referencia Notas >/dev/null

e2e_start_app "No hay sesión JWT válida"
eval "$(xdotool getwindowgeometry --shell "$window")"
echo "e2e: window $window at $X,$Y size ${WIDTH}x$HEIGHT"

# Sign in; the catalogs screen lists the three catalogs.
sign_in
wait_count "$log" "✅ Login exitoso para: e2e" 1 20
wait_count "$log" "catálogos=3, error=null" 1 20

# Ctrl+N: "Nuevo catálogo" with the focus in its name field; Tab to the next fields.
keys ctrl+n
sleep 0.8
typed "Inventario E2E"; keys Tab
typed "Piezas del almacén de pruebas"; keys Tab
typed "Nombre, Precio, Categoria"; keys Return
wait_count "$artifacts/server.log" "POST /api/catalog 201" 4 20
wait_count "$log" "catálogos=4, error=null" 1 20
sleep 1
rest_pointer
e2e_shot catalogs.png

# 55 rows through the REST API; F5 brings them in.
catalog_id=$(e2e_rest "$api/api/catalog" | python3 -c '
import json, sys
ids = [c["id"] for c in json.load(sys.stdin)["catalogs"] if c["name"] == "Inventario E2E"]
assert len(ids) == 1, ids
print(ids[0])')
python3 -c '
import json
rows = [{"_id": "fila-%02d" % i,
         "Data": {"Nombre": "Pieza %02d" % i, "Precio": str(100 + i), "Categoria": "Cat " + "ABC"[i % 3]},
         "Files": {"Images": [], "Documents": [], "MultimediaFiles": [], "FileTitles": {}},
         "CreatedAt": "2026-01-01T00:00:00.000Z", "UpdatedAt": "2026-01-01T00:00:00.000Z"} for i in range(1, 56)]
print(json.dumps({"name": "Inventario E2E", "description": "Piezas del almacén de pruebas",
                  "headers": ["Nombre", "Precio", "Categoria"], "rows": rows}))' | e2e_put_catalog "$catalog_id"
keys F5
wait_count "$log" "Cambios del servidor aplicados: 1 catálogo(s), 55 fila(s)" 1 20
sleep 0.5

# Ctrl+F, the name, and the one card left opens the catalog.
keys ctrl+f
typed "Inventario"
sleep 0.8
press "Catálogo Inventario E2E.*"
sleep 1

# Ctrl+N: a new row (edit mode on); the first field has the focus.
keys ctrl+n
sleep 0.8
typed "Foto"; keys Tab; typed "10"; keys Tab; typed "Cat Z"
keys Tab space                     # from the last field to "Seleccionar archivo" of Imagen
pick_file "$work/files/foto-pieza.png"
keys shift+Tab                     # the picked picture's title
typed "Foto de la pieza"
keys Tab Tab Tab Tab space         # past Seleccionar, Más, URL: Documento's "Seleccionar archivo"
pick_file "$work/files/manual-pieza.pdf"
keys shift+Tab
typed "Manual de la pieza"
rest_pointer 1100 $((HEIGHT - 60))
e2e_shot row-editor.png
keys ctrl+s
wait_count "$artifacts/server.log" "POST /api/files/upload 200" 1 30
wait_count "$artifacts/server.log" "POST /api/files/presign-upload 200" 1 30
wait_count "$artifacts/server.log" "POST /api/catalog/$catalog_id/rows 200" 1 60
sleep 1

# Sort by Precio (ascending: Foto 10, Pieza 01 101 … Pieza 55 155), page 1,
# then page 2 through the page bar: its first row is Pieza 50.
press "Ordenar por Precio .*"
press "Página anterior"
rest_pointer $((WIDTH / 2)) 120
e2e_shot catalog-detail.png
press "Página siguiente"
sleep 0.5
e2e_shot detail-page-2.png

# Edit the first row of page 2 (Enter opens it), then delete the second one.
press "Fila [0-9]+: Nombre: Pieza 50, .*"
keys Return
sleep 0.8
keys ctrl+a
typed "Pieza 50 editada"
keys ctrl+s
wait_count "$artifacts/server.log" "POST /api/catalog/$catalog_id/rows 200" 2 30
sleep 0.5
press "Fila [0-9]+: Nombre: Pieza 51, .*"
keys Delete
sleep 0.8
e2e_shot delete-confirmation.png
keys space
wait_count "$artifacts/server.log" "POST /api/catalog/$catalog_id/rows 200" 3 30
sleep 0.5
e2e_shot after-delete.png

# Ctrl+Z brings the deleted row back on the server; Ctrl+Shift+Z deletes it again.
keys ctrl+z
wait_count "$artifacts/server.log" "POST /api/catalog/$catalog_id/rows 200" 4 30
e2e_rest "$api/api/catalog/$catalog_id" | python3 -c '
import json, sys
names = [r["Data"]["Nombre"] for r in json.load(sys.stdin)["data"]["rows"]]
assert len(names) == 56 and "Pieza 51" in names, names' || fail "undo did not bring the row back"
keys ctrl+shift+z
wait_count "$artifacts/server.log" "POST /api/catalog/$catalog_id/rows 200" 5 30
sleep 0.5

# What the server holds: 55 rows, the edit, the deletion, both file references.
check_server() {
  e2e_rest "$api/api/catalog/$catalog_id" | python3 -c '
import json, sys
c = json.load(sys.stdin)["data"]
rows = c["rows"]
names = sorted(r["Data"]["Nombre"] for r in rows)
assert len(rows) == 55, len(rows)
assert "Pieza 50 editada" in names and "Pieza 50" not in names, names
assert "Pieza 51" not in names, names
foto = [r for r in rows if r["Data"]["Nombre"] == "Foto"]
assert len(foto) == 1, foto
files = foto[0]["Files"]
image = files.get("Image") or (files.get("Images") or [None])[0]
document = files.get("Document") or (files.get("Documents") or [None])[0]
assert image and "/image/" in image and image.endswith(".png"), files
assert document and "/document/" in document and document.endswith(".pdf"), files
titles = files.get("FileTitles") or {}
assert titles.get(image) == "Foto de la pieza" and titles.get(document) == "Manual de la pieza", titles
print(image); print(document)'
}
check_server >"$work/refs.txt" || fail "the server does not hold the rows and files"
# Both objects are in the store, the document whole (21 MiB).
[ "$(find "$work/data" -name '*.png' -size -100k | wc -l)" -ge 1 ] || fail "no stored picture"
[ "$(find "$work/data" -name '*.pdf' -size 21M | wc -l)" -eq 1 ] || fail "no 21 MiB document stored"
grep -q "PUT /objects/.*/document/.*\.pdf 200" "$artifacts/server.log" || fail "the document did not go by presigned PUT"

# Back to the list, sign out, sign in again: the catalog and its 55 rows come back.
press "Volver"
sleep 0.8
press "Cerrar sesión"
wait_count "$log" "✅ Sesión cerrada correctamente" 1 20
sleep 1
before=$(wc -l <"$log")
sign_in
wait_count "$log" "✅ Login exitoso para: e2e" 2 20
# (The log since the sign-out goes to a file first: grep -q on a pipe would
# end it early, and pipefail would count that as a failure.)
for _ in $(seq 1 200); do
  tail -n +"$before" "$log" >"$work/since-sign-in.log"
  grep -qF "catálogos=4, error=null" "$work/since-sign-in.log" && break
  sleep 0.1
done
grep -qF "catálogos=4, error=null" "$work/since-sign-in.log" || fail "no catalogs after signing in again"
keys ctrl+f
typed "Inventario"
sleep 0.8
press "Catálogo Inventario E2E.*"
sleep 1
# The list holds no rows: the catalog's 55 are read when it opens.
tail -n +"$before" "$log" >"$work/since-sign-in.log"
grep -qF "Total de filas únicas procesadas: 55" "$work/since-sign-in.log" || fail "the app did not read the 55 rows again"
e2e_shot found-again.png
check_server >/dev/null || fail "the server lost rows after signing in again"

e2e_no_secrets "$log" "$artifacts/server.log"
echo "e2e: 1 passed, 0 failed"

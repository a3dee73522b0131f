#!/bin/bash
# End to end: a catalog's typed columns, filters, table and gallery, and a
# saved view that follows the user to another device. The real bundle under
# Xvfb against a real orquel-server.
#
# A catalog of books whose prices and dates are texts ("12,50", "31/12/2026"),
# two of them with a cover, is prepared through the REST API. On device A
# (its own home, data, settings and cache folders) the user signs in, makes
# "Precio" a number and "Fecha compra" a date from the cards (a column
# header's menu), filters the prices from 10 up, looks at the rows as a table
# and as a gallery, saves the table as the default view "Caros" and signs
# out. Device B, a second set of folders (an empty cache), signs in and the
# catalog opens on that view: the same filter, the table, the Spanish forms.
# e2e_catalog_views.py drives both (controls found by name on the
# accessibility bus, real clicks and keys) and checks the server; it
# photographs the table, the filter panel and the gallery into ARTIFACT_DIR.
# Usage: e2e_catalog_views.sh SERVER_BINARY BUNDLE_DIR ARTIFACT_DIR
set -euo pipefail
server_bin=$1; bundle_src=$2; artifacts=$3
here=$(cd "$(dirname "$0")" && pwd)
. "$here/preamble.sh"
e2e_require xvfb-run xdotool xwd xwdtopnm pnmtopng dbus-run-session gnome-keyring-daemon curl \
  /usr/libexec/at-spi-bus-launcher
e2e_require_python pyatspi
e2e_enter_display "$0" "$@"

e2e_scratch files
rm -f "$artifacts"/*.png "$artifacts"/*.log "$artifacts"/controls.txt
e2e_a11y_bus
export ORQUEL_APPCAST_URL="http://127.0.0.1:9/appcast.xml"
e2e_start_server

# Two covers, as picture files.
python3 - "$work/files" <<'EOS'
import os, struct, sys, zlib
def png(path, colour, w=240, h=320):
    r, g, b = colour
    raw = b"".join(b"\0" + b"".join(bytes((r, g + y // 8, b)) for x in range(w)) for y in range(h))
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))
png(os.path.join(sys.argv[1], "dune.png"), (192, 90, 43))
png(os.path.join(sys.argv[1], "rayuela.png"), (43, 108, 192))
EOS

# The catalog: prices and dates written the Spanish way, as text.
e2e_admin_token
rest() { curl -fsS -H "Authorization: Bearer $token" "$@"; }
catalog_id=$(rest -H 'Content-Type: application/json' \
  -d '{"name":"Biblioteca","description":"Libros de casa","headers":["Título","Precio","Fecha compra"]}' \
  "$api/api/catalog" | python3 -c 'import json, sys; d = json.load(sys.stdin); print(d.get("id") or d["data"]["id"])')
upload() {
  rest -F "file=@$work/files/$1" -F "fileType=image" -F "catalogId=$catalog_id" "$api/api/files/upload" |
    python3 -c 'import json, sys; print(json.load(sys.stdin)["url"])'
}
dune=$(upload dune.png)
rayuela=$(upload rayuela.png)
python3 - "$dune" "$rayuela" >"$work/catalog.json" <<'EOS'
import json, sys
covers = {"Dune": sys.argv[1], "Rayuela": sys.argv[2]}
books = (("Dune", "12,50", "31/12/2026"), ("Rayuela", "9", "05/01/2026"),
         ("Ficciones", "15,75", "20/03/2025"), ("Ubik", "7,25", "01/02/2026"))
def row(i, title, price, date):
    files = {"Images": [], "Documents": [], "MultimediaFiles": [], "FileTitles": {}}
    if title in covers:
        files["Images"].append(covers[title])
        files["FileTitles"][covers[title]] = "Portada de " + title
    return {"_id": "libro-%d" % i, "Data": {"Título": title, "Precio": price, "Fecha compra": date},
            "Files": files, "CreatedAt": "2026-01-0%dT00:00:00.000Z" % i,
            "UpdatedAt": "2026-01-0%dT00:00:00.000Z" % i}
print(json.dumps({"name": "Biblioteca", "description": "Libros de casa",
                  "headers": ["Título", "Precio", "Fecha compra"],
                  "rows": [row(i, *book) for i, book in enumerate(books, 1)]}))
EOS
rest -X PUT -H 'Content-Type: application/json' --data-binary @"$work/catalog.json" \
  "$api/api/catalog/$catalog_id" >/dev/null

# A device: its own copy of the bundle and its own folders (its own cache),
# its window at 0,0 in 1280 × 800. Prints the process id.
start_device() {
  local name=$1 dir="$work/device-$1"
  mkdir -p "$dir/home" "$dir/data" "$dir/config" "$dir/cache"
  cp -r "$bundle_src" "$dir/OrquelZovorore.app"
  mkdir -p "$dir/OrquelZovorore.app/Contents/Resources"
  printf 'API_BASE_URL=%s\n' "$api" >"$dir/OrquelZovorore.app/Contents/Resources/.env"
  local log="$artifacts/$2"
  : >"$log"
  HOME="$dir/home" XDG_DATA_HOME="$dir/data" XDG_CONFIG_HOME="$dir/config" XDG_CACHE_HOME="$dir/cache" \
    "$dir/OrquelZovorore.app/Contents/MacOS/OrquelZovorore" >>"$log" 2>&1 &
  local pid=$!
  for _ in $(seq 1 200); do grep -qF "No hay sesión JWT válida" "$log" && break; sleep 0.1; done
  sleep 1
  local window
  window=$(xdotool search --all --onlyvisible --pid "$pid" --name "Orquel" | head -1)
  [ -n "$window" ] || { echo "e2e: device $name shows no window" >&2; exit 1; }
  xdotool windowmove "$window" 0 0 windowsize "$window" 1280 800
  xdotool mousemove 640 100
  xdotool windowfocus --sync "$window"
  sleep 0.5
  echo "$pid"
}

# Device A types, filters, looks and saves the view; it signs out and quits.
app_a=$(start_device a app.log)
timeout 300 /usr/bin/python3 "$here/e2e_catalog_views.py" first "$api" "$artifacts" "$catalog_id" "$app_a"
kill "$app_a"
wait "$app_a" 2>/dev/null || true
app_a=""

# Device B: a second cache; the view comes with the catalog.
app_b=$(start_device b app-b.log)
timeout 200 /usr/bin/python3 "$here/e2e_catalog_views.py" second "$api" "$artifacts" "$catalog_id" "$app_b"

e2e_no_secrets "$artifacts"/app*.log "$artifacts/server.log"

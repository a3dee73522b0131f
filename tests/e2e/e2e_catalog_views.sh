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
. "$(dirname "$0")/preamble.sh"
e2e_begin "$0" "$@"
e2e_start_server

# Two covers, as picture files.
PYTHONPATH="$e2e_here" /usr/bin/python3 - "$work/files" <<'EOS'
import os, sys
import png_file
for name, (r, g, b) in (("dune.png", (192, 90, 43)), ("rayuela.png", (43, 108, 192))):
    png_file.write(os.path.join(sys.argv[1], name), 240, 320, lambda x, y: (r, g + y // 8, b))
EOS

# The catalog: prices and dates written the Spanish way, as text.
catalog_id=$(e2e_new_catalog Biblioteca "Libros de casa" Título Precio "Fecha compra")
dune=$(e2e_upload "$work/files/dune.png" image "$catalog_id")
rayuela=$(e2e_upload "$work/files/rayuela.png" image "$catalog_id")
python3 - "$dune" "$rayuela" <<'EOS' | e2e_put_catalog "$catalog_id"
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

# Device A types, filters, looks and saves the view; it signs out and quits.
app_a=$(e2e_start_device a "$api" app.log 0)
e2e_focus "$app_a"
timeout 300 /usr/bin/python3 "$e2e_here/e2e_catalog_views.py" first "$api" "$artifacts" "$catalog_id" "$app_a"
e2e_stop app_a

# Device B: a second cache; the view comes with the catalog.
app_b=$(e2e_start_device b "$api" app-b.log 0)
e2e_focus "$app_b"
timeout 200 /usr/bin/python3 "$e2e_here/e2e_catalog_views.py" second "$api" "$artifacts" "$catalog_id" "$app_b"

e2e_no_secrets "$artifacts"/app*.log "$artifacts/server.log"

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
. "$(dirname "$0")/preamble.sh"
e2e_require ppmhist
e2e_begin "$0" "$@"
mkdir -p "$work/home/Documents"
unset QTWEBENGINE_DISABLE_SANDBOX QTWEBENGINE_CHROMIUM_FLAGS
e2e_fake_xdg_open
e2e_bundle_and_server

PYTHONPATH="$e2e_here" /usr/bin/python3 - "$work/files/muestra.png" <<'EOS'
import sys
import png_file
png_file.write(sys.argv[1], 160, 120, lambda x, y: (40 + x, 90 + y, 160))
EOS

# The catalog: a row with the picture, a row with a YouTube link.
catalog_id=$(e2e_new_catalog Muestras "Muestras con sus fotos y vídeos" Referencia Nombre)
image_url=$(e2e_upload "$work/files/muestra.png" image "$catalog_id")
python3 - "$image_url" <<'EOS' | e2e_put_catalog "$catalog_id"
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

e2e_start_app "No hay sesión JWT válida"

timeout 240 /usr/bin/python3 "$e2e_here/e2e_pickers.py" "$api" "$artifacts" "$work" "$app_pid"

#!/bin/bash
# End to end: a catalog's files, its export and an import, with the real bundle
# under Xvfb against a real orquel-server. A catalog is prepared through the
# REST API with three rows carrying a picture, a PDF and a short MP4 video
# (uploaded by multipart). e2e_files.py signs in, opens the picture and the
# video from their chips and the PDF from the "Archivos" dialog in the
# in-window viewer (the opened picture and PDF are kept on disk; the video is
# kept too once the catalog is kept offline), exports the catalog to CSV and to
# Excel into a folder (both files read back), and imports an XLSX workbook as
# a new catalog through "Importar catálogo…" (checked on the server). The
# application is then started again, the server is stopped, and the PDF and
# the video come from the copies kept on disk, with the page's note saying so.
# Takes the screenshots of docs/screenshots (viewer-pdf, viewer-image).
# Usage: e2e_files.sh SERVER_BINARY BUNDLE_DIR ARTIFACT_DIR
set -euo pipefail
server_bin=$1; bundle_src=$2; artifacts=$3
. "$(dirname "$0")/preamble.sh"
e2e_require ffmpeg
e2e_require_python openpyxl
e2e_begin "$0" "$@"
export QTWEBENGINE_DISABLE_SANDBOX=1
e2e_bundle_and_server USE_S3=true S3_BUCKET_NAME=orquel-catalogo

PYTHONPATH="$e2e_here" /usr/bin/python3 - "$work/files" <<'EOS'
import math, os, sys
import openpyxl
import pdf_file
import png_file
from pdf_file import text
out = sys.argv[1]

def pdf(path):
    content = b"0.13 0.33 0.62 rg 56 742 483 44 re f\n1 1 1 rg\n" + text(72, 757, 20, "Plano de montaje · Soporte S-200")
    content += b"0 0 0 rg\n"
    y = 700
    for line in ("Referencia: S-200   Material: acero galvanizado", "Tornillos: 4 × M8 (incluidos)",
                 "1. Marcar los taladros con la plantilla.", "2. Taladrar con broca de 10 mm.",
                 "3. Fijar el soporte y apretar a 25 N·m."):
        content += text(72, y, 13, line)
        y -= 24
    # The front view: the bracket's outline with its brace, holes and measures.
    content += b"0.13 0.33 0.62 RG 2.5 w 90 455 m 90 585 l 112 585 l 112 477 l 240 477 l 240 455 l h S\n"
    content += b"112 545 m 200 477 l S 112 530 m 185 477 l S\n"
    for cx, cy in ((101, 565), (101, 515), (160, 466), (220, 466)):
        content += b"0.2 0.2 0.2 rg %d %d 6 6 re f\n" % (cx - 3, cy - 3)
    content += b"0.85 0.35 0.1 RG 1 w 90 440 m 240 440 l S 255 455 m 255 585 l S\n0 0 0 rg\n"
    content += text(150, 428, 10, "150") + text(262, 516, 10, "130")
    content += text(320, 560, 11, "Vista frontal (cotas en mm)") + text(320, 540, 11, "Carga máxima: 40 kg")
    pdf_file.write(path, content)

def png(path):
    # A wall bracket on a wall: a steel L with a brace and four screw holes,
    # its soft shadow, edges smoothed by coverage.
    w, h = 640, 400
    def box(px, py, x0, y0, x1, y1, r):
        cx, cy = (x0 + x1) / 2, (y0 + y1) / 2
        qx, qy = abs(px - cx) - (x1 - x0) / 2 + r, abs(py - cy) - (y1 - y0) / 2 + r
        return math.hypot(max(qx, 0), max(qy, 0)) + min(max(qx, qy), 0) - r
    def segment(px, py, ax, ay, bx, by, half):
        dx, dy = bx - ax, by - ay
        t = max(0, min(1, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
        return math.hypot(px - ax - t * dx, py - ay - t * dy) - half
    def bracket(px, py):
        return min(box(px, py, 200, 60, 250, 340, 6), box(px, py, 200, 290, 470, 340, 6),
                   segment(px, py, 240, 130, 400, 300, 11))
    holes = ((225, 110), (225, 230), (330, 315), (430, 315))
    def pixel(x, y):
        r, g, b = 236 - y * 30 // h, 231 - y * 34 // h, 222 - y * 36 // h
        if 170 < x < 520 and 40 < y < 380:
            shade = bracket(x - 14, y - 16)
            if shade < 14:
                k = 0.28 * min(1, (14 - shade) / 14)
                r, g, b = r * (1 - k), g * (1 - k), b * (1 - k)
            d = bracket(x, y)
            if d < 1:
                a = min(1, 1 - d) if d > 0 else 1
                tone = 150 + 70 * (1 - abs((x + y) % 120 - 60) / 60) * 0.5 - y * 0.12
                for hx, hy in holes:
                    hd = math.hypot(x - hx, y - hy) - 7
                    if hd < 1:
                        tone = tone * (0.35 + 0.65 * max(0, min(1, hd)))
                sr, sg, sb = tone * 0.86, tone * 0.92, tone
                r, g, b = r + (sr - r) * a, g + (sg - g) * a, b + (sb - b) * a
        return r, g, b
    png_file.write(path, w, h, pixel)

pdf(os.path.join(out, "plano-s200.pdf"))
png(os.path.join(out, "foto-soporte.png"))
book = openpyxl.Workbook()
sheet = book.active
sheet.title = "Proveedores"
for line in (("Proveedor", "Ciudad", "Teléfono"), ("Aceros del Norte", "Bilbao", "944 000 111"),
             ("Tornillería Ruiz", "Zaragoza", "976 222 333"), ("Pinturas Sol, S.A.", "Sevilla", "954 444 555")):
    sheet.append(line)
book.save(os.path.join(out, "Proveedores 2026.xlsx"))
EOS
ffmpeg -loglevel error -f lavfi -i testsrc=duration=2:size=320x240:rate=25 -c:v libx264 -pix_fmt yuv420p \
  -movflags +faststart "$work/files/montaje.mp4"

# The catalog, its files uploaded by multipart, and three rows holding them.
catalog_id=$(e2e_new_catalog "Fichas técnicas" "Soportes y herrajes con sus planos" Referencia Descripción Precio)
image_url=$(e2e_upload "$work/files/foto-soporte.png" image "$catalog_id")
pdf_url=$(e2e_upload "$work/files/plano-s200.pdf" document "$catalog_id")
video_url=$(e2e_upload "$work/files/montaje.mp4" multimedia "$catalog_id")
python3 - "$image_url" "$pdf_url" "$video_url" <<'EOS' | e2e_put_catalog "$catalog_id"
import json, sys
image, document, video = sys.argv[1:]
def row(i, data, kind=None, url=None, title=None):
    files = {"Images": [], "Documents": [], "MultimediaFiles": [], "FileTitles": {}}
    if kind:
        files[kind].append(url)
        files["FileTitles"][url] = title
    return {"_id": "fila-%d" % i, "Data": data, "Files": files,
            "CreatedAt": "2026-01-0%dT00:00:00.000Z" % i, "UpdatedAt": "2026-01-0%dT00:00:00.000Z" % i}
rows = [row(1, {"Referencia": "S-100", "Descripción": "Soporte de pared", "Precio": "12.50"},
            "Images", image, "Foto del soporte"),
        row(2, {"Referencia": "S-200", "Descripción": "Soporte doble, \"reforzado\"", "Precio": "18,90"},
            "Documents", document, "Plano de montaje"),
        row(3, {"Referencia": "H-7", "Descripción": "Herraje en ángulo", "Precio": "4"},
            "MultimediaFiles", video, "Vídeo de montaje")]
print(json.dumps({"name": "Fichas técnicas", "description": "Soportes y herrajes con sus planos",
                  "headers": ["Referencia", "Descripción", "Precio"], "rows": rows}))
EOS

driver() { timeout 150 /usr/bin/python3 "$e2e_here/e2e_files.py" "$@" "$api" "$artifacts" "$work" "$catalog_id"; }

e2e_start_app "No hay sesión JWT válida"
driver online

# A new start of the application (nothing held in memory), signed in again
# from the stored session; e2e_files.py stops the server once the catalog is
# open, then opens the PDF again.
e2e_stop app_pid
e2e_start_app "✅ Sesión JWT restaurada para: e2e@orquel.local"
driver offline "$server_pid"
server_pid=""

e2e_no_secrets "$log" "$artifacts/server.log"

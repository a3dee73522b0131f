#!/usr/bin/python3
"""Drives the file viewer, the export and the import of the real bundle.

Controls are found by their accessible names on the accessibility bus and
worked with real input (atspi.py); results are checked in the files written
and on the server.

Usage: e2e_files.py online API_URL ARTIFACT_DIR WORK_DIR CATALOG_ID
       e2e_files.py offline SERVER_PID API_URL ARTIFACT_DIR WORK_DIR CATALOG_ID
"online" signs in, opens the three files, keeps the catalog offline, exports
and imports; "offline" (a new start of the application, signed in from the
stored session) stops the server and opens the PDF and plays the video again
from the copies kept on disk.
Prints "N passed, 0 failed" and exits non-zero on the first failure."""
import csv
import glob
import hashlib
import io
import json
import os
import re
import signal
import sys
import time

import openpyxl

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from atspi import (BUTTON, ENTRY_ROLES, Failure, app_log, application, back, call, find, find_all,  # noqa: E402
                   login, open_catalog, open_chip, press, rest_pointer, run, server_down, setup, shot,
                   sign_in, step, type_into_new_window, wait_log, wait_until, windows, xdo)

PHASE = sys.argv[1]
if PHASE == "offline":
    SERVER_PID = int(sys.argv[2])
    API, ARTIFACTS, WORK, CATALOG_ID = sys.argv[3:7]
else:
    API, ARTIFACTS, WORK, CATALOG_ID = sys.argv[2:6]
CATALOG = "Catálogo Fichas técnicas: Soportes y herrajes con sus planos"
HEADERS = ["Referencia", "Descripción", "Precio"]
ROWS = [["S-100", "Soporte de pared", "12.50"],
        ["S-200", "Soporte doble, \"reforzado\"", "18,90"],
        ["H-7", "Herraje en ángulo", "4"]]
IMPORTED = {"name": "Proveedores 2026", "headers": ["Proveedor", "Ciudad", "Teléfono"],
            "rows": [["Aceros del Norte", "Bilbao", "944 000 111"],
                     ["Tornillería Ruiz", "Zaragoza", "976 222 333"],
                     ["Pinturas Sol, S.A.", "Sevilla", "954 444 555"]]}
setup(ARTIFACTS, API)


# --- the copies kept for use without a link ------------------------------------------

def kept():
    """The kept copies' index ({key: entry}) of the signed-in user."""
    found = glob.glob(os.path.join(WORK, "home", ".cache", "*", "*", "files", "*", "index.json"))
    if len(found) != 1:
        return {}
    with open(found[0], encoding="utf-8") as f:
        return {e["key"]: e for e in json.load(f)["entries"]}


def sha256_of(name):
    with open(os.path.join(WORK, "files", name), "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def kept_kinds():
    return sorted(key.split("/")[-2] for key in kept())


def check_kept(kind, name):
    entries = [e for key, e in kept().items() if key.split("/")[-2] == kind]
    if len(entries) != 1 or entries[0]["sha256"] != sha256_of(name):
        raise Failure("the kept copy of %s is not its bytes: %r" % (name, entries))


# --- the flow -----------------------------------------------------------------------

def view_picture(app, screenshot):
    open_chip(app, 1)
    find(app, "Imagen: Foto del soporte", timeout=20)
    wait_log("📂 Visor de archivos: Foto del soporte (tipo: image)")
    time.sleep(0.6)
    rest_pointer()
    shot(screenshot)


def zoom_percent(app):
    label = find(app, re.compile(r"\d+ %"))
    return int(label.name.split()[0])


def view_pdf_from_dialog(app):
    press(app, "Archivos", BUTTON)
    press(app, re.compile(r"Fila 2: .*, 1 archivo"))
    press(app, "Plano de montaje (Documento)")
    find(app, "Documento PDF: Plano de montaje", timeout=20)
    find(app, "Página 1 de 1")
    if find_all(app, "Sin conexión: copia guardada"):
        raise Failure("the PDF fetched from the server is said to be the kept copy")
    # Two steps out from the page's width: the whole sheet's upper half, its drawing included.
    fitted = zoom_percent(app)
    press(app, "Alejar", BUTTON)
    press(app, "Alejar", BUTTON)
    wait_until("the PDF zoomed out", lambda: abs(zoom_percent(app) - fitted / 1.5625) <= 1)
    time.sleep(0.8)
    rest_pointer()
    shot("viewer-pdf.png")


def play_video(app, note):
    """Opens the video from its chip, waits for `note` (the clock before it
    plays, or where it comes from) and plays it: the clock moves on."""
    open_chip(app, 3)
    find(app, "Video: Vídeo de montaje", timeout=30)
    find(app, note)
    press(app, "Reproducir", BUTTON)
    find(app, re.compile(r"0:0[12] / 0:02"), timeout=15)


# The export menu's entries by their place; the open menu holds the keyboard.
EXPORT_PLACES = {"CSV": 1, "Excel": 2}


def export(app, format_name):
    done = app_log().count("✅ Catálogo exportado a %s: " % format_name)
    press(app, "Exportar", BUTTON)
    time.sleep(0.5)
    before = windows()
    xdo("key", "--delay", 80, *(["Down"] * EXPORT_PLACES[format_name]), "Return")
    # The save panel proposes the catalog's name; the file is named here.
    name = "fichas." + ("xlsx" if format_name == "Excel" else "csv")
    type_into_new_window(before, os.path.join(WORK, "exports", name), "the save panel", replace=True)
    wait_log("✅ Catálogo exportado a %s: " % format_name, done + 1)
    path = re.findall(r"✅ Catálogo exportado a %s: (.*)" % format_name, app_log())[-1].strip()
    if os.path.dirname(path) != os.path.join(WORK, "exports") or not os.path.isfile(path):
        raise Failure("no exported file at %r" % path)
    find(app, "Catálogo exportado a %s correctamente" % format_name.upper(), prefix=True)
    # The note stays until closed.
    press(app, "Cerrar", BUTTON, last=True)
    return path


def export_both(app):
    csv_path = export(app, "CSV")
    if os.path.basename(csv_path) != "fichas.csv":
        raise Failure("unexpected CSV name %r" % csv_path)
    with open(csv_path, "rb") as f:
        data = f.read()
    # The catalog's columns, then "Archivos": each row's files, one a line.
    rows = list(csv.reader(io.StringIO(data.decode("utf-8"), newline="")))
    if [r[:3] for r in rows] != [HEADERS] + ROWS or rows[0][3] != "Archivos":
        raise Failure("CSV rows %r, expected %r with the files" % (rows, [HEADERS] + ROWS))
    if not any("https://" in r[3] for r in rows[1:]):
        raise Failure("no row's files in the CSV: %r" % rows)
    step("exports the catalog to CSV (%s, %d bytes, the files' addresses in \"Archivos\")"
         % (os.path.basename(csv_path), len(data)))

    xlsx_path = export(app, "Excel")
    if not xlsx_path.endswith(".xlsx"):
        raise Failure("unexpected workbook name %r" % xlsx_path)
    sheet = openpyxl.load_workbook(xlsx_path, read_only=True).active
    cells = [["" if v is None else str(v) for v in row] for row in sheet.iter_rows(values_only=True)]
    if [row[:3] for row in cells] != [HEADERS] + ROWS or cells[0][3:] != ["Archivos"]:
        raise Failure("workbook holds %r" % cells)
    step("exports the catalog to Excel (%s read back: header and %d rows)"
         % (os.path.basename(xlsx_path), len(cells) - 1))


def import_workbook(app, token):
    back(app)
    before = windows()
    press(app, "Importar catálogo…", BUTTON)
    type_into_new_window(before, os.path.join(WORK, "files", "Proveedores 2026.xlsx"), "the file picker")
    name = find(app, "Nombre del catálogo", ENTRY_ROLES, timeout=20)
    wait_until("the suggested name", lambda: name.queryText().getText(0, -1) == IMPORTED["name"])
    press(app, "Importar 3 filas", BUTTON, timeout=20)

    def on_server():
        for c in call("GET", "/api/catalog", token=token)["catalogs"]:
            if c["name"] == IMPORTED["name"]:
                return call("GET", "/api/catalog/" + c["id"], token=token)["data"]
        return None
    catalog = wait_until("the imported catalog on the server", on_server)
    rows = [[r["Data"].get(h, "") for h in IMPORTED["headers"]] for r in catalog["rows"]]
    if catalog["headers"] != IMPORTED["headers"] or rows != IMPORTED["rows"]:
        raise Failure("the server holds %r / %r" % (catalog["headers"], rows))
    find(app, "Catálogo " + IMPORTED["name"], prefix=True, timeout=20)
    step("imports %s as a new catalog with its 3 rows (on the server and in the list)" % IMPORTED["name"])


def online():
    app = application()
    sign_in(app, "e2e", "e2e-secreto-1", wait=True)
    token = login("e2e", "e2e-secreto-1")
    open_catalog(app, CATALOG, 3)
    step("signs in and opens the catalog")
    view_picture(app, "viewer-image.png")
    back(app)
    step("opens the picture from its chip")
    view_pdf_from_dialog(app)
    back(app)
    step("opens the PDF from the files dialog")
    play_video(app, "0:00 / 0:02")
    shot("viewer-video.png")
    back(app)
    step("opens the video from its chip and plays it")
    # The picture and the PDF, once opened, are kept on disk; the video
    # (played from its address) is not until the catalog is kept offline.
    wait_until("the opened files kept", lambda: kept_kinds() == ["document", "image"])
    check_kept("document", "plano-s200.pdf")
    check_kept("image", "foto-soporte.png")
    press(app, "Mantener sin conexión", BUTTON)
    wait_log("✅ Archivos disponibles sin conexión: 3 de 3", timeout=30)
    wait_until("the video kept", lambda: kept_kinds() == ["document", "image", "multimedia"])
    check_kept("multimedia", "montaje.mp4")
    step("keeps the opened files, and the video once the catalog is kept offline")
    export_both(app)
    import_workbook(app, token)


def offline():
    app = application()
    open_catalog(app, CATALOG, 3)
    step("signs in again from the stored session and opens the catalog")
    os.kill(SERVER_PID, signal.SIGTERM)
    wait_until("the server stopped", server_down)
    seen = app_log().count("📴 Sin conexión: usando la copia guardada de object:")
    open_chip(app, 2)
    find(app, "Documento PDF: Plano de montaje", timeout=30)
    find(app, "Página 1 de 1")
    wait_log("📴 Sin conexión: usando la copia guardada de object:", seen + 1)
    kept = re.findall(r"📴 Sin conexión: usando la copia guardada de (.*)", app_log())[-1].strip()
    if not re.fullmatch(r"object:users/[^/]+/catalogs/%s/document/[^/]+\.pdf" % re.escape(CATALOG_ID), kept):
        raise Failure("the copy used was %r" % kept)
    # The page says where the document comes from.
    find(app, "Sin conexión: copia guardada")
    time.sleep(0.6)
    rest_pointer()
    shot("viewer-pdf-offline.png")
    step("opens the PDF without the server, from the kept copy, with its note")
    back(app)
    play_video(app, "Sin conexión: copia guardada")
    step("plays the video without the server, from the kept copy, with its note")


if __name__ == "__main__":
    run(online if PHASE == "online" else offline, PHASE)

#!/usr/bin/python3
"""A keyboard-only user's path through the real bundle: no pointer event at
all (the pointer is never moved and never clicks). Keys go to the window that
has the input focus (xdotool windowfocus, no window manager); the accessibility
bus is only read: which control has the focus, what a screen shows.

The path: sign in, create a catalog, open it, add a row (with a document by
its address), edit it, delete it, undo the delete, open its document in the
viewer from the chip in its card and from "Archivos", preview an import,
export the catalog to CSV, sign out. On the way the catalogs list, a
catalog's page, the row editor, the viewer and the import preview are
photographed at 1024 x 700 and 1920 x 1080 (docs/screenshots).

Usage: e2e_keyboard.py API_URL ARTIFACT_DIR WORK_DIR DOCUMENT_URL
Prints "N passed, 0 failed" and exits non-zero on the first failure."""
import csv
import os
import re
import sys
import time

import pyatspi

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import atspi  # noqa: E402
from atspi import (ENTRY_ROLES, Failure, app_log, application, call, find, find_all, login, main_window,  # noqa: E402
                   new_window, on_fresh, run, setup, shot, showing, step, use, wait_log, wait_until, walk,
                   windows, xdo)

API, ARTIFACTS, WORK, DOCUMENT_URL = sys.argv[1:5]
USER, PASSWORD = "e2e", "e2e-secreto-1"
BUTTON = {pyatspi.ROLE_PUSH_BUTTON}
ROW = {pyatspi.ROLE_LIST_ITEM}
SIZES = [(1024, 700), (1920, 1080)]
WORKING_SIZE = (1280, 800)
setup(ARTIFACTS, API)


# --- keys only --------------------------------------------------------------------

def key(*keys):
    xdo("key", "--delay", 60, *keys)
    time.sleep(0.35)


def typed(text):
    xdo("type", "--delay", 15, text)
    time.sleep(0.3)


def focused(app):
    """The control with the keyboard focus: the innermost focused node (a
    field's frame reads as focused too while its editor has the focus)."""
    controls, items = [], []
    for node in walk(app):
        try:
            if showing(node) and node.getState().contains(pyatspi.STATE_FOCUSED):
                (items if node.getRole() in ROW else controls).append(node)
        except Exception:
            continue
    # A list's current row keeps reading as focused after the focus left the list.
    return controls[-1] if controls else (items[-1] if items else None)


def focus_name(app):
    """The focused control's name; read again when the control was replaced
    before its name was read (a row's card built anew after a change)."""
    def read():
        node = focused(app)
        return use(node, lambda n: n.name or "") if node is not None else ""
    return on_fresh("the focused control", read)


def tab_to(app, name, prefix=False, backwards=False, presses=60, nth=1):
    """Tab (or Shift+Tab) until the control called `name` has the focus; the
    `nth` time it is reached when several carry the name."""
    seen = 0
    for _ in range(presses):
        label = focus_name(app)
        if (name(label) if callable(name) else label.startswith(name) if prefix else label == name):
            seen += 1
            if seen == nth:
                return
        key("shift+Tab" if backwards else "Tab")
    shot("failure.png")
    raise Failure('Tab never reached "%s" (the focus is on "%s")' % (getattr(name, "__name__", name), focus_name(app)))


def focus_window(window):
    xdo("windowfocus", "--sync", window)
    time.sleep(0.5)


def size_window(width, height):
    xdo("windowsize", "--sync", main_window(), width, height)
    time.sleep(1.0)


def photograph(name):
    """The screen at each size of the docs, then back to the working size."""
    for width, height in SIZES:
        size_window(width, height)
        xdo("windowmove", main_window(), 0, 0)
        time.sleep(0.6)
        path = os.path.join(ARTIFACTS, "%s-%dx%d.png" % (name, width, height))
        shot(os.path.basename(path))
        crop = "pnmcut -left 0 -top 0 -width %d -height %d" % (width, height)
        os.system("pngtopnm '%s' | %s | pnmtopng > '%s.tmp' && mv '%s.tmp' '%s'" % (path, crop, path, path, path))
    size_window(*WORKING_SIZE)
    focus_window(main_window())


def type_into_window(before, text, what):
    """A file picker or save panel opened by a key: it gets the focus, the
    path is typed, Return accepts; the main window gets the focus back."""
    window = new_window(before, what)
    focus_window(window)
    key("ctrl+a")
    typed(text)
    key("Return")
    wait_until(what + " closed", lambda: window not in windows())
    focus_window(main_window())


# --- the path ---------------------------------------------------------------------

def sign_in(app):
    find(app, "Email o nombre de usuario", ENTRY_ROLES)
    wait_until("the focus in the user field", lambda: focus_name(app) == "Email o nombre de usuario")
    typed(USER)
    key("Tab")
    wait_until("the focus in the password field", lambda: focus_name(app) == "Contraseña")
    typed(PASSWORD)
    key("Return")
    find(app, "Cerrar sesión", timeout=20)
    step("signs in with the keyboard (the user field has the focus; Tab, Return)")


def create_catalog(app):
    key("ctrl+n")
    find(app, "Nuevo catálogo")
    wait_until("the focus on the name", lambda: focus_name(app) == "Nombre")
    typed("Herbario")
    key("Tab")
    typed("Plantas del monte")
    key("Tab")
    wait_until("the focus on the columns", lambda: focus_name(app) == "Columnas separadas por comas")
    typed("Planta, Lugar")
    key("Return")
    find(app, "Catálogo Herbario: Plantas del monte", BUTTON, timeout=20)
    step("creates a catalog with Ctrl+N, Tab between the fields and Return in the last one")
    photograph("catalogs")


def open_catalog(app):
    tab_to(app, "Catálogo Herbario: Plantas del monte")
    key("Return")
    find(app, "Añadir fila", BUTTON, timeout=20)
    find(app, "No hay filas disponibles")
    step('opens it with Return on its card (the empty page offers "Añadir fila")')


def add_row(app):
    key("ctrl+n")
    wait_until("the focus on the first field", lambda: focus_name(app) == "Planta")
    typed("Romero")
    key("Return")
    wait_until("Return goes on to the next field", lambda: focus_name(app) == "Lugar")
    typed("Sierra")
    # A document by its address: the second "Agregar URL" is the documents'.
    tab_to(app, "Agregar URL", nth=2)
    key("Return")
    wait_until("the address dialog", lambda: focus_name(app) == "URL del archivo")
    typed(DOCUMENT_URL)
    key("Return")
    wait_until("the address dialog closed", lambda: not find_all(app, "URL del archivo", ENTRY_ROLES))
    photograph("row-editor")
    key("ctrl+s")
    find(app, re.compile(r"Fila 1: Planta: Romero, Lugar: Sierra\. 1 archivo"), ROW, timeout=20)
    step("adds a row: Return from field to field, a document by its address, Ctrl+S saves")
    photograph("catalog-detail")


def rows_list(app):
    """The rows' list, or one of its rows, has the focus."""
    tab_to(app, lambda label: label == "Filas del catálogo" or label.startswith("Fila "), presses=40)


def edit_row(app):
    rows_list(app)
    key("Home")
    key("Return")
    wait_until("the row editor on the first field", lambda: focus_name(app) == "Planta")
    key("ctrl+a")
    typed("Lavanda")
    key("Tab")
    key("ctrl+a")
    typed("Ribera")
    key("Return")  # from the last field: saves
    find(app, re.compile(r"Fila 1: Planta: Lavanda, Lugar: Ribera\. 1 archivo"), ROW, timeout=20)
    step("edits the row: Return on it opens the editor, Return in the last field saves")


def delete_and_undo(app):
    rows_list(app)
    key("Home")
    key("Delete")
    find(app, "Eliminar", BUTTON, timeout=10)
    tab_to(app, "Eliminar")
    # Ctrl+Z behind the confirmation changes nothing.
    key("ctrl+z")
    find(app, re.compile(r"Fila 1: Planta: Lavanda.*"), ROW)
    key("Return")
    find(app, "No hay filas disponibles", timeout=20)
    step("deletes the row: Delete asks, Return on \"Eliminar\" confirms (Ctrl+Z did nothing behind the question)")
    # The focus must not be in a text field for Ctrl+Z to undo a row change.
    key("ctrl+z")
    find(app, re.compile(r"Fila 1: Planta: Lavanda, Lugar: Ribera\. 1 archivo"), ROW, timeout=20)
    step("Ctrl+Z brings the row back")


def open_chip(app):
    """The card's parts: Right goes from the card to its buttons and on to
    the document's chip; Return on the chip opens the document."""
    rows_list(app)
    key("Home")
    for _ in range(4):
        if focus_name(app) == "Documento PDF":
            break
        key("Right")
    wait_until("the focus on the row's document chip", lambda: focus_name(app) == "Documento PDF")
    shot("card-chip-focused.png")
    key("Return")
    find(app, "Página 1 de 1", timeout=30)
    step("opens the row's document from its chip in the card: Right to it, Return")
    key("Escape")
    find(app, "Añadir fila", BUTTON, timeout=10)


def open_file(app):
    tab_to(app, "Archivos")
    key("Return")
    tab_to(app, "Fila 1: Lavanda, Ribera, 1 archivo")
    key("Return")
    find(app, "Documento PDF (Documento)", timeout=10)
    tab_to(app, "Documento PDF (Documento)")
    key("Return")
    find(app, "Página 1 de 1", timeout=30)
    step("opens the row's document from \"Archivos\" with Tab and Return: the PDF viewer")
    photograph("viewer")
    key("Escape")
    find(app, "Añadir fila", BUTTON, timeout=10)
    step("Escape leaves the viewer")


def export_csv(app):
    done = app_log().count("✅ Catálogo exportado a CSV: ")
    tab_to(app, "Exportar")
    before = windows()
    key("Return")
    time.sleep(0.5)
    key("Down", "Return")
    # The save panel proposes the catalog's name; the file is named here.
    type_into_window(before, os.path.join(WORK, "exports", "plantas.csv"), "the save panel")
    wait_log("✅ Catálogo exportado a CSV: ", done + 1)
    path = re.findall(r"✅ Catálogo exportado a CSV: (.*)", app_log())[-1].strip()
    with open(path, encoding="utf-8-sig", newline="") as f:
        rows = list(csv.reader(f))
    # The row's document is listed in the last column, "Archivos".
    if [r[:2] for r in rows] != [["Planta", "Lugar"], ["Lavanda", "Ribera"]] or rows[0][2:] != ["Archivos"] \
            or "://" not in rows[1][2]:
        raise Failure("the CSV holds %r" % rows)
    step("exports to CSV through the menu with Down and Return (%s)" % os.path.basename(path))


def import_preview(app):
    tab_to(app, "Importar filas…")
    before = windows()
    key("Return")
    type_into_window(before, os.path.join(WORK, "files", "plantas.csv"), "the file picker")
    find(app, re.compile(r"Importar \d+ filas?"), BUTTON, timeout=20)
    step("the import preview opens from the keyboard")
    photograph("import-preview")
    key("Escape")
    wait_until("the preview closed", lambda: not find_all(app, re.compile(r"Importar \d+ filas?"), BUTTON))
    step("Escape closes the import preview without importing")


def sign_out(app):
    key("Escape")  # back to the list
    find(app, "Nuevo", BUTTON, timeout=10)
    tab_to(app, "Cerrar sesión")
    key("Return")
    if find_all(app, "Cambios sin enviar"):
        tab_to(app, "Cerrar sesión", nth=1)
        key("Return")
    find(app, "Entrar", BUTTON, timeout=20)
    step("Escape goes back to the list; Return on \"Cerrar sesión\" signs out")


def main():
    app = application()
    # The application's window by its title (on a screen this size another
    # window can be the largest).
    atspi._main_window = wait_until("the window", lambda: xdo("search", "--onlyvisible", "--name",
                                                               "Orquel Catálogo").split())[0]
    focus_window(main_window())
    size_window(*WORKING_SIZE)
    focus_window(main_window())
    sign_in(app)
    create_catalog(app)
    open_catalog(app)
    add_row(app)
    edit_row(app)
    delete_and_undo(app)
    open_chip(app)
    open_file(app)
    import_preview(app)
    export_csv(app)
    token = login(USER, PASSWORD)
    catalogs = [c for c in call("GET", "/api/catalog", token=token)["catalogs"] if c["name"] == "Herbario"]
    if len(catalogs) != 1:
        raise Failure("the server holds %d catalogs called Herbario" % len(catalogs))
    rows = call("GET", "/api/catalog/" + catalogs[0]["id"], token=token)["data"]["rows"]
    if [r["Data"] for r in rows] != [{"Planta": "Lavanda", "Lugar": "Ribera"}]:
        raise Failure("the server holds %r" % [r["Data"] for r in rows])
    step("the server holds the catalog with the edited row, once")
    sign_out(app)


if __name__ == "__main__":
    run(main)

#!/usr/bin/python3
"""Drives a catalog's typed columns, filters, table, gallery and saved views on
two devices of one user, one after the other.

"first" (device A): signs in, makes "Precio" a number and "Fecha compra" a
date through a card header's menu, filters the prices from 10 up, shows the
rows as a table and as a gallery, saves the table as the default view
"Caros" and signs out. "second" (device B, an empty cache): signs in, and the
catalog opens on that view. The server is read through its REST API.

Controls are found by their accessible names on the accessibility bus and
worked with real input (atspi.py).

Usage: e2e_catalog_views.py first|second API_URL ARTIFACT_DIR CATALOG_ID PID
Prints "N passed, 0 failed" and exits non-zero on the first failure."""
import os
import re
import sys
import time

import pyatspi

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from atspi import (ENTRY_ROLES, Failure, application, call, click, combo_purpose, extents, fill, find,  # noqa: E402
                   find_all, gone, log_count, login, open_catalog, press, rest_pointer, run, setup, shot, sign_in, step,
                   wait_log, wait_until, xdo)

PHASE, API, ARTIFACTS, CATALOG_ID = sys.argv[1:5]
PID = int(sys.argv[5])
setup(ARTIFACTS, API)
BUTTON = {pyatspi.ROLE_PUSH_BUTTON}
CARD = {pyatspi.ROLE_LIST_ITEM}
CELL = {pyatspi.ROLE_TABLE_CELL}
CATALOG = "Catálogo Biblioteca"
MATCHES = "2 de 4 filas"


def server_catalog(token):
    return call("GET", "/api/catalog/" + CATALOG_ID, token=token)["data"]


def by_title(catalog):
    return {r["Data"]["Título"]: r["Data"] for r in catalog["rows"]}


def choose_in_combo(app, current, letter, wanted):
    """Opens the combo box showing `current` (on the bus a combo box is named
    by what it shows), picks its entry by the first letter typed (the open
    list holds the keyboard) and waits until it shows `wanted`."""
    click(find(app, current, {pyatspi.ROLE_COMBO_BOX}, last=True))
    time.sleep(0.5)
    xdo("key", "--delay", 80, letter, "Return")
    find(app, wanted, {pyatspi.ROLE_COMBO_BOX}, last=True, timeout=5)


def set_column_type(app, column, letter, type_label):
    """A card header's menu (a right click; its second entry, "Tipo de «column»…", by
    keys: the open menu holds the keyboard), the type, "Guardar"."""
    header = find(app, "Ordenar por %s (" % column, BUTTON, prefix=True)
    x, y, w, h = extents(header)
    xdo("mousemove", x + w // 2, y + h // 2, "click", 3)
    time.sleep(0.6)
    xdo("key", "--delay", 80, "Down", "Down", "Return")
    find(app, "Columna «%s»" % column, timeout=10)
    labels = combo_purpose(app, "Texto", last=True)[0]
    if labels != ["Tipo"]:
        raise Failure("the type's combo box is labelled by %r, not \"Tipo\"" % labels)
    choose_in_combo(app, "Texto", letter, type_label)
    press(app, "Guardar", BUTTON, last=True)
    gone(app, "Columna «%s»" % column)


def filter_button(app):
    return find(app, "Filtros", BUTTON, prefix=True)


def first():
    app = application(pid=PID)
    token = login("e2e", "e2e-secreto-1")
    sign_in(app, "e2e", "e2e-secreto-1", wait=True)
    find(app, CATALOG, prefix=True, timeout=30)
    open_catalog(app, CATALOG, 4, roles=None)
    find(app, "Fila 1: Título: Dune, Precio: 12,50, Fecha compra: 31/12/2026", CARD, prefix=True)
    step("signed in on device A; the catalog's prices and dates are texts")

    # Typed from the cards: a column header's menu.
    set_column_type(app, "Precio", "N", "Número")
    set_column_type(app, "Fecha compra", "F", "Fecha")
    find(app, "Fila 3: Título: Ficciones, Precio: 15,75, Fecha compra: 20/03/2025", CARD, prefix=True,
         timeout=10)

    def typed_on_server():
        catalog = server_catalog(token)
        rows = by_title(catalog)
        return (rows["Ficciones"]["Precio"] == "15.75" and rows["Dune"]["Precio"] == "12.50"
                and rows["Dune"]["Fecha compra"] == "2026-12-31" and catalog)
    catalog = wait_until("the typed values on the server", typed_on_server, 20)
    settings = catalog.get("columnTypes") or catalog.get("columnSettings") or {}
    if settings.get("Precio", {}).get("type") != "number" or settings.get("Fecha compra", {}).get("type") != "date":
        raise Failure("the server holds the column settings %r" % settings)
    step("\"Precio\" a number and \"Fecha compra\" a date from a card header's menu (its type's combo box "
         "labelled \"Tipo\" on the bus): stored canonical on the server (12.50, 15.75, 2026-12-31), shown the Spanish way")

    # Filtered: prices from 10 up.
    click(filter_button(app))
    # On the bus a combo box is named by what it shows: a screen reader says
    # what it is for from its label, or from its description where none
    # stands beside it.
    for shown, purpose in [("contiene", (["Título"], "")), ("(sin orden)", (["Ordenar por"], "")),
                           ("(nada más)", (["y luego por"], "")), ("(ninguna)", (["Vista"], "")),
                           ("ascendente", ([], "Ordenar por: sentido"))]:
        read = combo_purpose(app, shown)
        if read != purpose:
            raise Failure("the filters' combo box showing %r reads as %r, not %r" % (shown, read, purpose))
    fill(app, "Filtro de Precio: mínimo", "10")
    xdo("key", "Return")
    wait_until("the count of rows found", lambda: find_all(app, "Filtros, 1 activos, " + MATCHES, BUTTON), 10)
    find(app, "Fila 1: Título: Dune", CARD, prefix=True)
    find(app, "Fila 2: Título: Ficciones", CARD, prefix=True)
    if find_all(app, re.compile(r"Fila \d+: Título: (Rayuela|Ubik).*"), CARD) or find_all(app, "Fila 3:", CARD, prefix=True):
        raise Failure("a row below 10 is still shown")
    rest_pointer()
    shot("views-filter-panel.png")
    step("the filters' combo boxes are labelled on the bus (\"Título\", \"Ordenar por\", \"y luego por\", "
         "\"Vista\"; a sort direction by its description); the filter \"Precio from 10\" leaves 2 of 4 rows "
         "(photographed with its panel)")

    # The same rows as a table: cells read the Spanish way.
    press(app, "Tabla", prefix=False)
    find(app, "Precio, fila 1: 12,50", CELL, timeout=15)
    find(app, "Fecha compra, fila 2: 20/03/2025", CELL)
    rest_pointer()
    shot("views-table.png")
    step("as a table: the 2 rows found, cells named \"Precio, fila 1: 12,50\"")

    press(app, "Galería", prefix=False)
    find(app, "Fila 1: Dune", timeout=15)
    find(app, "Fila 2: Ficciones, sin imagen")
    time.sleep(1.5)  # the cover comes from the server
    rest_pointer()
    shot("views-gallery.png")
    step("as a gallery: Dune with its cover, Ficciones without one")

    # Saved as the default view, shown as a table.
    press(app, "Tabla", prefix=False)
    find(app, "Precio, fila 1: 12,50", CELL, timeout=15)
    fill(app, "Nombre de la vista", "Caros")
    press(app, "Vista predeterminada al abrir el catálogo", {pyatspi.ROLE_CHECK_BOX})
    press(app, "Guardar vista", BUTTON)

    def view_on_server():
        views = server_catalog(token).get("views") or []
        return [v for v in views if v.get("name") == "Caros" and v.get("default")]
    saved = wait_until("the view on the server", view_on_server, 20)[0]
    if saved.get("mode") != "table" or not saved.get("filters"):
        raise Failure("the view on the server is %r" % saved)
    step("the view \"Caros\" (table, the filter, default) saved with the catalog on the server")

    # Signed out: the next device starts from nothing of this one.
    press(app, "Volver", BUTTON)
    time.sleep(0.5)
    done = log_count("✅ Sesión cerrada correctamente") + 1
    press(app, "Cerrar sesión")
    wait_log("✅ Sesión cerrada correctamente", done, timeout=10)
    find(app, "Entrar", BUTTON)
    step("signed out on device A")


def second():
    app = application(pid=PID)
    sign_in(app, "e2e", "e2e-secreto-1")
    find(app, CATALOG, prefix=True, timeout=30)
    press(app, CATALOG, prefix=True)
    # The default view: the table, the filter, the typed values.
    find(app, "Precio, fila 2: 15,75", CELL, timeout=20)
    find(app, "Fecha compra, fila 1: 31/12/2026", CELL)
    if find_all(app, "Título, fila 3:", CELL, prefix=True):
        raise Failure("the view's filter did not come with it")
    wait_until("the filter counted", lambda: find_all(app, "Filtros, 1 activos, " + MATCHES, BUTTON), 10)
    click(filter_button(app))
    find(app, "Filtro de Precio: mínimo", ENTRY_ROLES, timeout=10)
    rest_pointer()
    shot("views-second-device.png")
    step("signed in on device B (a second cache): the catalog opens on the view \"Caros\" — a table of "
         "the 2 rows from 10 up, typed values the Spanish way")


if __name__ == "__main__":
    run(first if PHASE == "first" else second, PHASE)

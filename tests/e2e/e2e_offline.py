#!/usr/bin/python3
"""Drives edits made while the server does not answer, and checks that they
reach the server by themselves once it answers again.

Controls are found by their accessible names on the accessibility bus and
worked with real input (atspi.py); the server is read through its REST API.

Usage: e2e_offline.py PHASE API_URL ARTIFACT_DIR CATALOG_ID, PHASE one of
  online     signs in, opens the catalog and goes back to the list
  offline    (server killed) edits a row, adds one, creates a catalog, opens
             the catalog again: both changes there, marked as waiting
  replayed   (server back) the changes arrive by themselves, each once
  quit       goes back to the list and quits the application from its menu
  restarted  (a new start, server stopped) the cached catalogs open, not the
             sign-in screen; a row is edited
  arrived    (server back) that edit arrives by itself
Prints "PHASE: N passed, 0 failed" and exits non-zero on the first failure."""
import os
import re
import sys
import time

import pyatspi

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from atspi import (BUTTON, ENTRY_ROLES, ROW, Failure, application, back, call, edit_row, fill,  # noqa: E402
                   find, find_all, gone, log_count, login, open_catalog, press, rest_pointer, run, setup,
                   shot, sign_in, step, wait_until)

PHASE, API, ARTIFACTS, CATALOG_ID = sys.argv[1:5]
setup(ARTIFACTS, API)
CATALOG = "Catálogo Herramientas"
NEW_CATALOG = {"name": "Pedidos de enero", "description": "Pedidos pendientes del mes",
               "headers": ["Cliente", "Importe"]}
EDITED = ("T-01", "Martillo de carpintero")
ADDED = {"Referencia": "T-04", "Nombre": "Destornillador", "Precio": "7"}
EDITED_LATER = ("T-02", "Alicates de corte")
KEPT = "Guardado en este equipo; se enviará cuando el servidor responda"
# The status line under a screen's title while changes wait: its text is its
# name. The link stays up, so it says the server does not answer (a machine
# with no default route at all reports no link instead).
SILENT = r"(El servidor no responde|Sin conexión a internet)"
PENDING = re.compile(SILENT + r" · (\d+) cambios? pendientes? de enviar · " + re.escape(KEPT))
SERVER_SILENT = re.compile(SILENT + r"( · .*)?")
# The queue is probed with a backoff that grows to 60 s: that long, and the
# round of sending, at most.
ARRIVAL_LIMIT = 65


def row_name(number, reference, name, price):
    return "Fila %d: Referencia: %s, Nombre: %s, Precio: %s" % (number, reference, name, price)


def pending_count(app, timeout=20):
    line = find(app, PENDING, timeout=timeout)
    return int(PENDING.fullmatch(line.name).group(2))


def edit_kept(app, number, edited, price):
    """Edits the name of row `number` (`edited`: its reference and new name)
    while the server does not answer: the row shows it, waiting to be sent."""
    reference, name = edited
    edit_row(app, number, name)
    find(app, row_name(number, reference, name, price), ROW, timeout=20)
    if pending_count(app) < 1:
        raise Failure("the edit of row %d is not waiting to be sent" % number)


def server_catalogs(token):
    return call("GET", "/api/catalog", token=token)["catalogs"]


def server_rows(token):
    rows = call("GET", "/api/catalog/" + CATALOG_ID, token=token)["data"]["rows"]
    return [(r["Data"].get("Referencia"), r["Data"].get("Nombre"), r["Data"].get("Precio")) for r in rows]


def online():
    app = application()
    sign_in(app, "e2e", "e2e-secreto-1", wait=True)
    open_catalog(app, CATALOG, 3)
    back(app)
    find(app, CATALOG, prefix=True)
    step("signs in and opens the catalog while the server answers")


def offline():
    app = application()
    open_catalog(app, CATALOG, 3)
    edit_kept(app, 1, EDITED, "12")
    step("edits a row with the server killed: kept, marked as waiting")

    press(app, "Añadir fila", BUTTON)
    for field, value in ADDED.items():
        fill(app, field, value, last=True)
    press(app, "Añadir", BUTTON, last=True)
    gone(app, "Referencia", ENTRY_ROLES)
    find(app, row_name(4, ADDED["Referencia"], ADDED["Nombre"], ADDED["Precio"]), ROW, timeout=20)
    step("adds a row with the server killed")

    back(app)
    press(app, "Nuevo", BUTTON)
    fill(app, "Nombre", NEW_CATALOG["name"], last=True)
    fill(app, "Descripción", NEW_CATALOG["description"], last=True)
    fill(app, "Columnas separadas por comas", ", ".join(NEW_CATALOG["headers"]), last=True)
    press(app, "Crear", BUTTON, last=True)
    gone(app, "Columnas separadas por comas", ENTRY_ROLES)
    find(app, "Catálogo " + NEW_CATALOG["name"], prefix=True, timeout=20)
    find(app, SERVER_SILENT)
    step("creates a catalog with the server killed: it is in the list")

    # Closed and opened again: the changes come from this computer's cache.
    open_catalog(app, CATALOG, 3)
    find(app, row_name(1, EDITED[0], EDITED[1], "12"), ROW)
    find(app, row_name(4, ADDED["Referencia"], ADDED["Nombre"], ADDED["Precio"]), ROW)
    count = pending_count(app)
    find(app, "Reintentar ahora", BUTTON)
    time.sleep(0.5)
    rest_pointer()
    shot("offline-pending.png")
    step("the catalog opened again shows both changes, %d waiting to be sent" % count)


def changes_on_server(token):
    rows = server_rows(token)
    created = [c for c in server_catalogs(token) if c["name"] == NEW_CATALOG["name"]]
    added = [r for r in rows if r[0] == ADDED["Referencia"]]
    return (len(rows) == 4 and (EDITED[0], EDITED[1], "12") in rows and len(added) == 1 and
            added[0] == (ADDED["Referencia"], ADDED["Nombre"], ADDED["Precio"]) and len(created) == 1 and
            created[0]["headers"] == NEW_CATALOG["headers"] and (rows, created))


def replayed():
    app = application()
    started = time.time()
    token = login("e2e", "e2e-secreto-1")
    rows, created = wait_until("the changes on the server", lambda: changes_on_server(token), ARRIVAL_LIMIT)
    took = time.time() - started
    gone(app, PENDING)
    # Sent once: nothing more comes after the queue emptied.
    time.sleep(3)
    if not changes_on_server(token):
        raise Failure("the server changed after the queue was sent: %r" % (server_rows(token),))
    step("the server back on the same port: the changes arrive by themselves in %.0f s, once each "
         "(%d rows, catalog %s created)" % (took, len(rows), created[0]["name"]))


def quit_application():
    app = application()
    back(app)
    find(app, CATALOG, prefix=True)
    # The application menu's "Salir de Orquel Catálogo", through the menu's
    # accessible actions (its Ctrl+Q did nothing on this screen).
    menu = find(app, "Orquel Catálogo", {pyatspi.ROLE_MENU_ITEM})
    menu.queryAction().doAction(0)
    find(app, "Salir de Orquel Catálogo", {pyatspi.ROLE_MENU_ITEM}).queryAction().doAction(0)
    step("quits the application from its menu")


def restarted():
    app = application()
    find(app, CATALOG, prefix=True, timeout=30)
    find(app, "Catálogo " + NEW_CATALOG["name"], prefix=True)
    if find_all(app, "Entrar", BUTTON):
        raise Failure("the sign-in screen is shown")
    find(app, SERVER_SILENT)
    shot("offline-start.png")
    step("started with the server stopped: the cached catalogs open, not the sign-in screen")
    open_catalog(app, CATALOG, 3)
    edit_kept(app, 2, EDITED_LATER, "9")
    step("edits a row of the cached catalog: kept, marked as waiting")


def arrived():
    app = application()
    started = time.time()
    token = login("e2e", "e2e-secreto-1")

    def edited():
        rows = server_rows(token)
        return (EDITED_LATER[0], EDITED_LATER[1], "9") in rows and len(rows) == 4 and rows
    wait_until("the edit on the server", edited, ARRIVAL_LIMIT)
    took = time.time() - started
    gone(app, PENDING)
    if not changes_on_server(token):
        raise Failure("the earlier changes are not on the server any more: %r" % (server_rows(token),))
    if log_count("❌ Error procesando operación"):
        raise Failure("an operation failed while the queue was sent")
    step("the server started again: the edit arrives by itself in %.0f s" % took)


PHASES = {"online": online, "offline": offline, "replayed": replayed, "quit": quit_application,
          "restarted": restarted, "arrived": arrived}

if __name__ == "__main__":
    run(PHASES[PHASE], PHASE)

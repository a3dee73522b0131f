#!/usr/bin/python3
"""Drives two devices of one user side by side: a change on one appears on the
other by itself; both change the same field while one is cut off, and the
conflict is resolved through its dialog; a row's history restores an earlier
version.

Controls are found by their accessible names on the accessibility bus (each
device by its process) and worked with real input (atspi.py); the server is
read through its REST API.

Usage: e2e_two_devices.py API_URL ARTIFACT_DIR CATALOG_ID PID_A PID_B PROXY_PID
Device A reaches the server directly, device B through the proxy PROXY_PID
(SIGUSR1 cuts B's route, SIGUSR2 gives it back).
Prints "N passed, 0 failed" and exits non-zero on the first failure."""
import os
import re
import signal
import subprocess
import sys
import time

import pyatspi

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import atspi  # noqa: E402
from atspi import (BUTTON, ROW, Failure, application, call, click, extents, find, find_all, gone,  # noqa: E402
                   login, open_catalog, press, run, setup, sign_in, step, wait_until, xdo)

API, ARTIFACTS, CATALOG_ID = sys.argv[1:4]
PID_A, PID_B, PROXY_PID = (int(a) for a in sys.argv[4:7])
setup(ARTIFACTS, API)
CATALOG = "Catálogo Herramientas"
# The stream only says there is something new; the feed is read every 30 s
# where the stream is unavailable. How soon another device's change should show.
LIVE_GOAL = 1.0
POLL_MS = 30000


class Device:
    def __init__(self, name, pid, offset):
        self.name, self.pid, self.offset = name, pid, offset
        self.app = application(pid=pid)
        self.window = xdo("search", "--all", "--onlyvisible", "--pid", pid, "--name", "Orquel").split()[0]

    def use(self):
        """Without a window manager the keyboard goes to the window given the focus."""
        xdo("mousemove", self.offset + 640, 60)
        xdo("windowfocus", "--sync", self.window)
        time.sleep(0.3)

    def shot(self, name):
        subprocess.run("xwd -root -silent | xwdtopnm 2>/dev/null | pnmcut -left %d -top 0 -width 1280 -height 800 "
                       "| pnmtopng >'%s'" % (self.offset, os.path.join(ARTIFACTS, name)), shell=True, check=False)

    def rest_pointer(self):
        xdo("mousemove", self.offset + 1270, 790)
        time.sleep(0.5)


def row_name(number, name, reference=None, price=None, conflict=False):
    reference = reference or {1: "T-01", 2: "T-02", 3: "T-03"}[number]
    price = price or {1: "12", 2: "9", 3: "15"}[number]
    return "Fila %d%s: Referencia: %s, Nombre: %s, Precio: %s" % (
        number, ", en conflicto" if conflict else "", reference, name, price)


def edit_row(dev, number, name):
    dev.use()
    atspi.edit_row(dev.app, number, name)


def server_names(token):
    rows = call("GET", "/api/catalog/" + CATALOG_ID, token=token)["data"]["rows"]
    return {r["_id"]: r["Data"].get("Nombre") for r in rows}


def on_server(token, row_id, name, timeout=20):
    wait_until("%s = %r on the server" % (row_id, name), lambda: server_names(token).get(row_id) == name, timeout)


def shown_within(dev, name, limit):
    """Seconds until `dev` shows a row called `name`; a Failure after `limit`."""
    started = time.time()
    find(dev.app, name, ROW, timeout=limit)
    return time.time() - started


def flow():
    a = Device("A", PID_A, 0)
    b = Device("B", PID_B, 1280)
    token = login("e2e", "e2e-secreto-1")
    for dev in (a, b):
        dev.use()
        sign_in(dev.app, "e2e", "e2e-secreto-1")
        find(dev.app, CATALOG, prefix=True, timeout=30)
        dev.use()
        open_catalog(dev.app, CATALOG, 3)
    step("both devices signed in as the same user, each with its own folders, the catalog open")

    # Live: A's change comes to B by itself.
    edit_row(a, 1, "Martillo de carpintero")
    on_server(token, "fila-1", "Martillo de carpintero")
    # Within half the polling period, only the stream can have brought it; the
    # delay is reported against its goal, not judged (a busy machine is slower).
    took = shown_within(b, row_name(1, "Martillo de carpintero"), POLL_MS / 1000 / 2)
    step("a row edited on A appears on B by itself %.2f s after the server stored it (goal %.1f s)"
         % (took, LIVE_GOAL))

    # B cut off: both change the name of row 2.
    os.kill(PROXY_PID, signal.SIGUSR1)
    edit_row(b, 2, "Alicates de B")
    find(b.app, row_name(2, "Alicates de B"), ROW, timeout=20)
    find(b.app, re.compile(r".* · \d+ cambios? pendientes? de enviar · .*"), timeout=30)
    edit_row(a, 2, "Alicates de A")
    on_server(token, "fila-2", "Alicates de A")
    step("with B cut off, B and A change the same field of row 2 (A's reaches the server)")

    os.kill(PROXY_PID, signal.SIGUSR2)
    b.use()
    retry = find_all(b.app, "Reintentar ahora", BUTTON)
    if retry:
        click(retry[0])
    conflict_row = find(b.app, row_name(2, "Alicates de A", conflict=True), ROW, timeout=70)
    if server_names(token).get("fila-2") != "Alicates de A":
        raise Failure("B's change overwrote A's without a word")
    step("B's route back: its change meets A's, row 2 is marked in conflict on B")

    # Resolved on B through the row's menu (a right click; its first entry,
    # by keys: the open menu holds the keyboard): B's own value kept.
    x, y, w, h = extents(conflict_row)
    xdo("mousemove", x + w // 3, y + h // 2, "click", 3)
    time.sleep(0.6)
    xdo("key", "--delay", 80, "Down", "Return")
    find(b.app, "Resolver conflicto", prefix=False, timeout=10)
    find(b.app, "Campo Nombre")
    mine = find(b.app, "Tu versión: Alicates de B", {pyatspi.ROLE_RADIO_BUTTON})
    find(b.app, "Versión del servidor: Alicates de A", {pyatspi.ROLE_RADIO_BUTTON})
    click(mine)
    wait_until("B's value chosen", lambda: mine.getState().contains(pyatspi.STATE_CHECKED), 5)
    b.rest_pointer()
    b.shot("two-devices-conflict.png")
    press(b.app, "Guardar", BUTTON, last=True)
    gone(b.app, "Campo Nombre")
    find(b.app, row_name(2, "Alicates de B"), ROW, timeout=20)
    on_server(token, "fila-2", "Alicates de B")
    shown_within(a, row_name(2, "Alicates de B"), 15)
    step("the conflict resolved on B with B's value: on the server and on A")

    # History on A: row 1 back to its first version.
    a.use()
    click(find(a.app, "Fila 1:", ROW, prefix=True))
    xdo("key", "ctrl+h")
    find(a.app, "Historial de la fila", timeout=15)
    find(a.app, re.compile(r"Versión del .* por .*, actual\. Cambió: Nombre"), timeout=15)
    restore = find(a.app, "Restaurar la versión del", BUTTON, prefix=True, last=True)
    a.rest_pointer()
    a.shot("two-devices-history.png")
    click(restore)
    gone(a.app, "Historial de la fila")
    find(a.app, row_name(1, "Martillo"), ROW, timeout=20)
    on_server(token, "fila-1", "Martillo")
    shown_within(b, row_name(1, "Martillo"), 15)
    step("the history of row 1 on A restores its first version: on the server and on B")


if __name__ == "__main__":
    run(flow)

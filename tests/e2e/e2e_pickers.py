#!/usr/bin/python3
"""Opens every file picker of the real bundle under Xvfb with no window
manager and checks that it draws; opens a row's YouTube link where the web
engine cannot start and checks the message and that the application runs on.

Controls are found by their accessible names on the accessibility bus and
worked with real input (atspi.py). A picker's windows (the dialog, and the
completion list shown once the start of a folder is typed) are read from the
screen with xwd and each measured with ppmhist: a picker drawn as a black
rectangle fails.

Usage: e2e_pickers.py API_URL ARTIFACT_DIR WORK_DIR APP_PID
Prints "N passed, 0 failed" and exits non-zero on the first failure."""
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from atspi import (BUTTON, ENTRY_ROLES, ROW, Failure, application, back, find, find_all,  # noqa: E402
                   focus_main, geometry, gone, new_window, open_chip, point_at, press, run, setup, sign_in,
                   step, wait_until, windows, xdo)

API, ARTIFACTS, WORK, APP_PID = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
setup(ARTIFACTS, API)
CATALOG = "Catálogo Muestras"
# A window drawn by the application has next to no pure black; one that was
# never drawn is all black.
BLACK_LIMIT = 0.05
YOUTUBE_MESSAGE = "Visualización no disponible para este tipo de archivo"


def read_ppm(path):
    """(width, height, RGB bytes) of a binary PPM with 8-bit samples (xwdtopnm's)."""
    with open(path, "rb") as f:
        data = f.read()
    fields, at = [], 0
    while len(fields) < 4:
        while data[at:at + 1].isspace():
            at += 1
        if data[at:at + 1] == b"#":
            at = data.index(b"\n", at)
            continue
        end = at
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[at:end])
        at = end
    if fields[0] != b"P6" or int(fields[3]) != 255:
        raise Failure("unexpected screen image %r" % fields)
    return int(fields[1]), int(fields[2]), data[at + 1:]


def black_fraction(screen, window):
    """The share of pure black pixels of `window`'s rectangle in the screen
    image `screen` (a PPM file), counted by ppmhist."""
    width, height, pixels = read_ppm(screen)
    x, y, w, h = geometry(window)
    x, y = max(x, 0), max(y, 0)
    w, h = min(w, width - x), min(h, height - y)
    part = b"".join(pixels[3 * (width * row + x):3 * (width * row + x + w)] for row in range(y, y + h))
    hist = subprocess.run(["ppmhist", "-noheader"], input=b"P6\n%d %d\n255\n" % (w, h) + part, check=True,
                          capture_output=True).stdout.decode()
    total = black = 0
    for line in hist.splitlines():
        fields = line.split()
        if len(fields) < 5:
            continue
        count = int(fields[4])
        total += count
        if fields[0:3] == ["0", "0", "0"]:
            black = count
    return black / total if total else 1.0


class Ended(Exception):
    pass


def alive():
    try:
        os.kill(APP_PID, 0)
        return True
    except ProcessLookupError:
        return False


def picker(app, what, shot_name, open_it, replace=False):
    """Opens a picker with `open_it`, shows its completion list, checks that
    the picker's windows are drawn, and closes it with Escape (`replace`:
    a save panel, whose suggested name is selected first)."""
    before = windows()
    open_it()
    dialog = new_window(before, what)
    time.sleep(1)
    point_at(dialog)
    if replace:
        xdo("key", "ctrl+a")
    xdo("type", "--delay", 20, os.path.join(WORK, "fil"))
    wait_until("the completion list of " + what, lambda: windows() - before - {dialog})
    time.sleep(1)
    screen = os.path.join(ARTIFACTS, shot_name + ".ppm")
    subprocess.run("xwd -root -silent | xwdtopnm 2>/dev/null >'%s'" % screen, shell=True, check=True)
    subprocess.run("pnmtopng '%s' >'%s'" % (screen, os.path.join(ARTIFACTS, shot_name + ".png")), shell=True,
                   check=True)
    shares = {window: black_fraction(screen, window) for window in windows() - before}
    os.remove(screen)
    if any(share > BLACK_LIMIT for share in shares.values()):
        raise Failure("%s drew black: %s" % (what, ", ".join(
            "%s %dx%d %.0f%% black" % (w, geometry(w)[2], geometry(w)[3], 100 * s) for w, s in shares.items())))
    # The completion list first, then the picker.
    xdo("key", "Escape")
    time.sleep(0.4)
    xdo("key", "Escape")
    wait_until(what + " closed", lambda: dialog not in windows())
    focus_main()
    step("%s draws with its completion list (%s black)" % (
        what, ", ".join("%.1f%%" % (100 * s) for s in shares.values())))


def export_csv(app):
    press(app, "Exportar", BUTTON)
    time.sleep(0.5)
    # The export menu: CSV first; the open menu holds the keyboard.
    xdo("key", "--delay", 80, "Down", "Return")


def pickers(app):
    picker(app, "the catalog import picker", "picker-import-catalog",
           lambda: press(app, "Importar catálogo…", BUTTON))
    press(app, "Perfil")
    picker(app, "the profile photo picker", "picker-profile-photo", lambda: press(app, "Seleccionar Foto", BUTTON))
    press(app, "Catálogos")
    press(app, CATALOG, prefix=True)
    find(app, "Fila 2:", ROW, prefix=True, timeout=20)
    picker(app, "the row import picker", "picker-import-rows", lambda: press(app, "Importar filas…", BUTTON))
    picker(app, "the export save panel", "picker-export-save", lambda: export_csv(app), replace=True)
    press(app, "Editar", BUTTON)
    press(app, "Añadir fila", BUTTON)
    find(app, "Referencia", ENTRY_ROLES, last=True)
    picker(app, "the attachment picker of the row editor", "picker-attach",
           lambda: press(app, "Seleccionar archivo", BUTTON))
    press(app, "Cancelar", BUTTON, last=True)
    gone(app, "Referencia", ENTRY_ROLES)
    open_chip(app, 1)
    find(app, "Imagen: Foto de la tela", timeout=20)
    picker(app, "the viewer's save panel", "picker-save-panel", lambda: press(app, "Descargar", BUTTON))
    back(app)


def youtube(app):
    if os.geteuid() != 0:
        step("the YouTube view without its web engine: not checked (the engine only refuses to start as root)")
        return
    seen = find_all(app, "Abrir en navegador", BUTTON)
    open_chip(app, 2)

    def message():
        if not alive():
            raise Ended("the application ended when the YouTube link was opened")
        return find_all(app, YOUTUBE_MESSAGE)
    wait_until("the message of the YouTube view", message, 30)
    wait_until("the message's own \"Abrir en navegador\"",
               lambda: len(find_all(app, "Abrir en navegador", BUTTON)) >= len(seen) + 2)
    time.sleep(2)
    if not alive():
        raise Failure("the application ended")
    subprocess.run("xwd -root -silent | xwdtopnm 2>/dev/null | pnmtopng >'%s'"
                   % os.path.join(ARTIFACTS, "viewer-youtube-no-engine.png"), shell=True, check=False)
    step("a YouTube link as root without the engine's sandbox turned off shows the message with "
         "\"Abrir en navegador\"")
    focus_main()
    xdo("key", "Escape")
    find(app, "Fila 2:", ROW, prefix=True, timeout=10)
    time.sleep(1)
    if not alive():
        raise Failure("the application ended")
    step("Escape leaves the viewer and the application keeps running")


def main():
    app = application()
    sign_in(app, "e2e", "e2e-secreto-1", wait=True)
    find(app, CATALOG, prefix=True, timeout=20)
    pickers(app)
    youtube(app)


if __name__ == "__main__":
    run(main)

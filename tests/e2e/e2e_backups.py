#!/usr/bin/python3
"""Drives the backups tab of the real bundle against a fake Google.

Reuses the helpers of e2e_admin.py (accessibility bus, real clicks and keys,
the REST API as a second client). Usage: e2e_backups.py API_URL ARTIFACT_DIR WORK_DIR
Prints "N passed, 0 failed" and exits non-zero on the first failure."""
import json
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_admin as ui  # noqa: E402  (reads the same arguments)

ADMIN, ADMIN_PASSWORD = "e2e", "e2e-secreto-1"
WORK = ui.WORK


def menu_entry(app, place):
    # The row menu: Restaurar, Ver detalles, Eliminar; the open menu holds the keyboard.
    ui.click(ui.find(app, "Acciones de catalogs_backup_", prefix=True))
    time.sleep(0.5)
    ui.xdo("key", "--delay", 80, *(["Down"] * place), "Return")
    time.sleep(0.5)


def catalogs_named(token, name):
    return [c for c in ui.call("GET", "/api/catalog", token=token)[1]["catalogs"] if c["name"] == name]


def save_panel(path):
    panel = ui.wait_until("the save panel", lambda: subprocess.run(
        ["xdotool", "search", "--onlyvisible", "--name", "Guardar archivo de respaldo"], capture_output=True,
        text=True).stdout.split())[0]
    geometry = dict(line.split("=") for line in subprocess.run(
        ["xdotool", "getwindowgeometry", "--shell", panel], capture_output=True, text=True).stdout.split())
    # No window manager: keys go to the window under the pointer.
    ui.xdo("mousemove", int(geometry["X"]) + int(geometry["WIDTH"]) // 2,
           int(geometry["Y"]) + int(geometry["HEIGHT"]) // 2)
    time.sleep(0.3)
    ui.xdo("key", "ctrl+a")
    ui.xdo("type", "--delay", 12, path)
    ui.xdo("key", "Return")
    time.sleep(0.5)
    window = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "Orquel"], capture_output=True,
                            text=True).stdout.split()[0]
    ui.xdo("mousemove", 640, 100)
    ui.xdo("windowfocus", "--sync", window)
    time.sleep(0.3)


def create(app, button, log_line):
    done = ui.log_count(log_line) + 1
    ui.press(app, button)
    ui.press(app, "Crear Backup")
    ui.wait_log(log_line, done, timeout=60)
    ui.gone(app, "Crear Backup")


def main():
    app = ui.application()
    token = ui.login(ADMIN, ADMIN_PASSWORD)
    ui.sign_in(app, ADMIN, ADMIN_PASSWORD)
    ui.wait_log("✅ Login exitoso para: " + ADMIN)
    ui.press(app, "Administración")
    ui.press(app, "Backups")
    ui.wait_log("✅ Google Drive Backup Service inicializado correctamente", timeout=30)
    with open(os.path.join(WORK, "opened.txt"), encoding="utf-8") as f:
        if "response_type=code" not in f.read():
            raise ui.Failure("the browser was not sent to the consent page")
    ui.step("Google Drive is authorised through the browser and the loopback listener")

    create(app, "Crear backup de catálogos", "✅ Backup de catálogos creado en Google Drive:")
    ui.find(app, "catalogs_backup_", prefix=True, roles=None)
    create(app, "Crear backup de usuarios", "✅ Backup de usuarios creado en Google Drive:")
    create(app, "Crear backup del proyecto", "✅ Backup del proyecto subido a Google Drive")
    ui.step("catalogs, users and project backups are created on Drive")

    ui.press(app, "Backups del Proyecto")
    ui.find(app, "project_backup_", prefix=True, roles=None)
    time.sleep(1)
    ui.rest_pointer()
    ui.shot("admin-backups-project.png")
    ui.press(app, "Backups de Usuarios")
    ui.find(app, "users_backup_", prefix=True, roles=None)
    ui.press(app, "Backups de Catálogos")
    ui.find(app, "catalogs_backup_", prefix=True, roles=None)
    time.sleep(1)
    ui.rest_pointer()
    ui.shot("admin-backups.png")
    ui.step("the three lists show their backups")

    target = os.path.join(WORK, "downloads", "copia-catalogos.json")
    menu_entry(app, 2)
    ui.press(app, "Descargar")
    save_panel(target)
    ui.find(app, "Descarga completada", roles=None)
    with open(target, encoding="utf-8") as f:
        document = json.load(f)
    if document.get("count") != 1 or document["catalogs"][0]["name"] != "Herramientas":
        raise ui.Failure("unexpected download %r" % document)
    ui.press(app, "Aceptar")
    ui.gone(app, "Descarga completada")
    ui.step("a catalogs backup is downloaded through the save panel")

    catalog = catalogs_named(token, "Herramientas")[0]
    ui.call("DELETE", "/api/catalog/" + catalog["id"], token=token)
    menu_entry(app, 1)
    ui.press(app, "Restaurar", last=True)
    back = ui.wait_until("the catalog back on the server", lambda: catalogs_named(token, "Herramientas"))
    if len(back[0]["rows"]) != 3:
        raise ui.Failure("the restored catalog has %d rows" % len(back[0]["rows"]))
    ui.wait_log("✅ Restauración completada: 1 nuevos")
    ui.step("the deleted catalog is restored with its rows")

    ui.gone(app, "Restaurar backup de catálogos")
    menu_entry(app, 3)
    ui.press(app, "Eliminar", last=True)
    ui.wait_log("✅ Backup eliminado de Google Drive:")
    ui.find(app, "No hay backups de catálogos", roles=None)
    ui.step("the backup is deleted")


if __name__ == "__main__":
    try:
        main()
    except Exception as error:
        print("e2e: FAILED:", error, flush=True)
        ui.shot("failure.png")
        print("%d passed, 1 failed" % ui.passed)
        sys.exit(1)
    print("e2e: %d passed, 0 failed" % ui.passed)

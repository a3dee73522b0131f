#!/usr/bin/python3
"""Drives the backups tab of the real bundle against a fake Google.

Controls are found on the accessibility bus and worked with real clicks and
keys (atspi.py); the REST API is a second client.
Usage: e2e_backups.py API_URL ARTIFACT_DIR WORK_DIR
Prints "N passed, 0 failed" and exits non-zero on the first failure."""
import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import atspi as ui  # noqa: E402

API, ARTIFACTS, WORK = sys.argv[1], sys.argv[2], sys.argv[3]
ui.setup(ARTIFACTS, API, press_roles=ui.CLICKABLE)
ADMIN, ADMIN_PASSWORD = "e2e", "e2e-secreto-1"


def menu_entry(app, place):
    # The row menu: Restaurar, Ver detalles, Eliminar; the open menu holds the keyboard.
    ui.click(ui.find(app, "Acciones de catalogs_backup_", prefix=True))
    time.sleep(0.5)
    ui.xdo("key", "--delay", 80, *(["Down"] * place), "Return")
    time.sleep(0.5)


def catalogs_named(token, name):
    return [c for c in ui.call("GET", "/api/catalog", token=token)["catalogs"] if c["name"] == name]


def create(app, button, log_line):
    done = ui.log_count(log_line) + 1
    ui.press(app, button)
    ui.press(app, "Crear Backup")
    ui.wait_log(log_line, done, timeout=60)
    ui.gone(app, "Crear Backup")


def main():
    app = ui.application()
    token = ui.login(ADMIN, ADMIN_PASSWORD)
    ui.sign_in(app, ADMIN, ADMIN_PASSWORD, wait=True)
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
    before = ui.windows()
    ui.press(app, "Descargar")
    # The save panel suggests a name: replaced by the whole path.
    ui.type_into_new_window(before, target, "the save panel", replace=True)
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
    ui.run(main)

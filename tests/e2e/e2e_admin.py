#!/usr/bin/python3
"""Drives the profile, contact and administration screens of the real bundle.

Controls are found by their accessible names on the accessibility bus and
worked with real input (xdotool clicks at their place on the screen, typed
keys: atspi.py); the results are checked on the server through its REST API.

Usage: e2e_admin.py API_URL ARTIFACT_DIR WORK_DIR
Prints "N passed, 0 failed" and exits non-zero on the first failure."""
import os
import sys
import time
import urllib.parse

import pyatspi

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from atspi import (CLICKABLE, ENTRY_ROLES, Failure, application, call, fill, find, gone, login,  # noqa: E402
                   log_count, press, rest_pointer, run, setup, shot, sign_in, step, type_into_new_window,
                   wait_log, wait_until, windows, xdo)

API, ARTIFACTS, WORK = sys.argv[1], sys.argv[2], sys.argv[3]
setup(ARTIFACTS, API, press_roles=CLICKABLE)
ADMIN, ADMIN_PASSWORD = "e2e", "e2e-secreto-1"
USER = {"username": "lucia", "name": "Lucía", "email": "lucia@orquel.local",
        "password": "lucia-clave-1", "new_password": "lucia-clave-2"}
SUBJECT = "Precios & plazos?"


def sign_out(app):
    # A press while a sheet is still sliding away can land on its shade: pressed
    # again until the session is closed.
    done = log_count("✅ Sesión cerrada correctamente") + 1
    for _ in range(3):
        press(app, "Cerrar sesión")
        try:
            wait_log("✅ Sesión cerrada correctamente", done, timeout=5)
            break
        except Failure:
            continue
    wait_log("✅ Sesión cerrada correctamente", done, timeout=5)
    find(app, "Entrar", {pyatspi.ROLE_PUSH_BUTTON})


# --- the flow -----------------------------------------------------------------------

def visitor_contact(app):
    press(app, "Contacto")
    fill(app, "Nombre", "Marta Visitante")
    fill(app, "Email", "marta@cliente.example")
    fill(app, "Asunto", SUBJECT)
    fill(app, "Mensaje", "¿Cuánto tarda un pedido de 40 piezas?")
    press(app, "Enviar mensaje")
    admin = login(ADMIN, ADMIN_PASSWORD)
    message = wait_until("the message on the server", lambda: [
        m for m in call("GET", "/api/contact", token=admin) if m["subject"] == SUBJECT])[0]
    if message["isRead"] or message["email"] != "marta@cliente.example":
        raise Failure("unexpected message %r" % message)
    # Two seconds later the page goes and the sign-in screen is back.
    find(app, "Entrar", {pyatspi.ROLE_PUSH_BUTTON}, timeout=10)
    step("a visitor sends a contact message from the sign-in screen")
    return admin, message["id"]


def user_on_server(admin):
    users = [u for u in call("GET", "/api/user", token=admin) if u["username"] == USER["username"]]
    return users[0] if users else None


# The row menu's entries by their place (separators are skipped by the keys):
# Ver Detalles, Hacer Admin, Desactivar/Activar, Eliminar; once the deletion is
# scheduled: Ver Detalles, Recuperar. The open menu holds the keyboard.
MENU_PLACES = {"Desactivar": 3, "Activar": 3, "Eliminar": 4, "Recuperar": 2}


def menu_entry(app, entry):
    press(app, "Acciones de " + USER["name"])
    time.sleep(0.5)
    xdo("key", "--delay", 80, *(["Down"] * MENU_PLACES[entry]), "Return")
    time.sleep(0.4)


def administrator(app, admin, message_id):
    sign_in(app, ADMIN, ADMIN_PASSWORD, wait=True)
    press(app, "Administración")
    press(app, "Crear Usuario")
    fill(app, "Nombre de usuario", USER["username"])
    fill(app, "Nombre completo", USER["name"])
    fill(app, "Email", USER["email"], last=True)
    fill(app, "Contraseña", USER["password"], last=True)
    fill(app, "Confirmar contraseña", USER["password"])
    press(app, "Crear Usuario", last=True)
    created = wait_until("the new user on the server", lambda: user_on_server(admin))
    gone(app, "Confirmar contraseña", ENTRY_ROLES)
    if created["role"] == "Admin" or not created["isActive"]:
        raise Failure("unexpected new user %r" % created)
    step("the administrator creates a user")

    menu_entry(app, "Desactivar")
    wait_until("the user inactive", lambda: not user_on_server(admin)["isActive"])
    menu_entry(app, "Activar")
    wait_until("the user active again", lambda: user_on_server(admin)["isActive"])
    step("the administrator deactivates and reactivates the user")

    menu_entry(app, "Eliminar")
    press(app, "Eliminar", last=True)
    wait_until("the deletion scheduled", lambda: user_on_server(admin)["deletionScheduledAt"])
    gone(app, "Eliminar Usuario")
    find(app, "Se borra el", prefix=True, roles=None)
    rest_pointer()
    shot("admin-users.png")
    menu_entry(app, "Recuperar")
    wait_until("the user restored", lambda: not user_on_server(admin)["deletionScheduledAt"])
    wait_until("the user active after restoring", lambda: user_on_server(admin)["isActive"])
    step("the administrator schedules the deletion and restores the user")

    press(app, "Mensajes")
    find(app, "Total: 3 · Sin leer: 3", roles=None)
    press(app, "Nuevo: " + SUBJECT, prefix=True, roles={pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_LIST_ITEM})
    wait_until("the message read", lambda: [
        m for m in call("GET", "/api/contact", token=admin) if m["id"] == message_id][0]["isRead"])
    press(app, "Responder")
    opened = os.path.join(WORK, "opened.txt")
    wait_until("an address handed to the URL opener", lambda: os.path.exists(opened))
    with open(opened, encoding="utf-8") as f:
        address = f.read().strip().splitlines()[-1]
    expected = "mailto:marta@cliente.example?subject=" + urllib.parse.quote("Re: " + SUBJECT, safe="")
    parsed = urllib.parse.urlsplit(address)
    query = urllib.parse.parse_qs(parsed.query)
    if parsed.scheme != "mailto" or parsed.path != "marta@cliente.example" or \
            query != {"subject": ["Re: " + SUBJECT]}:
        raise Failure("the reply opened %r, expected %r" % (address, expected))
    find(app, "Total: 3 · Sin leer: 2", roles=None)
    gone(app, "Responder")
    rest_pointer()
    shot("admin-messages.png")
    step("the administrator reads the message and answers it (%s)" % address)

    press(app, "Estadísticas")
    time.sleep(1.5)
    rest_pointer()
    shot("admin-statistics.png")
    step("the administrator looks at the statistics")
    sign_out(app)


def user_profile(app, admin, photo):
    find(app, "Entrar", {pyatspi.ROLE_PUSH_BUTTON})
    sign_in(app, USER["username"], USER["password"], wait=True)
    press(app, "Perfil")
    before = windows()
    press(app, "Seleccionar Foto")
    type_into_new_window(before, photo, "the file picker")
    wait_log("✅ Imagen seleccionada: foto-lucia.png")
    fill(app, "Teléfono", "+34 600 111 222")
    fill(app, "Empresa", "Talleres Lucía S.L.")
    press(app, "Guardar Cambios")
    wait_log("✅ Imagen de perfil subida:")
    saved = wait_until("the profile on the server", lambda: (lambda u: u["phone"] and u)(user_on_server(admin)))
    if saved["company"] != "Talleres Lucía S.L." or not (saved["profileImageUrl"] or "").endswith(".png"):
        raise Failure("unexpected profile %r" % saved)
    # Back to the top of the page (the photo) for the picture.
    xdo("mousemove", 740, 420, "click", "--repeat", 30, "--delay", 30, 4)
    time.sleep(1)
    rest_pointer()
    shot("profile.png")
    step("the user edits the profile with a photo")

    press(app, "Cambiar contraseña")
    fill(app, "Contraseña actual", USER["password"])
    fill(app, "Nueva contraseña (mínimo 6 caracteres)", USER["new_password"])
    fill(app, "Confirmar nueva contraseña", USER["new_password"])
    xdo("key", "Return")
    wait_until("the new password valid on the server",
               lambda: login(USER["username"], USER["new_password"], expect_error=True))
    if login(USER["username"], USER["password"], expect_error=True):
        raise Failure("the old password still signs in")
    gone(app, "Contraseña actual", ENTRY_ROLES)
    step("the user changes the password")
    sign_out(app)
    sign_in(app, USER["username"], USER["new_password"], wait=True)
    find(app, "Cerrar sesión", timeout=20)
    step("the user signs in with the new password")


def main():
    app = application()
    admin, message_id = visitor_contact(app)
    administrator(app, admin, message_id)
    user_profile(app, admin, os.path.join(WORK, "files", "foto-lucia.png"))


if __name__ == "__main__":
    run(main)

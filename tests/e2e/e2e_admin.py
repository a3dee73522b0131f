#!/usr/bin/python3
"""Drives the profile, contact and administration screens of the real bundle.

Controls are found by their accessible names on the accessibility bus and
worked with real input (xdotool clicks at their place on the screen, typed
keys); the results are checked on the server through its REST API.

Usage: e2e_admin.py API_URL ARTIFACT_DIR WORK_DIR
Prints "N passed, 0 failed" and exits non-zero on the first failure."""
import json
import os
import subprocess
import sys
import time
import urllib.error
import urllib.parse
import urllib.request

import pyatspi

API, ARTIFACTS, WORK = sys.argv[1], sys.argv[2], sys.argv[3]
APP_NAME = "orquelzovorore"
ENTRY_ROLES = {pyatspi.ROLE_ENTRY, pyatspi.ROLE_PASSWORD_TEXT, pyatspi.ROLE_TEXT}
ADMIN, ADMIN_PASSWORD = "e2e", "e2e-secreto-1"
USER = {"username": "lucia", "name": "Lucía", "email": "lucia@orquel.local",
        "password": "lucia-clave-1", "new_password": "lucia-clave-2"}
SUBJECT = "Precios & plazos?"
passed = 0


class Failure(Exception):
    pass


def step(what):
    global passed
    passed += 1
    print("e2e:", what, flush=True)


def shot(name):
    subprocess.run("xwd -root -silent | xwdtopnm 2>/dev/null | pnmtopng >'%s/%s'" % (ARTIFACTS, name),
                   shell=True, check=False)


def xdo(*args):
    subprocess.run(["xdotool", *map(str, args)], check=True)


# --- the REST API as a second client ------------------------------------------------

def call(method, path, body=None, token=None, expect_error=False):
    data = json.dumps(body).encode() if body is not None else None
    request = urllib.request.Request(API + path, data=data, method=method)
    request.add_header("Content-Type", "application/json")
    if token:
        request.add_header("Authorization", "Bearer " + token)
    try:
        with urllib.request.urlopen(request, timeout=10) as answer:
            text = answer.read()
            return answer.status, json.loads(text) if text else None
    except urllib.error.HTTPError as error:
        if not expect_error:
            raise Failure("%s %s: %d" % (method, path, error.code))
        return error.code, None


def login(user, password, expect_error=False):
    status, body = call("POST", "/api/auth/login", {"emailOrUsername": user, "password": password},
                        expect_error=expect_error)
    return body["accessToken"] if status == 200 else None


def wait_until(what, probe, timeout=20):
    deadline = time.time() + timeout
    last = None
    while time.time() < deadline:
        try:
            last = probe()
            if last:
                return last
        except Failure:
            pass
        time.sleep(0.2)
    shot("failure.png")
    raise Failure("timed out waiting for: %s (last: %r)" % (what, last))


def wait_log(text, count=1, timeout=20):
    def seen():
        with open(os.path.join(ARTIFACTS, "app.log"), encoding="utf-8", errors="replace") as log:
            return log.read().count(text) >= count
    wait_until('%d× "%s" in the app log' % (count, text), seen, timeout)


# --- the accessibility bus ----------------------------------------------------------

def application(timeout=20):
    def probe():
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            if app is not None and app.name and APP_NAME in app.name.lower():
                return app
        return None
    return wait_until("the application on the accessibility bus", probe, timeout)


def walk(node, depth=0):
    if node is None or depth > 60:
        return
    yield node
    try:
        count = node.childCount
    except Exception:
        return
    for i in range(count):
        try:
            child = node.getChildAtIndex(i)
        except Exception:
            continue
        yield from walk(child, depth + 1)


def showing(node):
    try:
        return node.getState().contains(pyatspi.STATE_SHOWING)
    except Exception:
        return False


def extents(node):
    box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return box.x, box.y, box.width, box.height


def find_all(app, name, roles=None, prefix=False):
    found = []
    for node in walk(app):
        try:
            label = node.name or ""
            if (label.startswith(name) if prefix else label == name) and showing(node) and \
                    (roles is None or node.getRole() in roles):
                x, y, w, h = extents(node)
                if w > 0 and h > 0:
                    found.append(node)
        except Exception:
            continue
    return found


def find(app, name, roles=None, prefix=False, timeout=15, last=False):
    def probe():
        nodes = find_all(app, name, roles, prefix)
        return nodes and (nodes[-1] if last else nodes[0])
    try:
        return wait_until('a control named "%s"' % name, probe, timeout)
    except Failure:
        dump(app)
        raise


def dump(app):
    with open(os.path.join(ARTIFACTS, "controls.txt"), "w", encoding="utf-8") as out:
        for node in walk(app):
            try:
                if showing(node):
                    out.write("%s | %s | %s\n" % (node.getRoleName(), node.name, extents(node)))
            except Exception:
                continue


def click(node):
    # A control below the fold of a scrolled page: the wheel over the page first.
    for _ in range(10):
        x, y, w, h = extents(node)
        if y + h // 2 < 780:
            break
        xdo("mousemove", 740, 420, "click", "--repeat", 5, "--delay", 40, 5)
        time.sleep(0.3)
    xdo("mousemove", x + w // 2, y + h // 2, "click", 1)
    time.sleep(0.4)


def press(app, name, roles=None, **kw):
    click(find(app, name, roles or {pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_PAGE_TAB,
                                     pyatspi.ROLE_LIST_ITEM, pyatspi.ROLE_CHECK_BOX}, **kw))


def fill(app, name, text, **kw):
    field = find(app, name, ENTRY_ROLES, **kw)
    click(field)
    xdo("key", "ctrl+a")
    xdo("type", "--delay", 12, text)
    time.sleep(0.2)


def rest_pointer():
    xdo("mousemove", 1270, 790)
    time.sleep(0.4)


def gone(app, name, roles=None):
    # A closing sheet keeps its shade over the window while it slides away.
    wait_until('"%s" gone' % name, lambda: not find_all(app, name, roles))
    time.sleep(0.6)


def log_count(text):
    with open(os.path.join(ARTIFACTS, "app.log"), encoding="utf-8", errors="replace") as log:
        return log.read().count(text)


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


def sign_in(app, user, password):
    fill(app, "Email o nombre de usuario", user)
    fill(app, "Contraseña", password)
    xdo("key", "Return")


# --- the flow -----------------------------------------------------------------------

def visitor_contact(app):
    press(app, "Contacto")
    fill(app, "Nombre", "Marta Visitante")
    fill(app, "Email", "marta@cliente.example")
    fill(app, "Asunto", SUBJECT)
    fill(app, "Escribe tu mensaje aquí...", "¿Cuánto tarda un pedido de 40 piezas?")
    press(app, "Enviar mensaje")
    admin = login(ADMIN, ADMIN_PASSWORD)
    message = wait_until("the message on the server", lambda: [
        m for m in call("GET", "/api/contact", token=admin)[1] if m["subject"] == SUBJECT])[0]
    if message["isRead"] or message["email"] != "marta@cliente.example":
        raise Failure("unexpected message %r" % message)
    # Two seconds later the page goes and the sign-in screen is back.
    find(app, "Entrar", {pyatspi.ROLE_PUSH_BUTTON}, timeout=10)
    step("a visitor sends a contact message from the sign-in screen")
    return admin, message["id"]


def user_on_server(admin):
    users = [u for u in call("GET", "/api/user", token=admin)[1] if u["username"] == USER["username"]]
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
    sign_in(app, ADMIN, ADMIN_PASSWORD)
    wait_log("✅ Login exitoso para: " + ADMIN)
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
        m for m in call("GET", "/api/contact", token=admin)[1] if m["id"] == message_id][0]["isRead"])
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
    sign_in(app, USER["username"], USER["password"])
    wait_log("✅ Login exitoso para: " + USER["username"])
    press(app, "Perfil")
    press(app, "Seleccionar Foto")
    picker = wait_until("the file picker", lambda: subprocess.run(
        ["xdotool", "search", "--onlyvisible", "--name", "Seleccionar"], capture_output=True,
        text=True).stdout.split())[0]
    geometry = dict(line.split("=") for line in subprocess.run(
        ["xdotool", "getwindowgeometry", "--shell", picker], capture_output=True, text=True).stdout.split())
    # No window manager: keys go to the window under the pointer.
    xdo("mousemove", int(geometry["X"]) + int(geometry["WIDTH"]) // 2,
        int(geometry["Y"]) + int(geometry["HEIGHT"]) // 2)
    time.sleep(0.3)
    xdo("type", "--delay", 12, photo)
    xdo("key", "Return")
    wait_log("✅ Imagen seleccionada: foto-lucia.png")
    time.sleep(0.5)
    window = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "Orquel"], capture_output=True,
                            text=True).stdout.split()[0]
    xdo("mousemove", 640, 100)
    xdo("windowfocus", "--sync", window)
    time.sleep(0.5)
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
    sign_in(app, USER["username"], USER["new_password"])
    wait_log("✅ Login exitoso para: " + USER["username"], 2)
    find(app, "Cerrar sesión", timeout=20)
    step("the user signs in with the new password")


def main():
    app = application()
    admin, message_id = visitor_contact(app)
    administrator(app, admin, message_id)
    user_profile(app, admin, os.path.join(WORK, "files", "foto-lucia.png"))


if __name__ == "__main__":
    try:
        main()
    except Exception as error:
        print("e2e: FAILED:", error, flush=True)
        shot("failure.png")
        print("%d passed, 1 failed" % passed)
        sys.exit(1)
    print("e2e: %d passed, 0 failed" % passed)

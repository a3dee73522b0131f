#!/usr/bin/python3
"""Drives the application the way a screen-reader user does, through the
accessibility bus (AT-SPI): finds the sign-in fields by their accessible
names, sets their text through the editable-text interface, presses "Entrar"
through the action interface, and waits for the main window. Along the way it
lists every control of the sign-in screen and the main window that a screen
reader could not name.

Usage: a11y_check.py USER PASSWORD
       a11y_check.py --gallery     (the shared-controls gallery: names only)
Prints "N passed, N failed" and exits non-zero on any failure."""
import sys
import time

import pyatspi

APP_NAME = "OrquelZovorore"
GALLERY_NAME = "Orquel Catálogo"
# Roles a user acts on or reads: each must carry a name.
NAMED_ROLES = {
    pyatspi.ROLE_PUSH_BUTTON,
    pyatspi.ROLE_TOGGLE_BUTTON,
    pyatspi.ROLE_CHECK_BOX,
    pyatspi.ROLE_RADIO_BUTTON,
    pyatspi.ROLE_ENTRY,
    pyatspi.ROLE_PASSWORD_TEXT,
    pyatspi.ROLE_TEXT,
    pyatspi.ROLE_COMBO_BOX,
    pyatspi.ROLE_LIST_ITEM,
    pyatspi.ROLE_PAGE_TAB,
    pyatspi.ROLE_MENU_ITEM,
    pyatspi.ROLE_SLIDER,
    pyatspi.ROLE_SPIN_BUTTON,
}

passed = 0
failed = 0


def check(ok, what):
    global passed, failed
    if ok:
        passed += 1
    else:
        failed += 1
        print("a11y: FAILED:", what)


def application(timeout=20, name=APP_NAME):
    deadline = time.time() + timeout
    while time.time() < deadline:
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            if app is not None and app.name and name.lower() in app.name.lower():
                return app
        time.sleep(0.2)
    return None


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


def find(app, name, roles=None, timeout=15):
    deadline = time.time() + timeout
    while time.time() < deadline:
        for node in walk(app):
            try:
                if node.name == name and showing(node) and (roles is None or node.getRole() in roles):
                    return node
            except Exception:
                continue
        time.sleep(0.2)
    return None


def unnamed(app, where):
    missing = []
    checked = 0
    for node in walk(app):
        try:
            if not showing(node) or node.getRole() not in NAMED_ROLES:
                continue
            checked += 1
            if not (node.name or "").strip():
                parent = node.parent
                missing.append("%s in %s" % (node.getRoleName(), parent.name if parent else "?"))
        except Exception:
            continue
    print("a11y: %s: %d controls checked" % (where, checked))
    return missing


def set_text(node, text):
    editable = node.queryEditableText()
    editable.setTextContents(text)


def press(node):
    action = node.queryAction()
    for i in range(action.nActions):
        if action.getName(i) in ("Press", "press", "click", "SetFocus") or i == 0:
            action.doAction(i)
            return True
    return False


def gallery():
    app = application(name=GALLERY_NAME)
    check(app is not None, "the gallery is on the accessibility bus")
    if app is None:
        return
    time.sleep(1.0)
    missing = unnamed(app, "gallery")
    check(not missing, "every control of the gallery has a name: %s" % missing)


def main():
    if sys.argv[1] == "--gallery":
        gallery()
        return
    user, password = sys.argv[1], sys.argv[2]
    app = application()
    check(app is not None, "the application is on the accessibility bus")
    if app is None:
        return
    entry_roles = {pyatspi.ROLE_ENTRY, pyatspi.ROLE_PASSWORD_TEXT, pyatspi.ROLE_TEXT}
    user_field = find(app, "Email o nombre de usuario", entry_roles)
    password_field = find(app, "Contraseña", entry_roles)
    sign_in = find(app, "Entrar", {pyatspi.ROLE_PUSH_BUTTON})
    check(user_field is not None, 'sign-in field "Email o nombre de usuario" found by name')
    check(password_field is not None, 'sign-in field "Contraseña" found by name')
    check(sign_in is not None, 'button "Entrar" found by name')
    missing = unnamed(app, "sign-in screen")
    check(not missing, "every control of the sign-in screen has a name: %s" % missing)
    if not (user_field and password_field and sign_in):
        return
    set_text(user_field, user)
    set_text(password_field, password)
    time.sleep(0.3)
    press(sign_in)
    main_window = find(app, "Cerrar sesión", timeout=20)
    check(main_window is not None, "signing in through the accessibility interface reaches the main window")
    if main_window is None:
        return
    time.sleep(1.0)
    missing = unnamed(app, "main window")
    check(not missing, "every control of the main window has a name: %s" % missing)
    # The sidebar's destinations are buttons a screen-reader user can press.
    profile = find(app, "Perfil", {pyatspi.ROLE_PUSH_BUTTON})
    check(profile is not None, 'the sidebar item "Perfil" is a button')
    if profile is not None:
        press(profile)
        check(find(app, "Nombre de Usuario *", entry_roles | {pyatspi.ROLE_TEXT}) is not None,
              "pressing it through the accessibility interface opens the profile")
        missing = unnamed(app, "profile")
        check(not missing, "every control of the profile has a name: %s" % missing)


if __name__ == "__main__":
    try:
        main()
    except Exception as error:  # a broken bus or a crash of the application
        check(False, "unexpected: %r" % (error,))
    print("%d passed, %d failed" % (passed, failed))
    sys.exit(1 if failed else 0)

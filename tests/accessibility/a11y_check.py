#!/usr/bin/python3
"""Drives the application the way a screen-reader user does, through the
accessibility bus (AT-SPI) only: finds controls by their accessible names,
sets text through the editable-text interface and presses buttons, rows and
tabs through the action interface. The path: sign in, create a catalog, open
it, add a row through the row editor, go back, the profile, and every tab of
the administration. Each press is checked for the effect a click has (the
screen or dialog it opens, the page a tab shows, one tab selected); on every
screen and dialog, every control a user acts on must have a name.

A control is found by name for each use: the application builds some of
them anew (a row's card when its row or edit mode changes), and an object
found before such a change is no longer on the bus.

Usage: a11y_check.py USER PASSWORD
       a11y_check.py --gallery     (the shared-controls gallery: names only)
Prints "N passed, N failed" and exits non-zero on any failure."""
import os
import sys
import time
import traceback

import pyatspi

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from atspi import on_fresh, use  # noqa: E402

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
    while True:
        for node in walk(app):
            try:
                if node.name == name and showing(node) and (roles is None or node.getRole() in roles):
                    return node
            except Exception:
                continue
        if time.time() >= deadline:
            return None
        time.sleep(0.2)


def find_prefix(app, prefix, roles=None, timeout=15):
    deadline = time.time() + timeout
    while True:
        for node in walk(app):
            try:
                if (node.name or "").startswith(prefix) and showing(node) and \
                        (roles is None or node.getRole() in roles):
                    return node
            except Exception:
                continue
        if time.time() >= deadline:
            return None
        time.sleep(0.2)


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


def selected(node):
    try:
        states = node.getState()
        return states.contains(pyatspi.STATE_SELECTED) or states.contains(pyatspi.STATE_CHECKED)
    except Exception:
        return False


def gone(app, name, roles=None, timeout=15):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if find(app, name, roles, timeout=0) is None:
            return True
        time.sleep(0.2)
    return False


def dump(app):
    """What a screen reader could see, for a failure's report."""
    for node in walk(app):
        try:
            if showing(node) and node.name:
                print("a11y:   %s | %s" % (node.getRoleName(), node.name))
        except Exception:
            continue


def names_on(app, where):
    missing = unnamed(app, where)
    check(not missing, "every control of %s has a name: %s" % (where, missing))


def set_text(node, text):
    use(node, lambda n: n.queryEditableText()).setTextContents(text)


def fill(app, name, roles, text):
    """Sets the text of the field called `name`; False when there is none."""
    def attempt():
        node = find(app, name, roles)
        if node is None:
            return False
        set_text(node, text)
        return True
    return on_fresh('the field "%s"' % name, attempt)


def text_of(app, name, roles):
    """The text of the field called `name` (None when there is none)."""
    def read():
        node = find(app, name, roles)
        return use(node, lambda n: n.queryText().getText(0, -1)) if node is not None else None
    return on_fresh('the field "%s"' % name, read)


def press(node):
    """The first action a screen reader offers for the control (its press)."""
    if node is None:
        return False
    action = use(node, lambda n: n.queryAction())
    names = [action.getName(i) for i in range(action.nActions)]
    for wanted in ("Press", "press", "click", "Toggle", "toggle"):
        if wanted in names:
            action.doAction(names.index(wanted))
            return True
    if names:
        action.doAction(0)
        return True
    return False


def press_named(app, name, roles, prefix=False, timeout=15):
    """Presses the control called `name` (or whose name starts with it);
    False when there is none."""
    def attempt():
        node = (find_prefix if prefix else find)(app, name, roles, timeout=timeout)
        if node is None:
            print('a11y: no control "%s" to press' % name)
        return press(node)
    return on_fresh('pressing "%s"' % name, attempt)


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
    fill(app, "Email o nombre de usuario", entry_roles, user)
    fill(app, "Contraseña", entry_roles, password)
    time.sleep(0.3)
    press_named(app, "Entrar", {pyatspi.ROLE_PUSH_BUTTON})
    main_window = find(app, "Cerrar sesión", timeout=20)
    check(main_window is not None, "signing in through the accessibility interface reaches the main window")
    if main_window is None:
        return
    time.sleep(1.0)
    missing = unnamed(app, "main window")
    check(not missing, "every control of the main window has a name: %s" % missing)
    # The sidebar's destinations are buttons a screen-reader user can press.
    profile = press_named(app, "Perfil", {pyatspi.ROLE_PUSH_BUTTON})
    check(profile, 'the sidebar item "Perfil" is a button')
    if profile:
        check(find(app, "Nombre de Usuario *", entry_roles | {pyatspi.ROLE_TEXT}) is not None,
              "pressing it through the accessibility interface opens the profile")
        missing = unnamed(app, "profile")
        check(not missing, "every control of the profile has a name: %s" % missing)
    catalogs_path(app, entry_roles)
    cards_path(app, entry_roles)
    admin_path(app)


BUTTON = {pyatspi.ROLE_PUSH_BUTTON}


def catalogs_path(app, entry_roles):
    press_named(app, "Catálogos", BUTTON)
    new = find(app, "Nuevo", BUTTON)
    check(new is not None, 'the catalogs list offers "Nuevo"')
    if new is None:
        return
    names_on(app, "the catalogs list")
    press_named(app, "Nuevo", BUTTON)
    name = find(app, "Nombre", entry_roles)
    columns = find(app, "Columnas separadas por comas", entry_roles)
    check(name is not None and columns is not None, 'pressing "Nuevo" opens the new catalog dialog')
    if name is None or columns is None:
        return
    names_on(app, "the new catalog dialog")
    fill(app, "Nombre", entry_roles, "Herbario accesible")
    fill(app, "Columnas separadas por comas", entry_roles, "Planta, Lugar")
    time.sleep(0.3)
    press_named(app, "Crear", BUTTON)
    check(gone(app, "Columnas separadas por comas", entry_roles), 'pressing "Crear" closes the dialog')
    card = find_prefix(app, "Catálogo Herbario accesible", BUTTON, timeout=20)
    check(card is not None, "the new catalog's card is on the list")
    if card is None:
        dump(app)
        return
    press_named(app, "Catálogo Herbario accesible", BUTTON, prefix=True)
    add = find(app, "Añadir fila", BUTTON, timeout=20)
    check(add is not None, 'pressing the card opens the catalog, with "Añadir fila" on its empty page')
    if add is None:
        return
    names_on(app, "a catalog's page")
    press_named(app, "Añadir fila", BUTTON)
    plant = find(app, "Planta", entry_roles)
    place = find(app, "Lugar", entry_roles)
    check(plant is not None and place is not None, 'pressing "Añadir fila" opens the row editor')
    if plant is None or place is None:
        return
    names_on(app, "the row editor")
    fill(app, "Planta", entry_roles, "Romero")
    fill(app, "Lugar", entry_roles, "Sierra")
    time.sleep(0.3)
    press_named(app, "Añadir", BUTTON)
    row = find(app, "Fila 1: Planta: Romero, Lugar: Sierra", None, timeout=20)
    check(row is not None, 'pressing "Añadir" closes the editor and the row is on the page')
    names_on(app, "a catalog's page with a row")
    back = find(app, "Volver", BUTTON)
    check(back is not None, 'the catalog\'s page has "Volver"')
    if back is not None:
        press_named(app, "Volver", BUTTON)
        check(find(app, "Nuevo", BUTTON) is not None, 'pressing "Volver" goes back to the list')


def children(node, roles=None):
    found = []
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None and (roles is None or child.getRole() in roles):
            found.append(child)
    return found


def card(app, prefix):
    """The name of the row card whose name starts with `prefix` and the names
    of its buttons and chips, read from the card as it is now: a change of the
    row or of edit mode makes the card a new object. (None, []) when there is
    no such card."""
    def read():
        node = find_prefix(app, prefix, {pyatspi.ROLE_LIST_ITEM}, timeout=20)
        if node is None:
            return None, []
        return use(node, lambda n: (n.name, [c.name for c in children(n, BUTTON)]))
    return on_fresh("the card " + prefix, read)


def name_of(app, prefix, roles=None, timeout=15):
    """The whole name of the control whose name starts with `prefix`, or None."""
    def read():
        node = find_prefix(app, prefix, roles, timeout=timeout)
        return use(node, lambda n: n.name) if node is not None else None
    return on_fresh('the control "%s…"' % prefix, read)


def cards_path(app, entry_roles):
    """A row's card: its file chip and its edit and delete buttons are its
    children, each named and pressed through its action."""
    catalog = find_prefix(app, "Catálogo Fichas del monte", BUTTON, timeout=20)
    check(catalog is not None, "the catalog made through the API is on the list")
    if catalog is None:
        return
    press_named(app, "Catálogo Fichas del monte", BUTTON, prefix=True)
    row_name = "Fila 1: Planta: Lavanda, Lugar: Ribera, Notas: Florece en verano\nRiego escaso\nPoda tras la flor"
    name, chips = card(app, "Fila 1: Planta: Lavanda")
    check(name is not None and name.startswith(row_name),
          "the card reads the whole value with its line breaks: %r" % name)
    if name is None:
        dump(app)
        return
    check(chips == ["Ficha de la lavanda"], "the card's children are its file chips, by title: %s" % chips)
    names_on(app, "a catalog's page with a file chip")
    press_named(app, "Ficha de la lavanda", BUTTON)
    check(find(app, "Página 1 de 1", None, timeout=30) is not None,
          "pressing the chip through its action opens the document in the viewer")
    press_named(app, "Volver", BUTTON)
    edit = find(app, "Editar", BUTTON)
    check(edit is not None, 'the catalog\'s page is back, with "Editar"')
    if edit is None:
        return
    # A button's action clicks it a moment later: the cards are read once the
    # page is in edit mode (the same change renames the toggle).
    press_named(app, "Editar", BUTTON)
    check(find(app, "Terminar edición", BUTTON) is not None,
          'pressing "Editar" through its action turns edit mode on ("Terminar edición")')
    parts = card(app, "Fila 1: Planta: Lavanda")[1]
    check(parts == ["Editar fila", "Eliminar fila", "Ficha de la lavanda"],
          "in edit mode the card's buttons come first among its children: %s" % parts)
    names_on(app, "a catalog's page in edit mode")
    press_named(app, "Editar fila", BUTTON)
    plant = text_of(app, "Planta", entry_roles)
    check(plant == "Lavanda", 'pressing "Editar fila" through its action opens the row editor on the row: %r' % plant)
    press_named(app, "Cancelar", BUTTON)
    check(gone(app, "Planta", entry_roles), 'the editor closes with "Cancelar"')
    press_named(app, "Eliminar fila", BUTTON)
    question = name_of(app, "¿Estás seguro de que quieres eliminar esta fila?", None, timeout=10)
    check(question is not None, 'pressing "Eliminar fila" through its action asks first')
    press_named(app, "Cancelar", BUTTON)
    check(gone(app, question or "", None) and card(app, "Fila 1: Planta: Lavanda")[0] is not None,
          '"Cancelar" keeps the row')
    press_named(app, "Terminar edición", BUTTON)
    press_named(app, "Volver", BUTTON)
    check(find(app, "Nuevo", BUTTON) is not None, 'pressing "Volver" goes back to the list')


# Each tab of the administration and what only its page shows.
ADMIN_TABS = [("Usuarios", "Gestión de Usuarios"), ("Catálogos", "Gestión de Catálogos"),
              ("Estadísticas", "Estadísticas Generales"), ("Backups", "Gestión de Backups"),
              ("Mensajes", "Mensajes de contacto")]


def admin_path(app):
    press_named(app, "Administración", BUTTON)
    tabs_list = find(app, "Secciones de administración", None)
    check(tabs_list is not None, "pressing \"Administración\" shows the administration's tabs")
    if tabs_list is None:
        return
    tabs = {}
    for node in walk(tabs_list):
        if node is not None and showing(node) and node.getRole() == pyatspi.ROLE_PAGE_TAB:
            tabs[node.name] = node
    check(sorted(tabs) == sorted(t for t, _ in ADMIN_TABS),
          "the administration's sections are page tabs: %s" % sorted(tabs))
    # In reverse, so that each press changes the page (the first tab is shown at the start).
    for tab, page in reversed(ADMIN_TABS):
        node = tabs.get(tab)
        if node is None:
            continue
        press(node)
        check(find(app, page, None, timeout=10) is not None,
              'pressing the tab "%s" through its action shows its page "%s"' % (tab, page))
        chosen = [name for name, n in tabs.items() if selected(n)]
        check(chosen == [tab], 'only the tab "%s" reads as selected: %s' % (tab, chosen))
        time.sleep(0.5)
        names_on(app, 'the administration tab "%s"' % tab)


if __name__ == "__main__":
    try:
        main()
    except Exception as error:  # a broken bus or a crash of the application
        traceback.print_exc(file=sys.stdout)
        check(False, "unexpected: %r" % (error,))
    print("%d passed, %d failed" % (passed, failed))
    sys.exit(1 if failed else 0)

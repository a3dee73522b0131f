#!/usr/bin/python3
"""Drives the application the way a screen-reader user does, through the
accessibility bus (AT-SPI) only: finds controls by their accessible names,
sets text through the editable-text interface and presses buttons, rows and
tabs through the action interface. The path: sign in, create a catalog, open
it, add a row through the row editor, go back, the profile, and every tab of
the administration. Each press is checked for the effect a click has (the
screen or dialog it opens, the page a tab shows, one tab selected); on every
screen and dialog, every control a user acts on must have a name.

Usage: a11y_check.py USER PASSWORD
       a11y_check.py --gallery     (the shared-controls gallery: names only)
Prints "N passed, N failed" and exits non-zero on any failure."""
import sys
import time
import traceback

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


def find_prefix(app, prefix, roles=None, timeout=15):
    deadline = time.time() + timeout
    while time.time() < deadline:
        for node in walk(app):
            try:
                if (node.name or "").startswith(prefix) and showing(node) and \
                        (roles is None or node.getRole() in roles):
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


def selected(node):
    try:
        states = node.getState()
        return states.contains(pyatspi.STATE_SELECTED) or states.contains(pyatspi.STATE_CHECKED)
    except Exception:
        return False


def gone(app, name, roles=None, timeout=15):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if not any(showing(n) and n.name == name and (roles is None or n.getRole() in roles)
                   for n in walk(app) if n is not None):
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
    editable = node.queryEditableText()
    editable.setTextContents(text)


def press(node):
    """The first action a screen reader offers for the control (its press)."""
    if node is None:
        return False
    action = node.queryAction()
    names = [action.getName(i) for i in range(action.nActions)]
    for wanted in ("Press", "press", "click", "Toggle", "toggle"):
        if wanted in names:
            action.doAction(names.index(wanted))
            return True
    if names:
        action.doAction(0)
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
    catalogs_path(app, entry_roles)
    cards_path(app, entry_roles)
    admin_path(app)


BUTTON = {pyatspi.ROLE_PUSH_BUTTON}


def catalogs_path(app, entry_roles):
    press(find(app, "Catálogos", BUTTON))
    new = find(app, "Nuevo", BUTTON)
    check(new is not None, 'the catalogs list offers "Nuevo"')
    if new is None:
        return
    names_on(app, "the catalogs list")
    press(new)
    name = find(app, "Nombre", entry_roles)
    columns = find(app, "Columnas separadas por comas", entry_roles)
    check(name is not None and columns is not None, 'pressing "Nuevo" opens the new catalog dialog')
    if name is None or columns is None:
        return
    names_on(app, "the new catalog dialog")
    set_text(name, "Herbario accesible")
    set_text(columns, "Planta, Lugar")
    time.sleep(0.3)
    press(find(app, "Crear", BUTTON))
    check(gone(app, "Columnas separadas por comas", entry_roles), 'pressing "Crear" closes the dialog')
    card = find_prefix(app, "Catálogo Herbario accesible", BUTTON, timeout=20)
    check(card is not None, "the new catalog's card is on the list")
    if card is None:
        dump(app)
        return
    press(card)
    add = find(app, "Añadir fila", BUTTON, timeout=20)
    check(add is not None, 'pressing the card opens the catalog, with "Añadir fila" on its empty page')
    if add is None:
        return
    names_on(app, "a catalog's page")
    press(add)
    plant = find(app, "Planta", entry_roles)
    place = find(app, "Lugar", entry_roles)
    check(plant is not None and place is not None, 'pressing "Añadir fila" opens the row editor')
    if plant is None or place is None:
        return
    names_on(app, "the row editor")
    set_text(plant, "Romero")
    set_text(place, "Sierra")
    time.sleep(0.3)
    press(find(app, "Añadir", BUTTON))
    row = find(app, "Fila 1: Planta: Romero, Lugar: Sierra", None, timeout=20)
    check(row is not None, 'pressing "Añadir" closes the editor and the row is on the page')
    names_on(app, "a catalog's page with a row")
    back = find(app, "Volver", BUTTON)
    check(back is not None, 'the catalog\'s page has "Volver"')
    if back is not None:
        press(back)
        check(find(app, "Nuevo", BUTTON) is not None, 'pressing "Volver" goes back to the list')


def children(node, roles=None):
    found = []
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None and (roles is None or child.getRole() in roles):
            found.append(child)
    return found


def card_of(app, prefix):
    """The row's card, read again (a change of the row makes it a new one)."""
    return find_prefix(app, prefix, {pyatspi.ROLE_LIST_ITEM}, timeout=20)


def cards_path(app, entry_roles):
    """A row's card: its file chip and its edit and delete buttons are its
    children, each named and pressed through its action."""
    catalog = find_prefix(app, "Catálogo Fichas del monte", BUTTON, timeout=20)
    check(catalog is not None, "the catalog made through the API is on the list")
    if catalog is None:
        return
    press(catalog)
    row_name = "Fila 1: Planta: Lavanda, Lugar: Ribera, Notas: Florece en verano\nRiego escaso\nPoda tras la flor"
    card = card_of(app, "Fila 1: Planta: Lavanda")
    check(card is not None and card.name.startswith(row_name),
          "the card reads the whole value with its line breaks: %r" % (card.name if card else None))
    if card is None:
        dump(app)
        return
    chips = [c.name for c in children(card, BUTTON)]
    check(chips == ["Ficha de la lavanda"], "the card's children are its file chips, by title: %s" % chips)
    names_on(app, "a catalog's page with a file chip")
    chip = find(app, "Ficha de la lavanda", BUTTON)
    press(chip)
    check(find(app, "Página 1 de 1", None, timeout=30) is not None,
          "pressing the chip through its action opens the document in the viewer")
    press(find(app, "Volver", BUTTON))
    edit = find(app, "Editar", BUTTON)
    check(edit is not None, 'the catalog\'s page is back, with "Editar"')
    if edit is None:
        return
    press(edit)
    card = card_of(app, "Fila 1: Planta: Lavanda")
    parts = [c.name for c in children(card, BUTTON)] if card else []
    check(parts == ["Editar fila", "Eliminar fila", "Ficha de la lavanda"],
          "in edit mode the card's buttons come first among its children: %s" % parts)
    names_on(app, "a catalog's page in edit mode")
    press(find(app, "Editar fila", BUTTON))
    plant = find(app, "Planta", entry_roles)
    check(plant is not None and plant.queryText().getText(0, -1) == "Lavanda",
          'pressing "Editar fila" through its action opens the row editor on the row')
    press(find(app, "Cancelar", BUTTON))
    check(gone(app, "Planta", entry_roles), 'the editor closes with "Cancelar"')
    press(find(app, "Eliminar fila", BUTTON))
    question = find_prefix(app, "¿Estás seguro de que quieres eliminar esta fila?", None, timeout=10)
    check(question is not None, 'pressing "Eliminar fila" through its action asks first')
    press(find(app, "Cancelar", BUTTON))
    check(gone(app, question.name if question else "", None) and card_of(app, "Fila 1: Planta: Lavanda") is not None,
          '"Cancelar" keeps the row')
    press(find(app, "Terminar edición", BUTTON))
    press(find(app, "Volver", BUTTON))
    check(find(app, "Nuevo", BUTTON) is not None, 'pressing "Volver" goes back to the list')


# Each tab of the administration and what only its page shows.
ADMIN_TABS = [("Usuarios", "Gestión de Usuarios"), ("Catálogos", "Gestión de Catálogos"),
              ("Estadísticas", "Estadísticas Generales"), ("Backups", "Gestión de Backups"),
              ("Mensajes", "Mensajes de contacto")]


def admin_path(app):
    press(find(app, "Administración", BUTTON))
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

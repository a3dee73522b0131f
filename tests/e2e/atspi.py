"""What the end-to-end drivers share: the application's controls on the
accessibility bus, real input with xdotool, screenshots, the application's log
and the REST API as a second client.

Controls are found by their accessible names and worked with real input
(xdotool clicks at their place on the screen, typed keys). Without a window
manager, keys go to the window under the pointer: whatever opens a window of
its own (a file picker, a save panel) moves the pointer over it first.

A driver calls setup() once with its artifact folder (screenshots, the
application's log "app.log", the dump of the controls on a failure) and the
server's address; step() counts what passed and Failure stops the run; run() runs a driver's
flow and reports."""
import json
import os
import re
import subprocess
import time
import urllib.error
import urllib.request

import pyatspi
from gi.repository import GLib

APP_NAME = "orquelzovorore"
ENTRY_ROLES = {pyatspi.ROLE_ENTRY, pyatspi.ROLE_PASSWORD_TEXT, pyatspi.ROLE_TEXT}
# What press() looks for when no roles are given.
CLICKABLE = {pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_PAGE_TAB, pyatspi.ROLE_LIST_ITEM, pyatspi.ROLE_CHECK_BOX}
BUTTON = {pyatspi.ROLE_PUSH_BUTTON}
COMBO_ROLES = {pyatspi.ROLE_COMBO_BOX}
# A catalog page's rows (its cards) are list items named "Fila N: …".
ROW = {pyatspi.ROLE_LIST_ITEM}
# Where a row card's first file chip is, from the card's top left corner:
# past the padding, one line of cells and the divider (the chip is 28 high).
CHIP_X, CHIP_Y = 40, 12 + 40 + 17 + 14
SCREEN_WIDTH, SCREEN_HEIGHT = 1280, 800
# Below this a control's middle is under the fold of a scrolled page.
FOLD = 780

ARTIFACTS = "."
API = ""
PRESS_ROLES = None
STARTED = time.time()
passed = 0
_main_window = None


class Failure(Exception):
    pass


def setup(artifacts, api="", press_roles=None):
    """`press_roles`: the roles press() looks in when it is given none (None: any role)."""
    global ARTIFACTS, API, PRESS_ROLES
    ARTIFACTS, API, PRESS_ROLES = artifacts, api, press_roles


def step(what):
    global passed
    passed += 1
    print("e2e: [%3.0f s] %s" % (time.time() - STARTED, what), flush=True)


def shot(name):
    subprocess.run("xwd -root -silent | xwdtopnm 2>/dev/null | pnmtopng >'%s'" % os.path.join(ARTIFACTS, name),
                   shell=True, check=False)


def xdo(*args):
    return subprocess.run(["xdotool", *map(str, args)], check=True, capture_output=True, text=True).stdout


class Replaced(Exception):
    """A control found on the accessibility bus was replaced by the
    application before it was used: the screen, dialog or row card it belongs
    to was built anew (a row's card after a change of the row or of edit mode)."""


def replaced(error):
    """Whether `error` says that the object used is no longer there: the
    application has forgotten its path (D-Bus "No such object path"), or it
    was seen to be defunct (Replaced)."""
    return isinstance(error, Replaced) or (isinstance(error, GLib.Error) and "No such object path" in str(error))


def alive(node):
    """`node`, or Replaced when the application replaced it since it was found.
    Once the bus has told of the replacement the old object reads as defunct:
    an empty name, no children, none of its interfaces; before, the
    application answers "No such object path"."""
    try:
        defunct = node.getState().contains(pyatspi.STATE_DEFUNCT)
    except GLib.Error as error:
        if replaced(error):
            raise Replaced(error.message) from error
        raise
    if defunct:
        raise Replaced("a defunct %s" % node)
    return node


def use(node, read):
    """read(node) for a control found on the bus; Replaced when the control
    was replaced before or while it was read (what a defunct object answers
    is not the control's)."""
    try:
        value = read(node)
    except NotImplementedError:  # an interface the defunct object no longer has
        alive(node)
        raise
    alive(node)
    return value


def wait_until(what, probe, timeout=20):
    """probe() until it answers something true. A probe finds what it reads
    afresh each time: one that met a replaced object is asked again; other
    errors end the wait."""
    deadline = time.time() + timeout
    last = None
    while time.time() < deadline:
        try:
            last = probe()
            if last:
                return last
        except Failure:
            pass
        except Exception as error:
            if not replaced(error):
                raise
            last = "a replaced object: %s" % error
        time.sleep(0.2)
    shot("failure.png")
    raise Failure("timed out waiting for: %s (last: %r)" % (what, last))


def on_fresh(what, attempt, timeout=10):
    """attempt(), which finds the controls it uses by name and role itself, once
    more when one of them was replaced between being found and being used (see
    replaced()); for up to `timeout` seconds. Any other error goes up as it is."""
    deadline = time.time() + timeout
    while True:
        try:
            return attempt()
        except Exception as error:
            if not replaced(error):
                raise
            if time.time() >= deadline:
                raise Failure("%s: what was found was replaced on the bus each time for %d s (%s)"
                              % (what, timeout, error))
            print("e2e: %s: replaced on the bus after it was found (%s); finding it again" % (what, error),
                  flush=True)
            time.sleep(0.2)


def run(main, phase=""):
    """Runs a driver's flow: prints "N passed, 0 failed", or the failure with a
    screenshot and the open windows, and exits non-zero."""
    try:
        main_window()
        main()
    except Exception as error:
        print("e2e: FAILED:", error, flush=True)
        shot("failure.png")
        describe_windows()
        print("%d passed, 1 failed" % passed)
        raise SystemExit(1)
    print("e2e: %s%d passed, 0 failed" % (phase + ": " if phase else "", passed))


# --- the application's log ---------------------------------------------------------

def app_log():
    with open(os.path.join(ARTIFACTS, "app.log"), encoding="utf-8", errors="replace") as log:
        return log.read()


def log_count(text):
    return app_log().count(text)


def wait_log(text, count=1, timeout=20):
    wait_until('%d× "%s" in the app log' % (count, text), lambda: log_count(text) >= count, timeout)


# --- the REST API as a second client ------------------------------------------------

def request(method, path, body=None, token=None, expect_error=False, timeout=10):
    """(status, decoded JSON body or None); an answer with an error status is a
    Failure unless expect_error."""
    data = json.dumps(body).encode() if body is not None else None
    req = urllib.request.Request(API + path, data=data, method=method)
    req.add_header("Content-Type", "application/json")
    if token:
        req.add_header("Authorization", "Bearer " + token)
    try:
        with urllib.request.urlopen(req, timeout=timeout) as answer:
            text = answer.read()
            return answer.status, json.loads(text) if text else None
    except urllib.error.HTTPError as error:
        if not expect_error:
            raise Failure("%s %s: %d" % (method, path, error.code))
        return error.code, None


def call(method, path, body=None, token=None):
    return request(method, path, body, token)[1]


def new_catalog(token, name, description, headers, rows=()):
    """A new catalog of the user of `token`, with the rows given (the server's
    row documents): its id."""
    created = call("POST", "/api/catalog", {"name": name, "description": description, "headers": headers}, token)
    catalog_id = created.get("id") or created.get("data", {}).get("id")
    if rows:
        call("PUT", "/api/catalog/" + catalog_id,
             {"name": name, "description": description, "headers": headers, "rows": list(rows)}, token)
    return catalog_id


def login(user, password, expect_error=False):
    status, body = request("POST", "/api/auth/login", {"emailOrUsername": user, "password": password},
                           expect_error=expect_error)
    return body["accessToken"] if status == 200 else None


def server_down():
    try:
        urllib.request.urlopen(API + "/api/health", timeout=2)
        return False
    except (urllib.error.URLError, ConnectionError, OSError):
        return True


# --- the accessibility bus ----------------------------------------------------------

def application(timeout=20, pid=None):
    """The application on the bus; with `pid`, the one that process runs
    (two devices on one display)."""
    def probe():
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            if app is not None and app.name and APP_NAME in app.name.lower():
                if pid is None or app.get_process_id() == pid:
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
    box = use(node, lambda n: n.queryComponent().getExtents(pyatspi.DESKTOP_COORDS))
    return box.x, box.y, box.width, box.height


def matches(label, name, prefix=False):
    """`name` is the whole label, its beginning (prefix) or a pattern for the whole label."""
    if isinstance(name, re.Pattern):
        return bool(name.fullmatch(label))
    return label.startswith(name) if prefix else label == name


def find_all(app, name, roles=None, prefix=False):
    """The showing controls of a size called `name` (of one of `roles`, when given)."""
    found = []
    for node in walk(app):
        try:
            if matches(node.name or "", name, prefix) and showing(node) and \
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
        return wait_until('a control named "%s"' % getattr(name, "pattern", name), probe, timeout)
    except Failure:
        dump(app)
        raise


def text_of(node):
    return use(node, lambda n: n.queryText().getText(0, -1))


def labels_of(node):
    """The names of the controls the bus says label `node` ("labelled-by"), as
    a screen reader reads them with it."""
    def read(n):
        names = []
        for relation in n.getRelationSet():
            if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY:
                names += [relation.getTarget(i).name for i in range(relation.getNTargets())]
        return names
    return use(node, read)


def combo_purpose(app, shown, roles=COMBO_ROLES, last=False):
    """What a screen reader says a combo box showing `shown` is for (on the bus
    a combo box is named by what it shows): its labels ("labelled-by") and its
    description, found afresh on each reading."""
    def read():
        node = find(app, shown, roles, last=last, timeout=10)
        return labels_of(node), use(node, lambda n: n.description or "")
    return on_fresh('the combo box "%s"' % shown, read)


def dump(app):
    with open(os.path.join(ARTIFACTS, "controls.txt"), "w", encoding="utf-8") as out:
        for node in walk(app):
            try:
                if showing(node):
                    out.write("%s | %s | %s\n" % (node.getRoleName(), node.name, extents(node)))
            except Exception:
                continue


def click_at(x, y):
    xdo("mousemove", x, y, "click", 1)
    time.sleep(0.4)


def click(node):
    # A control below the fold of a scrolled page: the wheel over the page first.
    for _ in range(10):
        x, y, w, h = extents(node)
        if y + h // 2 < FOLD:
            break
        xdo("mousemove", 740, 420, "click", "--repeat", 5, "--delay", 40, 5)
        time.sleep(0.3)
    click_at(x + w // 2, y + h // 2)


def press(app, name, roles=None, **kw):
    """Clicks the control called `name` (of one of `roles`, else of the roles given to setup())."""
    on_fresh('clicking "%s"' % getattr(name, "pattern", name),
             lambda: click(find(app, name, roles or PRESS_ROLES, **kw)))


def fill(app, name, text, **kw):
    """Replaces the text of the field called `name` with `text`, typed.

    xdotool types a character missing from the keyboard map (í, ñ) by binding
    it to a spare key for a moment; on a loaded machine the application can
    read the key after it was unbound and the character is lost. A field that
    shows its text is read back and typed again when it differs. The field is
    found anew for each use (its form can be built again in between)."""
    what = 'the field "%s"' % name

    def field():
        return find(app, name, ENTRY_ROLES, **kw)

    def shows():
        return on_fresh(what, lambda: text_of(field()))

    password = on_fresh(what, lambda: use(field(), lambda n: n.getRole() == pyatspi.ROLE_PASSWORD_TEXT))
    for attempt in range(3):
        on_fresh(what, lambda: click(field()))
        xdo("key", "ctrl+a")
        xdo("type", "--delay", 12, text)
        time.sleep(0.2)
        if password or text.isascii():
            return
        try:
            if wait_until("the typed text", lambda: shows() == text, timeout=2):
                return
        except Failure:
            print("e2e: typed %r into %r, it shows %r; typing again" % (text, name, shows()), flush=True)
    raise Failure("the field %r does not take %r" % (name, text))


def rest_pointer():
    xdo("mousemove", SCREEN_WIDTH - 10, SCREEN_HEIGHT - 10)
    time.sleep(0.5)


def gone(app, name, roles=None, timeout=20):
    # A closing sheet keeps its shade over the window while it slides away.
    wait_until('"%s" gone' % getattr(name, "pattern", name), lambda: not find_all(app, name, roles), timeout)
    time.sleep(0.6)


def back(app):
    press(app, "Volver", {pyatspi.ROLE_PUSH_BUTTON})
    time.sleep(0.5)


def sign_in(app, user, password, wait=False):
    """Signs in through the sign-in screen; with `wait`, until the
    application's log says that user signed in once more than before."""
    signed_in = "✅ Login exitoso para: " + user
    seen = log_count(signed_in) if wait else 0
    fill(app, "Email o nombre de usuario", user)
    fill(app, "Contraseña", password)
    xdo("key", "Return")
    if wait:
        wait_log(signed_in, seen + 1)


# --- a catalog's page ----------------------------------------------------------------

def open_catalog(app, card, rows, roles=ROW):
    """Opens the catalog whose card's name starts with `card` and waits until
    its page shows the row numbered `rows` (of one of `roles`; None: any, as
    in a table)."""
    press(app, card, prefix=True)
    find(app, "Fila %d:" % rows, roles, prefix=True, timeout=20)
    time.sleep(0.5)


def edit_row(app, number, name):
    """Opens a row in the editor (selected, then Return), types a new
    "Nombre", saves."""
    on_fresh("row %d" % number, lambda: click(find(app, "Fila %d:" % number, ROW, prefix=True)))
    xdo("key", "Return")
    find(app, "Referencia", ENTRY_ROLES, last=True)
    fill(app, "Nombre", name, last=True)
    press(app, "Guardar", BUTTON, last=True)
    gone(app, "Referencia", ENTRY_ROLES)


def open_chip(app, row):
    """Clicks the first file chip of a row card."""
    x, y, w, h = on_fresh("row %d" % row, lambda: extents(find(app, "Fila %d:" % row, ROW, prefix=True)))
    if h < CHIP_Y + 14:
        raise Failure("row %d has no chip line (card %dx%d)" % (row, w, h))
    click_at(x + CHIP_X, y + CHIP_Y)


# --- windows (no window manager) ----------------------------------------------------

def windows():
    """The visible top-level windows. A window going away while the list is
    read makes xdotool fail: read again."""
    for _ in range(10):
        try:
            return set(xdo("search", "--onlyvisible", "--name", ".*").split())
        except subprocess.CalledProcessError:
            time.sleep(0.2)
    raise Failure("could not list the windows")


def geometry(window):
    g = dict(line.split("=") for line in xdo("getwindowgeometry", "--shell", window).split())
    return int(g["X"]), int(g["Y"]), int(g["WIDTH"]), int(g["HEIGHT"])


def main_window():
    """The application's own window: the largest visible one (found once)."""
    global _main_window
    if _main_window is None:
        _main_window = max(windows(), key=lambda w: geometry(w)[2] * geometry(w)[3])
    return _main_window


def focus_main():
    xdo("mousemove", SCREEN_WIDTH // 2, 100)
    xdo("windowfocus", "--sync", main_window())
    time.sleep(0.5)


def describe_windows():
    try:
        listed = sorted(windows())
    except Failure:
        return
    for window in listed:
        try:
            print("e2e: window %s %r %s" % (window, xdo("getwindowname", window).strip(), geometry(window)),
                  flush=True)
        except subprocess.CalledProcessError:
            pass


def new_window(before, what, timeout=20):
    """The window that opened since the set `before` (from windows())."""
    return wait_until(what, lambda: sorted(windows() - before), timeout)[0]


def point_at(window):
    x, y, w, h = geometry(window)
    xdo("mousemove", x + w // 2, y + h // 2)
    time.sleep(0.4)


def type_into_new_window(before, text, what, replace=False):
    """Types `text` and Return into the window that opened since `before` (a
    file picker, folder chooser or save panel; `replace` selects the name it
    suggests first); afterwards the main window gets the keyboard back."""
    window = new_window(before, what)
    point_at(window)
    if replace:
        xdo("key", "ctrl+a")
    xdo("type", "--delay", 12, text)
    time.sleep(0.3)
    xdo("key", "Return")
    wait_until(what + " closed", lambda: window not in windows())
    focus_main()

# The set-up every end-to-end driver shares; each driver sources it after
# reading its arguments (SERVER_BINARY BUNDLE_DIR ARTIFACT_DIR as server_bin,
# bundle_src, artifacts):
#   . "$(dirname "$0")/preamble.sh"
# It gives the tool checks, the move into a virtual display with a private
# D-Bus session and keyring, a scratch folder that goes away with every
# process the driver started, the accessibility bus, a copy of the bundle, a
# real orquel-server with the "e2e" administrator and the REST API as that
# administrator, the application started with its window placed (or devices
# of their own), screenshots, and the check that no secret reached a log.
#
# The driver keeps the ids of what it starts in the variables named in
# e2e_pid_vars; the cleanup ends them in that order (empty ones are skipped).
# e2e_here is the folder of the drivers (and of atspi.py and the fixtures'
# Python helpers).

e2e_here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
e2e_pid_vars="app_pid app_a app_b proxy_pid server_pid google_pid bus_pid"

# Every tool named (a command or an executable path) must be there.
e2e_require() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || [ -x "$tool" ] || { echo "e2e: $tool is missing (scripts/setup installs it)"; exit 1; }
  done
}

# Every Python module named must import in the system's python3.
e2e_require_python() {
  local module
  for module in "$@"; do
    /usr/bin/python3 -c "import $module" 2>/dev/null ||
      { echo "e2e: python3-$module is missing (scripts/setup installs it)"; exit 1; }
  done
}

# The start of every driver: e2e_begin [--screen WxH] "$0" "$@". Checks the
# tools this preamble and atspi.py use (a driver checks any others first),
# runs the driver again inside a virtual display (1280x800 unless told; no
# window manager) and a private D-Bus session with a keyring; in there, the
# scratch folder and the accessibility bus (e2e_scratch, e2e_a11y_bus), the
# screenshots and logs of an earlier run removed, and `log`, the
# application's log that atspi.py reads.
e2e_begin() {
  local screen=1280x800
  if [ "$1" = --screen ]; then screen=$2; shift 2; fi
  if [ -z "${ORQUEL_E2E_INNER:-}" ]; then
    e2e_require xvfb-run xdotool xwd xwdtopnm pnmtopng dbus-run-session gnome-keyring-daemon curl python3 \
      /usr/libexec/at-spi-bus-launcher
    e2e_require_python pyatspi
    export ORQUEL_E2E_INNER=1
    exec xvfb-run -a -s "-screen 0 ${screen}x24" "$e2e_here/../support/with-keyring.sh" "$@"
  fi
  e2e_scratch
  rm -f "$artifacts"/*.png "$artifacts"/*.log "$artifacts"/controls.txt
  log="$artifacts/app.log"
  e2e_a11y_bus
}

e2e_cleanup() {
  local name
  for name in $e2e_pid_vars; do
    [ -n "${!name:-}" ] && kill "${!name}" 2>/dev/null || true
  done
  wait 2>/dev/null || true
  rm -rf "$work"
}

# The scratch folder `work` (with home/, data/, files/ for the fixtures and
# exports/), removed on exit with every process started; HOME points into it.
e2e_scratch() {
  work=$(mktemp -d)
  trap e2e_cleanup EXIT
  mkdir -p "$artifacts" "$work/home" "$work/data" "$work/files" "$work/exports"
  export HOME="$work/home"
}

# The accessibility bus of this session, and the application told to use it.
e2e_a11y_bus() {
  /usr/libexec/at-spi-bus-launcher --launch-immediately >"$artifacts/a11y-bus.log" 2>&1 &
  bus_pid=$!
  sleep 0.5
  export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_ACCESSIBILITY=1 NO_AT_BRIDGE=0
}

# Without a desktop, Qt hands addresses to xdg-open: this one writes them
# down in $work/opened.txt, then runs the shell text given (if any) with the
# address in $1.
e2e_fake_xdg_open() {
  mkdir -p "$work/bin"
  cat >"$work/bin/xdg-open" <<EOS
#!/bin/sh
printf '%s\n' "\$1" >>"$work/opened.txt"
${1:-}
EOS
  chmod +x "$work/bin/xdg-open"
  export PATH="$work/bin:$PATH"
}

e2e_free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# Waits (up to 10 s) until the address $1 answers its health check.
e2e_wait_health() {
  for _ in $(seq 1 100); do curl -fsS "$1/api/health" >/dev/null 2>&1 && return; sleep 0.1; done
  echo "e2e: $1 does not answer"; return 1
}

# A copy of the bundle in the scratch folder: `bundle`.
e2e_copy_bundle() {
  cp -r "$1" "$work/OrquelZovorore.app"
  bundle="$work/OrquelZovorore.app"
}

# The server's administrator "e2e" (named $1, "Prueba E2E" by default) in
# $work/data, the server on a free port (`port`, `api`), started again by
# e2e_serve when a driver stops it; the administrator's `token` for e2e_rest.
# No application of the run looks for updates.
e2e_start_server() {
  port=$(e2e_free_port)
  api="http://127.0.0.1:$port"
  printf 'e2e-secreto-1\n' | "$server_bin" admin create --email e2e@orquel.local --username e2e --name "${1:-Prueba E2E}" \
    --data "$work/data" >/dev/null
  : >"$artifacts/server.log"
  export ORQUEL_APPCAST_URL="http://127.0.0.1:9/appcast.xml"
  e2e_serve
  e2e_admin_token
}
e2e_serve() {
  "$server_bin" serve --listen "127.0.0.1:$port" --data "$work/data" >>"$artifacts/server.log" 2>&1 &
  server_pid=$!
  e2e_wait_health "$api" || { echo "e2e: the server did not start"; exit 1; }
}

# The bundle's .env (one line per argument).
e2e_write_env() {
  mkdir -p "$bundle/Contents/Resources"
  printf '%s\n' "$@" >"$bundle/Contents/Resources/.env"
}

# The usual start of a driver with one application: a copy of the bundle,
# the server (e2e_start_server), and the bundle's .env naming the server
# (API_BASE_URL) with the lines given.
e2e_bundle_and_server() {
  e2e_copy_bundle "$bundle_src"
  e2e_start_server
  e2e_write_env "API_BASE_URL=$api" "$@"
}

# The administrator's token: `token`.
e2e_admin_token() {
  token=$(curl -fsS -H 'Content-Type: application/json' \
    -d '{"emailOrUsername":"e2e","password":"e2e-secreto-1"}' "$api/api/auth/login" |
    python3 -c 'import json, sys; print(json.load(sys.stdin)["accessToken"])')
}

# --- the REST API as the administrator ------------------------------------------

# curl with the administrator's token: e2e_rest [CURL OPTIONS] URL.
e2e_rest() { curl -fsS -H "Authorization: Bearer $token" "$@"; }

# A new catalog: e2e_new_catalog NAME DESCRIPTION HEADER... prints its id.
e2e_new_catalog() {
  python3 -c 'import json, sys; print(json.dumps({"name": sys.argv[1], "description": sys.argv[2], "headers": sys.argv[3:]}))' \
    "$@" | e2e_rest -H 'Content-Type: application/json' --data-binary @- "$api/api/catalog" |
    python3 -c 'import json, sys; d = json.load(sys.stdin); print(d.get("id") or d["data"]["id"])'
}

# e2e_upload FILE KIND CATALOG_ID: the file sent by multipart as an image,
# document or multimedia file of the catalog; prints its address.
e2e_upload() {
  e2e_rest -F "file=@$1" -F "fileType=$2" -F "catalogId=$3" "$api/api/files/upload" |
    python3 -c 'import json, sys; print(json.load(sys.stdin)["url"])'
}

# The catalog $1 replaced by the JSON document on standard input (its name,
# description, headers and rows).
e2e_put_catalog() {
  e2e_rest -X PUT -H 'Content-Type: application/json' --data-binary @- "$api/api/catalog/$1" >/dev/null
}

# The catalog "Herramientas" with three rows (T-01 Martillo, T-02 Alicates,
# T-03 Llave inglesa): `catalog_id`.
e2e_tools_catalog() {
  catalog_id=$(e2e_new_catalog Herramientas "Herramientas del taller" Referencia Nombre Precio)
  python3 - <<'EOS' | e2e_put_catalog "$catalog_id"
import json
rows = [{"_id": "fila-%d" % i, "Data": {"Referencia": ref, "Nombre": name, "Precio": price},
         "Files": {"Images": [], "Documents": [], "MultimediaFiles": [], "FileTitles": {}},
         "CreatedAt": "2026-01-0%dT00:00:00.000Z" % i, "UpdatedAt": "2026-01-0%dT00:00:00.000Z" % i}
        for i, (ref, name, price) in enumerate((("T-01", "Martillo", "12"), ("T-02", "Alicates", "9"),
                                                ("T-03", "Llave inglesa", "15")), 1)]
print(json.dumps({"name": "Herramientas", "description": "Herramientas del taller",
                  "headers": ["Referencia", "Nombre", "Precio"], "rows": rows}))
EOS
}

# --- the application ----------------------------------------------------------------

# Waits (up to 20 s) until the file $2 (`log` by default) holds the text $1;
# fails with a message when it does not.
e2e_wait_log() {
  for _ in $(seq 1 200); do grep -qF "$1" "${2:-$log}" && return; sleep 0.1; done
  echo "e2e: no \"$1\" in $(basename "${2:-$log}")" >&2; return 1
}

# Starts the bundle with its output appended to `log` (`app_pid`) and waits
# until the log holds $1 and a second more, touching neither the window nor
# the pointer.
e2e_launch_app() {
  "$bundle/Contents/MacOS/OrquelZovorore" >>"$log" 2>&1 &
  app_pid=$!
  e2e_wait_log "$1"
  sleep 1
}

# e2e_launch_app, then the window (`window`) placed at 0,0 in 1280x800 with
# the keyboard on it.
e2e_start_app() {
  e2e_launch_app "$1"
  e2e_place "$app_pid"
  e2e_focus "$app_pid"
}

# The visible window of the process $1.
e2e_window_of() {
  xdotool search --all --onlyvisible --pid "$1" --name "Orquel" | head -1
}

# The window of the process $1 (`window`) placed at x = $2 (0 by default),
# y = 0, in 1280x800; fails when it shows none.
e2e_place() {
  window=$(e2e_window_of "$1" || true)
  [ -n "$window" ] || { echo "e2e: the process $1 shows no window" >&2; return 1; }
  xdotool windowmove "$window" "${2:-0}" 0 windowsize "$window" 1280 800
  sleep 0.5
}

# The keyboard on the window of the process $1 (at x = $2, 0 by default):
# without a window manager keys go to the window under the pointer, and
# shortcuts want an active window.
e2e_focus() {
  xdotool mousemove $((${2:-0} + 640)) 100
  xdotool windowfocus --sync "$(e2e_window_of "$1")"
  sleep 0.5
}

# A device of its own: e2e_start_device NAME URL LOG X starts a copy of the
# bundle whose .env names the server's address URL, with its own home, data,
# settings, cache and runtime folders (one device's window is not handed to
# the other), its output in $artifacts/LOG, and its window at x = X once it
# shows the sign-in screen. Prints the process id: app_a=$(e2e_start_device …).
e2e_start_device() {
  local name=$1 url=$2 log="$artifacts/$3" x=$4 dir="$work/device-$1"
  mkdir -p "$dir/home" "$dir/data" "$dir/config" "$dir/cache" "$dir/run"
  chmod 700 "$dir/run"
  cp -r "$bundle_src" "$dir/OrquelZovorore.app"
  mkdir -p "$dir/OrquelZovorore.app/Contents/Resources"
  printf 'API_BASE_URL=%s\n' "$url" >"$dir/OrquelZovorore.app/Contents/Resources/.env"
  : >"$log"
  HOME="$dir/home" XDG_DATA_HOME="$dir/data" XDG_CONFIG_HOME="$dir/config" XDG_CACHE_HOME="$dir/cache" \
    XDG_RUNTIME_DIR="$dir/run" \
    "$dir/OrquelZovorore.app/Contents/MacOS/OrquelZovorore" >>"$log" 2>&1 &
  local pid=$!
  # (A command substitution runs without set -e: each step says when it fails.)
  e2e_wait_log "No hay sesión JWT válida" "$log" || exit 1
  sleep 1
  e2e_place "$pid" "$x" || { echo "e2e: device $name shows no window" >&2; exit 1; }
  echo "$pid"
}

# Ends the process whose id the variable named $1 holds (with the signal $2,
# TERM by default), waits for it and empties the variable. A process already
# gone is a failure.
e2e_stop() {
  kill -s "${2:-TERM}" "${!1}"
  wait "${!1}" 2>/dev/null || true
  printf -v "$1" '%s' ""
}

# A screenshot of the whole display: $artifacts/$1.
e2e_shot() { xwd -root -silent | xwdtopnm 2>/dev/null | pnmtopng >"$artifacts/$1"; }

# Runs a few lines of Python with atspi.py (the controls on the accessibility
# bus) given `app`, the application; the arguments after the code are argv[1:].
e2e_atspi() {
  local code=$1; shift
  /usr/bin/python3 - "$e2e_here" "$artifacts" "$@" <<EOS
import os, re, sys
sys.path.insert(0, sys.argv.pop(1))
import atspi
atspi.setup(sys.argv.pop(1))
app = atspi.application()
$code
EOS
}

# Fails when a token or a password of the run appears in the files named.
e2e_no_secrets() {
  if grep -qE "accessToken|refreshToken|Bearer|e2e-secreto-1${E2E_SECRETS:+|$E2E_SECRETS}" "$@"; then
    echo "e2e: a secret reached a log"; exit 1
  fi
}

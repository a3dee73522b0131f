# The set-up every end-to-end driver shares; each driver sources it after
# reading its arguments:
#   . "$(dirname "$0")/preamble.sh"
# It gives the tool checks, the move into a virtual display with a private
# D-Bus session and keyring, a scratch folder that goes away with every
# process the driver started, the accessibility bus, a copy of the bundle, a
# real orquel-server with the "e2e" administrator, the application started
# with its window placed, and the check that no secret reached a log.
#
# The driver keeps the ids of what it starts in the variables named in
# e2e_pid_vars; the cleanup ends them in that order (empty ones are skipped).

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

# Runs the driver again inside a virtual display (no window manager) and a
# private D-Bus session with a keyring: e2e_enter_display [--screen WxH] "$0" "$@".
e2e_enter_display() {
  local screen=1280x800
  if [ "$1" = --screen ]; then screen=$2; shift 2; fi
  if [ -z "${ORQUEL_E2E_INNER:-}" ]; then
    export ORQUEL_E2E_INNER=1
    exec xvfb-run -a -s "-screen 0 ${screen}x24" "$e2e_here/../support/with-keyring.sh" "$@"
  fi
}

e2e_cleanup() {
  local name
  for name in $e2e_pid_vars; do
    [ -n "${!name:-}" ] && kill "${!name}" 2>/dev/null || true
  done
  wait 2>/dev/null || true
  rm -rf "$work"
}

# The scratch folder `work` (with home/, data/ and the folders named below
# it), removed on exit with every process started; HOME points into it.
e2e_scratch() {
  work=$(mktemp -d)
  trap e2e_cleanup EXIT
  local dir
  mkdir -p "$artifacts" "$work/home" "$work/data"
  for dir in "$@"; do mkdir -p "$work/$dir"; done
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

# A copy of the bundle in the scratch folder: `bundle`.
e2e_copy_bundle() {
  cp -r "$1" "$work/OrquelZovorore.app"
  bundle="$work/OrquelZovorore.app"
}

# The server's administrator "e2e" (named $1, "Prueba E2E" by default) in
# $work/data, the server on a free port (`port`, `api`), started again by
# e2e_serve when a driver stops it.
e2e_start_server() {
  port=$(e2e_free_port)
  api="http://127.0.0.1:$port"
  printf 'e2e-secreto-1\n' | "$server_bin" admin create --email e2e@orquel.local --username e2e --name "${1:-Prueba E2E}" \
    --data "$work/data" >/dev/null
  : >"$artifacts/server.log"
  e2e_serve
}
e2e_serve() {
  "$server_bin" serve --listen "127.0.0.1:$port" --data "$work/data" >>"$artifacts/server.log" 2>&1 &
  server_pid=$!
  for _ in $(seq 1 100); do curl -fsS "$api/api/health" >/dev/null 2>&1 && return; sleep 0.1; done
  echo "e2e: the server did not start"; exit 1
}

# The bundle's .env (one line per argument) and no update checks.
e2e_write_env() {
  mkdir -p "$bundle/Contents/Resources"
  printf '%s\n' "$@" >"$bundle/Contents/Resources/.env"
  export ORQUEL_APPCAST_URL="http://127.0.0.1:9/appcast.xml"
}

# The administrator's token: `token`.
e2e_admin_token() {
  token=$(curl -fsS -H 'Content-Type: application/json' \
    -d '{"emailOrUsername":"e2e","password":"e2e-secreto-1"}' "$api/api/auth/login" |
    python3 -c 'import json, sys; print(json.load(sys.stdin)["accessToken"])')
}

# The catalog "Herramientas" with three rows (T-01 Martillo, T-02 Alicates,
# T-03 Llave inglesa), made through the REST API as the administrator:
# `catalog_id`. Defines rest (curl with the administrator's token).
e2e_tools_catalog() {
  e2e_admin_token
  rest() { curl -fsS -H "Authorization: Bearer $token" -H 'Content-Type: application/json' "$@"; }
  catalog_id=$(rest -d '{"name":"Herramientas","description":"Herramientas del taller","headers":["Referencia","Nombre","Precio"]}' \
    "$api/api/catalog" | python3 -c 'import json, sys; d = json.load(sys.stdin); print(d.get("id") or d["data"]["id"])')
  python3 - >"$work/catalog.json" <<'EOS'
import json
rows = [{"_id": "fila-%d" % i, "Data": {"Referencia": ref, "Nombre": name, "Precio": price},
         "Files": {"Images": [], "Documents": [], "MultimediaFiles": [], "FileTitles": {}},
         "CreatedAt": "2026-01-0%dT00:00:00.000Z" % i, "UpdatedAt": "2026-01-0%dT00:00:00.000Z" % i}
        for i, (ref, name, price) in enumerate((("T-01", "Martillo", "12"), ("T-02", "Alicates", "9"),
                                                ("T-03", "Llave inglesa", "15")), 1)]
print(json.dumps({"name": "Herramientas", "description": "Herramientas del taller",
                  "headers": ["Referencia", "Nombre", "Precio"], "rows": rows}))
EOS
  rest -X PUT --data-binary @"$work/catalog.json" "$api/api/catalog/$catalog_id" >/dev/null
}

# Waits (up to 20 s) until the file $2 (`log` by default) holds the text $1.
e2e_wait_log() {
  for _ in $(seq 1 200); do grep -qF "$1" "${2:-$log}" && return; sleep 0.1; done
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

# e2e_launch_app, then the window placed at 0,0 in 1280x800 with the
# keyboard on it.
e2e_start_app() {
  "$bundle/Contents/MacOS/OrquelZovorore" >>"$log" 2>&1 &
  app_pid=$!
  e2e_place_window "$1"
}
e2e_place_window() {
  e2e_wait_log "$1"
  sleep 1
  local window
  window=$(xdotool search --onlyvisible --pid "$app_pid" --name "Orquel" | head -1)
  xdotool windowmove "$window" 0 0 windowsize "$window" 1280 800
  sleep 0.5
  xdotool mousemove 640 100
  xdotool windowfocus --sync "$window"
  sleep 0.5
}

# Fails when a token or a password of the run appears in the files named.
e2e_no_secrets() {
  if grep -qE "accessToken|refreshToken|Bearer|e2e-secreto-1${E2E_SECRETS:+|$E2E_SECRETS}" "$@"; then
    echo "e2e: a secret reached a log"; exit 1
  fi
}

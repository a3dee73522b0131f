#!/bin/bash
# End to end: the real bundle under Xvfb against a real orquel-server. Signs in
# through the screen, quits, starts again and expects the session restored.
# Usage: e2e_signin.sh SERVER_BINARY BUNDLE_DIR ARTIFACT_DIR
set -euo pipefail
server_bin=$1; bundle_src=$2; artifacts=$3
here=$(cd "$(dirname "$0")" && pwd)
. "$here/preamble.sh"
e2e_require xvfb-run xdotool xwd dbus-run-session gnome-keyring-daemon /usr/libexec/at-spi-bus-launcher
e2e_require_python pyatspi
e2e_enter_display "$0" "$@"

e2e_scratch
e2e_a11y_bus
e2e_copy_bundle "$bundle_src"
e2e_start_server
e2e_write_env "API_BASE_URL=$api" USE_S3=true S3_BUCKET_NAME=orquel-catalogo

shot() { xwd -root -silent | xwdtopnm 2>/dev/null | pnmtopng >"$artifacts/$1"; }
wait_for_log() { # file text seconds
  for _ in $(seq 1 $(($3 * 10))); do grep -qF "$2" "$1" && return 0; sleep 0.1; done
  echo "e2e: no \"$2\" in $1"; return 1
}
start_app() {
  "$bundle/Contents/MacOS/OrquelZovorore" >"$artifacts/$1" 2>&1 &
  app_pid=$!
  wait_for_log "$artifacts/$1" "Intentando restaurar sesión" 20
  sleep 1
}
stop_app() { kill "$app_pid"; wait "$app_pid" 2>/dev/null || true; app_pid=""; }

# First start: nothing stored, the sign-in screen; sign in with real clicks and keys.
start_app app-first.log
wait_for_log "$artifacts/app-first.log" "No hay sesión JWT válida" 20
# The two fields found by their names on the accessibility bus.
E2E_HERE="$here" /usr/bin/python3 - "$artifacts" <<'EOS'
import os, sys
sys.path.insert(0, os.environ["E2E_HERE"])
import atspi
atspi.setup(sys.argv[1])
atspi.sign_in(atspi.application(), "e2e", "e2e-secreto-1")
EOS
wait_for_log "$artifacts/app-first.log" "✅ Login exitoso para: e2e" 20
sleep 1
shot main-window.png
stop_app

# Second start: the stored session is restored without signing in.
start_app app-second.log
wait_for_log "$artifacts/app-second.log" "✅ Sesión JWT restaurada para: e2e@orquel.local" 20
sleep 1
shot restored.png
stop_app
e2e_no_secrets "$artifacts"/app-*.log "$artifacts/server.log"
echo "e2e: 1 passed, 0 failed"

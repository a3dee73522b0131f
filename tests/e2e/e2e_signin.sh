#!/bin/bash
# End to end: the real bundle under Xvfb against a real orquel-server. Signs in
# through the screen, quits, starts again and expects the session restored.
# Usage: e2e_signin.sh SERVER_BINARY BUNDLE_DIR ARTIFACT_DIR
set -euo pipefail
server_bin=$1; bundle_src=$2; artifacts=$3
. "$(dirname "$0")/preamble.sh"
e2e_begin "$0" "$@"
e2e_bundle_and_server USE_S3=true S3_BUCKET_NAME=orquel-catalogo

# Each start has a log of its own.
start_app() {
  log="$artifacts/$1"
  e2e_launch_app "Intentando restaurar sesión"
}

# First start: nothing stored, the sign-in screen; sign in with real clicks and keys.
start_app app-first.log
e2e_wait_log "No hay sesión JWT válida"
# The two fields found by their names on the accessibility bus.
e2e_atspi 'atspi.sign_in(app, "e2e", "e2e-secreto-1")'
e2e_wait_log "✅ Login exitoso para: e2e"
sleep 1
e2e_shot main-window.png
e2e_stop app_pid

# Second start: the stored session is restored without signing in.
start_app app-second.log
e2e_wait_log "✅ Sesión JWT restaurada para: e2e@orquel.local"
sleep 1
e2e_shot restored.png
e2e_stop app_pid
e2e_no_secrets "$artifacts"/app-*.log "$artifacts/server.log"
echo "e2e: 1 passed, 0 failed"

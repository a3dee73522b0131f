#!/bin/bash
# End to end: the real bundle under Xvfb against a real orquel-server. Signs in
# through the screen, quits, starts again and expects the session restored.
# Usage: e2e_signin.sh SERVER_BINARY BUNDLE_DIR ARTIFACT_DIR
set -euo pipefail
server_bin=$1; bundle_src=$2; artifacts=$3
for tool in xvfb-run xdotool xwd dbus-run-session gnome-keyring-daemon; do
  command -v "$tool" >/dev/null || { echo "e2e: $tool is missing (scripts/setup installs it)"; exit 1; }
done
if [ -z "${ORQUEL_E2E_INNER:-}" ]; then
  # Re-run inside a virtual display and a private D-Bus session with a keyring.
  export ORQUEL_E2E_INNER=1
  exec xvfb-run -a -s "-screen 0 1280x800x24" "$(dirname "$0")/../support/with-keyring.sh" "$0" "$@"
fi

work=$(mktemp -d)
server_pid=""; app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$artifacts" "$work/home" "$work/data"
export HOME="$work/home"

# A private copy of the bundle, so its configuration does not touch the build tree.
cp -r "$bundle_src" "$work/OrquelZovorore.app"
bundle="$work/OrquelZovorore.app"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
printf 'e2e-secreto-1\n' | "$server_bin" admin create --email e2e@orquel.local --username e2e --name "Prueba E2E" \
  --data "$work/data" >/dev/null
"$server_bin" serve --listen "127.0.0.1:$port" --data "$work/data" >"$artifacts/server.log" 2>&1 &
server_pid=$!
for _ in $(seq 1 100); do curl -fsS "http://127.0.0.1:$port/api/health" >/dev/null 2>&1 && break; sleep 0.1; done
mkdir -p "$bundle/Contents/Resources"
printf 'API_BASE_URL=http://127.0.0.1:%s\nUSE_S3=true\nS3_BUCKET_NAME=orquel-catalogo\n' "$port" \
  >"$bundle/Contents/Resources/.env"
export ORQUEL_APPCAST_URL="http://127.0.0.1:9/appcast.xml"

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

# First start: nothing stored, the sign-in screen; sign in with the mouse and keyboard.
start_app app-first.log
wait_for_log "$artifacts/app-first.log" "No hay sesión JWT válida" 20
window=$(xdotool search --onlyvisible --name "Orquel" | head -1)
eval "$(xdotool getwindowgeometry --shell "$window")"
center=$((X + WIDTH / 2))
echo "e2e: window $window at $X,$Y size ${WIDTH}x$HEIGHT"
xdotool mousemove "$center" $((Y + 197)) click 1; sleep 0.3
xdotool type --delay 15 "e2e"
xdotool mousemove "$center" $((Y + 265)) click 1; sleep 0.3
xdotool type --delay 15 "e2e-secreto-1"
xdotool key Return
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
if grep -qE "accessToken|refreshToken|Bearer|e2e-secreto-1" "$artifacts"/app-*.log "$artifacts/server.log"; then
  echo "e2e: a secret reached a log"; exit 1
fi
echo "e2e: 1 passed, 0 failed"

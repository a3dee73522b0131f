#!/bin/bash
# End to end: edits made while the server does not answer are kept on this
# computer and reach the server by themselves when it answers again, with the
# real bundle under Xvfb against a real orquel-server.
#
# A catalog with three rows is prepared through the REST API; the user signs
# in and opens it. The server is then killed (kill -9; the network link stays
# up): a row is edited, a row added and a new catalog created in the
# application; the catalog, closed and opened again, still shows both changes
# and its status line says they wait to be sent (screenshot offline-pending).
# The server is started again on the same port and data: the changes arrive
# by themselves within a minute, each once (checked on the server). Then the
# application is quit, the server stopped, and the application started again:
# it opens the signed-in user's cached catalogs (not the sign-in screen); an
# edit made there arrives when the server is started once more.
# e2e_offline.py drives the screens (controls found by name on the
# accessibility bus, real clicks and keys) and checks the server.
# Usage: e2e_offline.sh SERVER_BINARY BUNDLE_DIR ARTIFACT_DIR
set -euo pipefail
server_bin=$1; bundle_src=$2; artifacts=$3
. "$(dirname "$0")/preamble.sh"
e2e_begin "$0" "$@"
e2e_bundle_and_server

# The catalog and its rows.
e2e_tools_catalog

driver() { timeout 200 /usr/bin/python3 "$e2e_here/e2e_offline.py" "$1" "$api" "$artifacts" "$catalog_id"; }

e2e_start_app "No hay sesión JWT válida"
driver online

# The server goes away without a word; the link stays up.
e2e_stop server_pid KILL
driver offline

# The same server back on the same port and data: the queue goes out by itself.
e2e_serve
driver replayed

# Quit (Ctrl+Q), the server stopped, the application started again.
driver quit
for _ in $(seq 1 100); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$app_pid" 2>/dev/null; then
  echo "e2e: the application did not quit; its windows: $(xdotool search --onlyvisible --pid "$app_pid" --name '.*' | tr '\n' ' ')"
  e2e_shot failure.png
  exit 1
fi
wait "$app_pid" 2>/dev/null || true
app_pid=""
e2e_stop server_pid
e2e_start_app "🔐 Intentando restaurar sesión..."
driver restarted
e2e_serve
driver arrived

e2e_no_secrets "$log" "$artifacts/server.log"

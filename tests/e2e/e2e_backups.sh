#!/bin/bash
# End to end: the backups tab of the real bundle under Xvfb against a real
# orquel-server and a fake Google (e2e_fake_google). The administrator
# authorises Google Drive through the loopback flow (the "browser" is curl,
# started by the xdg-open stand-in), creates catalogs, users and project
# backups, downloads a catalogs backup through the save panel, restores a
# deleted catalog from it (its rows back on the server) and deletes the
# backup. e2e_backups.py drives the screens by accessible names with real
# clicks and keys. Takes the screenshots docs/screenshots/admin-backups*.png.
# Usage: e2e_backups.sh SERVER_BINARY BUNDLE_DIR ARTIFACT_DIR FAKE_GOOGLE_BINARY
set -euo pipefail
server_bin=$1; bundle_src=$2; artifacts=$3; google_bin=$4
. "$(dirname "$0")/preamble.sh"
e2e_begin "$0" "$@"
mkdir -p "$work/downloads" "$work/project/src"

"$google_bin" e2e-client.apps e2e-secret >"$work/google.txt" 2>"$artifacts/google.log" &
google_pid=$!
for _ in $(seq 1 100); do [ -s "$work/google.txt" ] && break; sleep 0.1; done
google=$(head -1 "$work/google.txt")

# The "browser": writes the address down and, for Google's consent page,
# follows it (the fake answers with the redirect to the app's listener).
e2e_fake_xdg_open "case \"\$1\" in
  $google/*) curl -sSL --max-time 20 \"\$1\" >>\"$work/browser.txt\" 2>&1 & ;;
esac"
e2e_bundle_and_server GOOGLE_CLIENT_ID=e2e-client.apps GOOGLE_CLIENT_SECRET=e2e-secret \
  GOOGLE_DRIVE_FOLDER=Backups_E2E "GOOGLE_OAUTH_AUTH_URL=$google/o/oauth2/v2/auth" \
  "GOOGLE_OAUTH_TOKEN_URL=$google/token" "GOOGLE_DRIVE_API_URL=$google"
export ORQUEL_BACKUP_DIR="$work/local-backups"

# A catalog with rows to back up, and a small project (the app's working folder).
PYTHONPATH="$e2e_here" /usr/bin/python3 - "$api" "$token" <<'EOF'
import sys
from atspi import new_catalog, setup
setup(".", sys.argv[1])
rows = [{"_id": "f-%d" % i, "Data": {"Referencia": "R-%03d" % i, "Notas": "nota %d" % i},
         "Files": {"Images": [], "Documents": [], "MultimediaFiles": [], "FileTitles": {}},
         "CreatedAt": "2026-11-05T10:00:00.000Z", "UpdatedAt": "2026-11-05T10:00:00.000Z"} for i in range(3)]
new_catalog(sys.argv[2], "Herramientas", "Fichas del taller", ["Referencia", "Notas"], rows)
EOF
printf '{"version": 6}\n' >"$work/project/CMakePresets.json"
printf 'int main() { return 0; }\n' >"$work/project/src/main.cpp"
printf '# Proyecto de prueba\n' >"$work/project/README.md"

# The application runs in the project's folder.
cd "$work/project"
e2e_start_app "No hay sesión JWT válida"
cd - >/dev/null

timeout 240 /usr/bin/python3 "$e2e_here/e2e_backups.py" "$api" "$artifacts" "$work"
E2E_SECRETS="e2e-secret\b|access_token|refresh_token" e2e_no_secrets "$log" "$artifacts/server.log"

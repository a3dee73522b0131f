#!/bin/sh
# Runs a command with a private PulseAudio server whose only output is a null
# sink, so that sound plays (to nowhere, at its real pace) on a machine without
# a sound card or a desktop. Qt Multimedia finds its sound outputs through
# PulseAudio on Linux; PULSE_SERVER points it at this server alone, whatever
# the desktop of whoever runs the tests offers.
#
# The server lives in a temporary folder (socket, cookie, state), is a child of
# this script, dies with it (parent-death signal) and is stopped when the
# command ends. Works as root too: the server then only warns.
set -u

if ! command -v pulseaudio >/dev/null 2>&1; then
  echo "with-null-sound-output: pulseaudio is not installed (scripts/setup installs it)" >&2
  exit 1
fi

dir=$(mktemp -d "${TMPDIR:-/tmp}/orquel-sound.XXXXXX") || exit 1
server=""
child=""
cleanup() {
  for pid in $child $server; do
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

export PULSE_SERVER="unix:$dir/native"
export PULSE_COOKIE="$dir/cookie"
# The client must not start a server of its own nor look at the desktop's.
printf 'autospawn = no\n' >"$dir/client.conf"
export PULSE_CLIENTCONFIG="$dir/client.conf"

# -n: no default script (it would look for sound cards); the two modules give
# a local socket and one null sink, which becomes the default output.
(
  export HOME="$dir" XDG_RUNTIME_DIR="$dir" XDG_CONFIG_HOME="$dir/config" \
    PULSE_RUNTIME_PATH="$dir/runtime" PULSE_STATE_PATH="$dir/state"
  unset DBUS_SESSION_BUS_ADDRESS
  exec setpriv --pdeathsig KILL -- pulseaudio -n --daemonize=no --use-pid-file=no \
    --exit-idle-time=-1 --disallow-exit --disallow-module-loading --log-target=file:"$dir/server.log" \
    -L "module-native-protocol-unix auth-anonymous=1 socket=$dir/native" \
    -L "module-null-sink sink_name=orquel_null sink_properties=device.description=Salida_nula"
) &
server=$!

# Ready once a client can talk to it (up to 20 s on a busy machine).
tries=0
until pactl info >/dev/null 2>&1; do
  if ! kill -0 "$server" 2>/dev/null || [ $tries -ge 200 ]; then
    echo "with-null-sound-output: the sound server did not start" >&2
    cat "$dir/server.log" >&2 2>/dev/null
    exit 1
  fi
  tries=$((tries + 1))
  sleep 0.1
done

# In the background so that a signal to this script is handled at once (and
# passed on to the command by the cleanup) rather than after the command ends.
"$@" &
child=$!
wait "$child"
status=$?
child=""
exit $status

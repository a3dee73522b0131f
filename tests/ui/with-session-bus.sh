#!/bin/sh
# Runs a command on a private D-Bus session bus, so that a test can offer its
# own desktop services without reaching the desktop of whoever runs it.
exec dbus-run-session -- "$@"

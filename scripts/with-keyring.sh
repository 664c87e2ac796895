#!/usr/bin/env bash
# Runs a command inside a private D-Bus session with an unlocked gnome-keyring Secret Service,
# whose keyring files live in a temporary folder removed afterwards (the user's own keyring
# is never touched). Works headless and as root.
# Usage: scripts/with-keyring.sh COMMAND [ARGS...]
set -euo pipefail

if [[ $# -eq 0 ]]; then
  echo "usage: $0 COMMAND [ARGS...]" >&2
  exit 2
fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/docextract-keyring.XXXXXX")
mkdir -p "$scratch/data" "$scratch/run" "$scratch/config"
chmod 700 "$scratch" "$scratch/run"
trap 'rm -rf "$scratch"' EXIT

status=0
XDG_DATA_HOME="$scratch/data" XDG_RUNTIME_DIR="$scratch/run" XDG_CONFIG_HOME="$scratch/config" \
  dbus-run-session -- bash -c '
    # In the foreground (backgrounded here) so that it can be stopped with the session.
    echo -n docextract-test |
      gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
    keyring=$!
    for _ in $(seq 100); do
      if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
           org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
         grep -q "boolean true"; then
        break
      fi
      sleep 0.05
    done
    status=0
    "$@" || status=$?
    kill "$keyring" 2>/dev/null || true
    wait "$keyring" 2>/dev/null || true
    exit "$status"' with-keyring "$@" 2> >(grep --line-buffered -v "Failed to set fd limit" >&2) || status=$?
exit "$status"

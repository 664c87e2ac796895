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
    echo -n docextract-test | gnome-keyring-daemon --unlock --components=secrets >/dev/null
    exec "$@"' with-keyring "$@" || status=$?
exit "$status"

#!/usr/bin/env bash
# Proves the Debian package on a clean Debian 12: builds a minimal root with mmdebstrap from
# Debian's archive, installs dist/docextract_<version>_amd64.deb there with apt-get (a library
# missing from Depends: fails here), runs the program as an ordinary user in that root, in a
# private network namespace, against a stand-in model service on loopback, extracts a PDF, a
# DOCX and a JPEG through its HTTP API, then purges the package and shows that nothing of it
# is left outside the user's folders.
#
# Usage: scripts/package-check.sh [PACKAGE.deb]     (as root; after scripts/package.sh)
# Takes a few minutes, most of it mmdebstrap; not part of the CI run.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD

if [[ $(id -u) -ne 0 ]]; then
  echo "package-check.sh: run as root (mmdebstrap, chroot and unshare need it)" >&2
  exit 1
fi
version=$(sed -n 's/.*kProgramVersion = "\(.*\)";/\1/p' src/app/command_line.h)
package=$(realpath "${1:-dist/docextract_${version}_amd64.deb}")
[[ -f $package ]] || { echo "package-check.sh: no $package: run scripts/package.sh" >&2; exit 1; }
bash scripts/install-deps.sh --package >/dev/null
# The root's mounts (/proc, a pseudo-terminal instance for apt) live in a mount namespace of
# this run's own: they never show on the host and go when the run ends.
if [[ -z ${PACKAGE_CHECK_PRIVATE_MOUNTS:-} ]]; then
  PACKAGE_CHECK_PRIVATE_MOUNTS=1 exec unshare --mount --propagation private bash "$0" "$package"
fi

work=$repo/build-package-check
root=$work/root
user_id=1000
home=/home/user
runtime=/run/user/$user_id
provider_port=8099

rm -rf "$work"
mkdir -p "$work"

in_root() { chroot "$root" "$@"; }
step() { printf '\n=== %s\n' "$*"; }
# Every file and folder of the root that belongs to the system (not to the user, nor to apt's
# and dpkg's own records, caches and logs), with its type.
system_files() {
  (cd "$root" && find . -xdev \( -path ./proc -o -path ./dev -o -path ./tmp -o -path ./run \
      -o -path .$home -o -path ./var/lib/apt -o -path ./var/lib/dpkg -o -path ./var/cache \
      -o -path ./var/log \) -prune -o -printf '%y %p\n' | sort)
}

step "A clean Debian 12 root (mmdebstrap --variant=apt bookworm)"
mmdebstrap --variant=apt --quiet bookworm "$root" "deb http://deb.debian.org/debian bookworm main"
cp /etc/resolv.conf "$root/etc/resolv.conf"
mount -t proc proc "$root/proc"
mount -t devpts -o newinstance,ptmxmode=0666 devpts "$root/dev/pts"
mount --bind "$root/dev/pts/ptmx" "$root/dev/ptmx"
in_root apt-get update -qq
echo "packages in the root: $(in_root dpkg-query -W | wc -l)"
system_files >"$work/before.txt"

step "apt-get install ./$(basename "$package")"
cp "$package" "$root/tmp/"
in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends \
  "./tmp/$(basename "$package")" 2>&1 |
  grep -v -E '^(Get:|Selecting|Preparing|Unpacking|Setting up lib|Processing|Reading|Building|Fetched|debconf|Need to get|Note, selecting)' ||
  true
rm "$root/tmp/$(basename "$package")"
echo
in_root dpkg-query -W -f='Package: ${Package}\nVersion: ${Version}\nInstalled-Size: ${Installed-Size} KiB\nDepends: ${Depends}\nRecommends: ${Recommends}\n' docextract
echo "Installed files:"
in_root dpkg -L docextract | sed 's/^/  /'

step "docextract --version"
in_root docextract --version

step "The menu entry and the units (installed, not enabled)"
grep -E '^(Name|Exec|Icon|Categories)=' "$root/usr/share/applications/docextract.desktop"
ls "$root/lib/systemd/system/docextract.service" "$root/lib/systemd/system/docextract@.service"
if ls "$root"/etc/systemd/system/*/docextract*.service >/dev/null 2>&1; then
  echo "the unit is enabled" >&2
  exit 1
fi
echo "not enabled"

step "The user's settings: a model service on loopback"
mkdir -p "$root$home/.config/docextract" "$root$runtime"
cat >"$root$home/.config/docextract/ai_settings.json" <<JSON
{
  "ai_provider": "openai",
  "ai_api_key": "check-key",
  "ai_model": "gpt-4o",
  "ai_endpoint": "http://127.0.0.1:$provider_port/v1"
}
JSON
chown -R "$user_id:$user_id" "$root$home" "$root$runtime"
chmod 0700 "$root$runtime"
cat "$root$home/.config/docextract/ai_settings.json"; echo

documents=$work/documents
mkdir -p "$documents"
python3 packaging/check/make_pdf.py "$documents/invoice.pdf"
cp tests/fixtures/intake/invoice_ru.docx "$documents/invoice.docx"
cp tests/fixtures/intake/pictures/scan.jpg "$documents/passport.jpg"

step "docextract --serve as user $user_id in the root, private network, three documents"
export root home runtime user_id provider_port documents repo
unshare --net bash -euo pipefail -c '
  ip link set lo up
  python3 "$repo/packaging/check/fake_openai.py" "$provider_port" &
  provider=$!
  chroot --userspec="$user_id:$user_id" "$root" env -i HOME="$home" \
    XDG_RUNTIME_DIR="$runtime" PATH=/usr/bin:/bin LANG=C.UTF-8 \
    docextract --serve --host 127.0.0.1 --port 5000 2>"$documents/server.log" &
  server=$!
  trap "kill $provider $server 2>/dev/null || true" EXIT
  for _ in $(seq 150); do  # both up: any HTTP answer will do
    curl -s -o /dev/null "http://127.0.0.1:$provider_port/" &&
      curl -s -o /dev/null http://127.0.0.1:5000/healthz && break
    sleep 0.2
  done
  extract() {  # route, file
    printf "POST /api/extract_%s  %s\n" "$1" "$(basename "$2")"
    curl -sS --max-time 120 -w "  HTTP %{http_code}\n" -F "file=@$2" \
      "http://127.0.0.1:5000/api/extract_$1" >"$documents/reply.txt" || true
    python3 -c "
import json, sys
body, _, status = open(sys.argv[1], encoding=\"utf-8\").read().rpartition(\"  HTTP \")
try:
    reply = json.loads(body)
    body = json.dumps(reply, ensure_ascii=False, sort_keys=True)
except ValueError:
    reply = {}
print(\"  \" + body.strip())
print(\"  HTTP \" + status.strip())
sys.exit(0 if status.strip() == \"200\" and reply.get(\"success\") is True else 1)" \
      "$documents/reply.txt"
  }
  failed=0
  extract invoice "$documents/invoice.pdf" || failed=$((failed + 1))
  extract invoice "$documents/invoice.docx" || failed=$((failed + 1))
  extract passport "$documents/passport.jpg" || failed=$((failed + 1))
  echo
  echo "The user'"'"'s folders while it runs:"
  (cd "$root" && find ".$home/.config/docextract" ".$runtime/docextract" \
     -printf "  %M uid=%U %p\n")
  kill -TERM "$server"
  wait "$server" || true
  echo "Server log:"
  sed "s/^/  /" "$documents/server.log"
  if ((failed)); then echo "$failed extraction(s) failed" >&2; exit 1; fi
'

step "apt-get purge --autoremove docextract"
in_root env DEBIAN_FRONTEND=noninteractive apt-get purge -y --autoremove docextract 2>&1 |
  grep -v -E '^(Reading|Building|\(Reading|Processing)' || true
in_root dpkg-query -W -f='${db:Status-Status}\n' docextract 2>/dev/null |
  sed 's/^/dpkg status of docextract: /' || echo "dpkg knows no docextract any more"
system_files >"$work/after.txt"
echo "System files added or removed since before the install (outside the user's folders):"
if diff "$work/before.txt" "$work/after.txt" >"$work/diff.txt"; then
  echo "  none"
else
  sed 's/^/  /' "$work/diff.txt"
  exit 1
fi
echo "Anything named docextract outside the user's folders:"
left=$( (cd "$root" && find . -xdev \( -path ./proc -o -path ./dev -o -path .$home \
    -o -path ./run/user \) -prune -o -iname '*docextract*' -print) )
echo "${left:-  none}"
[[ -z $left ]]
echo "Left in the user's folders (theirs to keep or delete):"
(cd "$root" && find ".$home/.config" ".$runtime" -printf '  %p\n')
step "package-check: passed in ${SECONDS} s"

#!/usr/bin/env bash
# Builds the Debian package dist/docextract_<version>_amd64.deb from a clean copy of the source
# tree (the files git knows, as they are in the working tree) with debhelper, then checks it:
# lintian, the menu entry, and what the package holds and needs.
#
# Usage: scripts/package.sh        (as root, or with sudo for the packages it installs)
#
# debhelper rather than CPack: dh_shlibdeps computes Depends: from the program's libraries,
# dh_installsystemd installs the unit, and stripping, compression of the manual page and
# changelog, file modes and md5sums come out as Debian policy and lintian expect, without
# hand-written install rules for each.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

bash scripts/install-deps.sh
bash scripts/install-deps.sh --package

version=$(sed -n 's/.*kProgramVersion = "\(.*\)";/\1/p' src/app/command_line.h)
changelog_version=$(dpkg-parsechangelog -l packaging/debian/changelog -S Version)
if [[ "$version" != "$changelog_version" ]]; then
  echo "package.sh: the program says version $version, packaging/debian/changelog" \
       "$changelog_version: add a changelog entry for $version" >&2
  exit 1
fi

# A clean tree: nothing of earlier builds, with packaging/debian as its debian/.
stage=$root/build-package
rm -rf "$stage"
mkdir -p "$stage/docextract-$version"
source_dir=$stage/docextract-$version
git ls-files -z --cached --others --exclude-standard |
  while IFS= read -r -d '' file; do [[ -e $file ]] && printf '%s\0' "$file"; done |
  tar --null -T - -cf - | tar -xf - -C "$source_dir"
cp -r packaging/debian "$source_dir/debian"
# The machine-readable copyright file carries the licence's full text (Debian has no copy of
# the AGPL in /usr/share/common-licenses).
{
  cat packaging/debian/copyright.in
  sed -e 's/[[:space:]]*$//' -e 's/^$/./' -e 's/^/ /' LICENSE
} >"$source_dir/debian/copyright"
rm "$source_dir/debian/copyright.in"

(
  cd "$source_dir"
  DEB_BUILD_OPTIONS="noddebs parallel=$(nproc)" dpkg-buildpackage -b -us -uc
)

package=docextract_${version}_amd64.deb
mkdir -p dist
cp "$stage/$package" "dist/$package"

echo
echo "=== dist/$package"
dpkg-deb --field "dist/$package" Package Version Installed-Size Depends Recommends
echo
dpkg-deb --contents "dist/$package" | awk '{print $1, $6}'
echo
echo "=== desktop-file-validate"
desktop-file-validate packaging/docextract.desktop && echo "packaging/docextract.desktop: ok"
echo
echo "=== lintian"
# Errors fail the build; warnings are listed (packaging/README.md says which remain and why).
lintian --fail-on error --display-info --tag-display-limit 0 "dist/$package"
echo "lintian: no errors"

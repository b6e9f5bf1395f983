#!/usr/bin/env bash
# Installs the Debian package into this system as a person would (apt-get install ./….deb), checks
# it as a desktop sees it, and purges it again, also when a check fails. Run as root, after the
# other desktop tests: scripts/package-test.sh PACKAGE.deb
set -euo pipefail
cd "$(dirname "$0")/.."

deb=$(realpath "${1:?usage: package-test.sh PACKAGE.deb}")
id=org.quillbay.Host
sudo=""
if [[ $(id -u) -ne 0 ]]; then sudo="sudo"; fi

if dpkg-query -W -f='${Status}' quillbay 2>/dev/null | grep -q "installed"; then
  echo "package-test: a quillbay package is installed already; remove it first" >&2
  exit 1
fi

work=$(mktemp -d /tmp/qb-package-test.XXXXXX)
installed=0
cleanup() {
  status=$?
  if ((installed)); then
    DEBIAN_FRONTEND=noninteractive $sudo apt-get purge -y -qq quillbay >"$work/purge.log" 2>&1 ||
      { cat "$work/purge.log" >&2; status=1; }
  fi
  if dpkg-query -W -f='${Status}' quillbay 2>/dev/null | grep -q "installed"; then
    echo "package-test: the package is still installed" >&2
    status=1
  fi
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT

fail() {
  echo "package-test: $*" >&2
  exit 1
}

echo "package-test: lintian"
lintian --fail-on error --display-info --tag-display-limit 0 "$deb" | tee "$work/lintian.txt"
# The hardening tags are information-level, so --fail-on error lets them pass.
if grep -q ': hardening-no-' "$work/lintian.txt"; then
  fail "built without Debian's hardening: $(grep ': hardening-no-' "$work/lintian.txt" | tr '\n' ' ')"
fi
dpkg-deb -c "$deb" >"$work/contents.txt"

echo "package-test: apt-get install $(basename "$deb")"
installed=1
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "$deb" \
  >"$work/install.log" 2>&1 || { cat "$work/install.log" >&2; fail "apt-get install failed"; }
dpkg-query -L quillbay | sort >"$work/files.txt"

for file in /usr/bin/quillbay /usr/libexec/quillbay/quillbay-host \
  /usr/libexec/quillbay/quillbay-guard /usr/libexec/quillbay/quillbay-open /usr/share/quillbay/boot.py \
  /usr/share/applications/$id.desktop /usr/share/metainfo/$id.metainfo.xml \
  /usr/share/icons/hicolor/scalable/apps/$id.svg /usr/share/icons/hicolor/48x48/apps/$id.png \
  /usr/share/doc/quillbay/copyright /usr/share/man/man1/quillbay.1.gz; do
  [[ -e $file ]] || fail "$file is missing"
done
[[ $(readlink /usr/share/quillbay/python/bin/python3) == /usr/bin/python3 ]] ||
  fail "the resource folder's interpreter is not the system's"
grep -qx "Exec=/usr/bin/quillbay %u" /usr/share/applications/$id.desktop || fail "Exec line"
appstreamcli validate --no-net /usr/share/metainfo/$id.metainfo.xml >"$work/appstream.txt" 2>&1 ||
  { cat "$work/appstream.txt" >&2; fail "metainfo does not validate"; }

echo "package-test: the desktop's side"
home="$work/home"
mkdir -p "$home"
HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
  XDG_CACHE_HOME="$home/.cache" timeout 180 scripts/headless-display.sh \
  bash scripts/package-desktop-check.sh "$home"

echo "package-test: apt-get purge"
DEBIAN_FRONTEND=noninteractive $sudo apt-get purge -y -qq quillbay >"$work/purge.log" 2>&1 ||
  { cat "$work/purge.log" >&2; fail "apt-get purge failed"; }
installed=0
left=()
while read -r path; do
  # Folders the system shares (/usr/share/applications, ...) stay; nothing of the package may.
  if [[ -e $path && ! -d $path ]] || [[ -L $path ]]; then left+=("$path"); fi
done <"$work/files.txt"
for folder in /usr/share/quillbay /usr/libexec/quillbay /usr/share/doc/quillbay; do
  [[ -e $folder ]] && left+=("$folder")
done
((${#left[@]} == 0)) || fail "left behind after purge: ${left[*]}"
echo "package-test: passed ($(wc -l <"$work/contents.txt") entries in the package)"

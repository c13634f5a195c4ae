#!/usr/bin/env bash
# Builds the Debian package, installs it on this machine, checks what a user gets, and removes it
# again. Needs root (or sudo) to install: CI runs as root.
set -euo pipefail
cd "$(dirname "$0")/../.."
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
fail() { echo "package: $*" >&2; exit 1; }

if dpkg-query -W -f='${Status}' quillo 2>/dev/null | grep -q "install ok installed"; then
  fail "a quillo package is installed already; remove it first (apt-get remove quillo)"
fi
deb=$(scripts/package | tail -n1)
echo "package: built $deb"
dpkg-deb --info "$deb" | grep -E "^ (Package|Version|Section|Depends|Recommends):"

$sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "./$deb" >/dev/null
trap '$sudo env DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq --purge quillo >/dev/null 2>&1 || true' EXIT
mapfile -t files < <(dpkg -L quillo)

[ "$(command -v quillo)" = /usr/bin/quillo ] || fail "quillo is not on PATH at /usr/bin/quillo"
quillo --version | grep -qx "quillo [0-9.]*" || fail "quillo --version printed '$(quillo --version)'"
desktop-file-validate /usr/share/applications/quillo.desktop
grep -qx "Exec=/usr/bin/quillo" /usr/share/applications/quillo.desktop || fail "desktop entry Exec"
appstreamcli validate --no-net --pedantic /usr/share/metainfo/app.quillo.Quillo.metainfo.xml
for f in /usr/share/icons/hicolor/scalable/apps/quillo.svg /usr/share/icons/hicolor/48x48/apps/quillo.png \
         /usr/share/icons/hicolor/256x256/apps/quillo.png /usr/share/man/man1/quillo.1.gz \
         /usr/share/quillo/resources/web/index.html /usr/share/doc/quillo/copyright; do
  [ -s "$f" ] || fail "missing $f"
done
file /usr/share/icons/hicolor/48x48/apps/quillo.png | grep -q "48 x 48" || fail "48 px icon size"
zcat /usr/share/man/man1/quillo.1.gz | grep -q "^.SH COMMANDS" || fail "man page"
if command -v systemd-analyze >/dev/null; then
  systemd-analyze verify /usr/lib/systemd/user/quillo.service
fi

# The installed program finds its resources from the installed layout and serves the page.
QUILLO_BIN=/usr/bin/quillo node --test --test-concurrency=1 \
  --test-name-pattern="fetches the remote page" tests/integration/service_admission.test.mjs

$sudo env DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq --purge quillo >/dev/null
trap - EXIT
left=()
for f in "${files[@]}"; do
  [ -f "$f" ] || [ -L "$f" ] && left+=("$f")
done
[ ${#left[@]} -eq 0 ] || fail "left behind after removal: ${left[*]}"
echo "package: installed, checked and removed cleanly"

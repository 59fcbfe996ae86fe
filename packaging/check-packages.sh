#!/usr/bin/env bash
# The Debian packages `make package` built, taken as a second machine takes them: lintian finds no
# error; every file a plain install writes is in a package; apt installs them all; the programs, the
# Python package and a C program built with pkg-config run against the installed simulator on
# loopback; the gateway's /etc configuration checks and its unit verifies; the gateway runs as its
# system user and leaves a store; apt purges them and nothing they or their scripts made is left.
# The service is never started: this runs where there may be no init (CI).
#   packaging/check-packages.sh [BUILD_DIR]     (build-tools by default; as root or through sudo)
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$source_dir/build-tools}" && pwd)
sudo=""; [ "$(id -u)" = 0 ] || sudo=sudo
shopt -s nullglob
debs=("$build"/*.deb)
[ ${#debs[@]} -gt 0 ] || { echo "no .deb in $build: run make package first"; exit 1; }
packages=()
for deb in "${debs[@]}"; do packages+=("$(dpkg-deb -f "$deb" Package)"); done
version=$(sed -n 's/^#define TARVIX_VERSION_\(MAJOR\|MINOR\|PATCH\) \([0-9]*\)$/\2/p' \
          "$source_dir/include/tarvix/version.h" | paste -sd.)
work=$(mktemp -d)
. "$source_dir/sim/start-sim.sh"
installed=0
finish() {
  stop_sim
  if [ "$installed" = 1 ]; then
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq "${packages[@]}" >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap finish EXIT
fail() { echo "check-packages: $*" >&2; exit 1; }
step() { echo "== $*"; }

step "lintian: no error"
lintian --fail-on error "${debs[@]}" || fail "lintian reported an error"

step "every file of a plain install is in a package"
DESTDIR="$work/plain" cmake --install "$build" --prefix /usr >/dev/null
for deb in "${debs[@]}"; do dpkg-deb --fsys-tarfile "$deb" | tar -t; done | sed 's|^\./|/|; s|/$||' | sort -u >"$work/packaged"
(cd "$work/plain" && find . ! -type d | sed 's|^\.||') | sed -E 's|(/share/man/.*)|\1.gz|' | sort >"$work/plain.list"
missing=$(comm -23 "$work/plain.list" "$work/packaged")
[ -z "$missing" ] || fail "a plain install writes files no package holds:"$'\n'"$missing"

step "apt-get install"
# What the system holds before, to compare with after the purge.
snapshot() { find /etc /usr /var/lib /opt -xdev \( -path /var/lib/dpkg -o -path /var/lib/apt \) -prune -o -print 2>/dev/null | sort; }
snapshot >"$work/before"
installed=1
$sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${debs[@]}" >/dev/null

step "the programs and the Python package"
[ "$(tarvix --version)" = "tarvix $version" ] || fail "tarvix --version: $(tarvix --version)"
tarvix-sim --help >/dev/null
[ "$(cd "$work" && /usr/bin/python3 -c 'import tarvix; print(tarvix.__version__)')" = "$version" ] || fail "python3 tarvix.__version__"
cc "$source_dir/tests/package/consumer/consumer.c" -o "$work/consumer" $(pkg-config --cflags --libs tarvix)
start_sim tarvix-sim 7373 --fixed
"$work/consumer" "$SIM_ADDRESS" | grep -q "module 7373 channel 0 21.5" || fail "the pkg-config program against the simulator"
tarvix read "$SIM_ADDRESS" --channel 0 | grep -q "21.5" || fail "tarvix read against the simulator"
(cd "$work" && /usr/bin/python3 -c 'import sys, tarvix; print(tarvix.connect(sys.argv[1]).values()[0])' "$SIM_ADDRESS") |
  grep -qx "21.5" || fail "the Python package against the simulator"
stop_sim
for page in tarvix.1 tarvix-sim.1 tarvix-gateway.1 tarvix-gateway.toml.5; do
  [ -f "/usr/share/man/man${page##*.}/$page.gz" ] || fail "man page $page not installed"
done

step "the gateway: configuration, unit, user"
config=/etc/tarvix/gateway.toml
tarvix-gateway --config "$config" --check-config | grep -q ": ok, 0 modules" || fail "$config does not check"
dpkg-query -W -f='${Conffiles}\n' tarvix-gateway | grep -q "^ $config " || fail "$config is not a conffile"
unit=/usr/lib/systemd/system/tarvix-gateway.service
grep -qx "ExecStart=/usr/bin/tarvix-gateway --config $config" "$unit" || fail "the unit's ExecStart: $(grep ExecStart "$unit")"
systemd-analyze verify "$unit" || fail "systemd-analyze verify $unit"
[ -L /etc/systemd/system/multi-user.target.wants/tarvix-gateway.service ] || fail "the service is not enabled"
user=$(sed -n 's/^User=//p' "$unit")
IFS=: read -r _ _ uid _ _ _ shell < <(getent passwd "$user") || fail "no user $user"
[ "$uid" -lt 1000 ] && [ "$shell" = /usr/sbin/nologin ] || fail "$user is not a system user: uid $uid, shell $shell"
# The state directory as systemd lays it out for the unit (DynamicUser=: under /var/lib/private,
# which only the service's own mount namespace lets its user reach), and the gateway run on it
# briefly with the installed configuration, its broker moved to a port where none listens: it
# leaves its store there, which the purge has to remove.
state=$(sed -n 's/^StateDirectory=//p' "$unit")
[ -e /var/lib/private ] && private_existed=1 || private_existed=0
$sudo install -d -m 0700 /var/lib/private
$sudo install -d -m 0700 -o "$user" -g "$user" "/var/lib/private/$state"
$sudo ln -sfn "private/$state" "/var/lib/$state"
sed 's/^port = .*/port = 1/' "$config" >"$work/gateway.toml"
$sudo env STATE_DIRECTORY="/var/lib/$state" \
  timeout -s TERM 3 tarvix-gateway --config "$work/gateway.toml" --log-level error 2>"$work/gateway.err" || true
$sudo test -f "/var/lib/private/$state/gw1.db" || fail "the gateway left no store: $(cat "$work/gateway.err")"

step "apt-get purge"
installed=0
$sudo env DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq "${packages[@]}" >/dev/null
for package in "${packages[@]}"; do
  ! dpkg-query -W -f='${Status}\n' "$package" 2>/dev/null | grep -qv "not-installed" || fail "$package is still known to dpkg"
done
# /var/lib/private is systemd's, made above in its place where it was missing.
[ "$private_existed" = 1 ] || $sudo rmdir /var/lib/private
! getent passwd "$user" >/dev/null || fail "user $user is left"
! getent group "$user" >/dev/null || fail "group $user is left"
# Whatever appeared since the installation belongs to a package that is still installed (one the
# kit's packages pulled in); nothing else may be left.
snapshot >"$work/after"
left=()
while IFS= read -r path; do
  dpkg-query -S "$path" >/dev/null 2>&1 || left+=("$path")
done < <(comm -13 "$work/before" "$work/after")
[ ${#left[@]} -eq 0 ] || fail "left after the purge:"$'\n'"$(printf '%s\n' "${left[@]}")"
echo "the packages install, run, verify, lint and purge cleanly: ${packages[*]}"

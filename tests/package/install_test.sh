#!/usr/bin/env bash
# The Debian package as a factory PC meets it. Builds qm7140_<version>_amd64.deb (and one of a
# higher version), and in a throwaway Debian root made by mmdebstrap from this machine's own
# package sources: installs it with apt-get, creates an operator in group qm7140, lets the
# operator produce simulated disks with qm7140-console (settings, records and counts in
# /var/lib/qm7140), upgrades (records and counts kept, production goes on), removes (files
# kept) and purges (the package's folders named, then gone).
#
# Usage: install_test.sh SOURCE_TREE WORK_FOLDER
# The root's tarball and the packages apt fetched are kept in SOURCE_TREE/build/package-cache
# between runs. Needs root (exit 77, skipped, without it) and Debian's mirrors.
set -euo pipefail
src=$(cd "$1" && pwd)
work=$2
if [ "$(id -u)" -ne 0 ]; then
  echo "install_test: skipped: needs root (chroot, mount, apt-get)"
  exit 77
fi
for tool in mmdebstrap dpkg-buildpackage lintian; do
  command -v "$tool" >/dev/null || { echo "install_test: $tool is missing (scripts/setup)"; exit 1; }
done

fail() {
  echo "install_test: FAILED: $*" >&2
  exit 1
}
step() { echo "== $*"; }

mkdir -p "$work"
work=$(cd "$work" && pwd)
# An earlier run stopped hard may have left its mounts: never remove through them.
if awk -v w="$work/" 'index($2, w) == 1 {found = 1} END {exit !found}' /proc/self/mounts; then
  fail "file systems are still mounted below $work (an earlier run); unmount them first"
fi
rm -rf --one-file-system "$work"
mkdir -p "$work"
cache="$src/build/package-cache"
mkdir -p "$cache/archives/partial"
root="$work/root"

mounted=()
cleanup() {
  local i still=0
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount "${mounted[$i]}" 2>/dev/null || true; done
  for ((i = 0; i < ${#mounted[@]}; i++)); do
    if mountpoint -q "${mounted[$i]}"; then still=1; fi
  done
  # Never remove a root that still has something mounted on it (the cache of packages).
  if [ "$still" = 0 ]; then
    rm -rf --one-file-system "$root"
  else
    echo "install_test: $root is still mounted on; left as it is" >&2
  fi
}
trap cleanup EXIT

# -- the packages: this tree's version, and a higher one built from the same tree
step "package"
version=$(cmake -DQM_SOURCE_DIR="$src" -P "$src/cmake/Version.cmake" 2>&1)
higher="${version}+upgrade1"
timeout 1200 bash "$src/scripts/package" --out "$src/build/package" > "$work/package.log" 2>&1 ||
  { tail -40 "$work/package.log"; fail "scripts/package"; }
timeout 600 bash "$src/scripts/package" --out "$src/build/package" --version "$higher" --no-lintian \
  > "$work/package-higher.log" 2>&1 || { tail -40 "$work/package-higher.log"; fail "scripts/package --version"; }
deb="$src/build/package/qm7140_${version}_amd64.deb"
deb_higher="$src/build/package/qm7140_${higher}_amd64.deb"
[ -f "$deb" ] && [ -f "$deb_higher" ] || fail "no package in $src/build/package"
dpkg --compare-versions "$higher" gt "$version" || fail "$higher is not above $version"

# -- the throwaway root, from the sources this machine installs from
. /etc/os-release
sources=()
[ -f /etc/apt/sources.list ] && grep -q '^[[:space:]]*deb ' /etc/apt/sources.list && sources+=(/etc/apt/sources.list)
for f in /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
  [ -f "$f" ] && sources+=("$f")
done
[ ${#sources[@]} -gt 0 ] || fail "this machine has no apt sources"
key=$( { echo "$VERSION_CODENAME apt"; cat "${sources[@]}"; dpkg-query -W -f='${Version}' mmdebstrap; } |
       sha256sum | cut -c1-16)
tarball="$cache/root-$VERSION_CODENAME-$key.tar"
(
  flock 9
  if [ ! -f "$tarball" ]; then
    step "root: mmdebstrap $VERSION_CODENAME (cached as $tarball)"
    # (the name ends in .tar: mmdebstrap chooses its output's format by it)
    rm -f "$cache/making.tar"
    timeout 1200 mmdebstrap --quiet --variant=apt "$VERSION_CODENAME" "$cache/making.tar" "${sources[@]}" ||
      fail "mmdebstrap"
    mv "$cache/making.tar" "$tarball"
  fi
) 9> "$cache/lock"
mkdir -p "$root"
tar -C "$root" -xf "$tarball"
cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
mounted+=("$root/proc")
mount -t proc proc "$root/proc"
# A /dev of the root's own (the few nodes apt and the station use, and terminals for dpkg's
# log), so nothing of the machine's /dev is ever under the root.
mounted+=("$root/dev")
mount -t tmpfs -o mode=0755,size=1m qm7140-dev "$root/dev"
for node in null:1:3 zero:1:5 full:1:7 random:1:8 urandom:1:9 tty:5:0; do
  IFS=: read -r name major minor <<< "$node"
  mknod -m 0666 "$root/dev/$name" c "$major" "$minor"
done
mkdir "$root/dev/pts"
mounted+=("$root/dev/pts")
mount -t devpts -o newinstance,ptmxmode=0666,mode=0620 devpts "$root/dev/pts"
ln -s pts/ptmx "$root/dev/ptmx"
mounted+=("$root/var/cache/apt/archives")
mount --bind "$cache/archives" "$root/var/cache/apt/archives"
# apt keeps what it fetched, for the next run
echo 'Binary::apt::APT::Keep-Downloaded-Packages "true";' > "$root/etc/apt/apt.conf.d/10keep"
mkdir -p "$root/tmp/debs"
cp "$deb" "$deb_higher" "$root/tmp/debs/"

in_root() { timeout 600 chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive "$@"; }
apt_install() {
  in_root sh -c "cd /tmp/debs && apt-get install -y --no-install-recommends ./$1" > "$work/apt.log" 2>&1 ||
    { tail -40 "$work/apt.log"; fail "apt-get install ./$1"; }
  cat "$work/apt.log" >> "$work/apt-all.log"
}

step "install: apt-get install ./$(basename "$deb")"
in_root apt-get update -qq > "$work/apt-update.log" 2>&1 || { cat "$work/apt-update.log"; fail "apt-get update"; }
apt_install "$(basename "$deb")"

data="$root/var/lib/qm7140"
[ "$(in_root dpkg-query -W -f='${Version}' qm7140)" = "$version" ] || fail "qm7140 $version is not installed"
for f in usr/bin/qm7140 usr/bin/qm7140-console usr/bin/qm7140-line usr/bin/kestrel-sim \
         usr/lib/qm7140/libkestrel.so usr/lib/qm7140/libfatforge.so usr/lib/udev/rules.d/60-qm7140.rules \
         usr/share/applications/qm7140.desktop usr/share/icons/hicolor/scalable/apps/qm7140.svg \
         usr/share/man/man1/qm7140-console.1.gz usr/share/man/man1/kestrel-sim.1.gz \
         usr/share/man/man1/qm7140-line.1.gz; do
  [ -e "$root/$f" ] || fail "/$f is not installed"
done
readelf -d "$root/usr/bin/qm7140-console" | grep -q 'RUNPATH.*\[/usr/lib/qm7140\]' ||
  fail "qm7140-console has no run path /usr/lib/qm7140"
grep -q '^Name\[zh_CN\]=(沃睿捷核3号ZPL)工厂量产工具$' "$root/usr/share/applications/qm7140.desktop" ||
  fail "the desktop entry lacks the station's Chinese name"
in_root getent group qm7140 > /dev/null || fail "no group qm7140"
check_capability() {
  local p
  for p in qm7140 qm7140-console; do
    in_root getcap "/usr/bin/$p" | grep -q 'cap_sys_rawio=ep' || fail "/usr/bin/$p lacks cap_sys_rawio ($1)"
    [ "$(in_root stat -c '%U:%G %a' "/usr/bin/$p")" = "root:qm7140 750" ] ||
      fail "/usr/bin/$p is $(in_root stat -c '%U:%G %a' "/usr/bin/$p"), not root:qm7140 750 ($1)"
  done
}
check_capability install
[ "$(in_root stat -c '%G %a' /var/lib/qm7140)" = "qm7140 2775" ] ||
  fail "/var/lib/qm7140 is $(in_root stat -c '%G %a' /var/lib/qm7140)"
cmp -s "$data/KVD40RB.INI" "$src/resources/settings/KVD40RB.INI" || fail "a new station's settings are not the sample"

# On a file system that cannot hold a capability the configuration says so in one line and
# ends well: the programs are put on a ramfs for a moment (it has no extended attributes).
step "capability on a file system without it"
ramfs="$work/ramfs"
mkdir -p "$ramfs"
mounted+=("$ramfs")
mount -t ramfs qm7140-ramfs "$ramfs"
for p in qm7140 qm7140-console; do
  cp -p "$root/usr/bin/$p" "$ramfs/$p"
  mounted+=("$root/usr/bin/$p")
  mount --bind "$ramfs/$p" "$root/usr/bin/$p"
done
in_root /var/lib/dpkg/info/qm7140.postinst configure > "$work/no-capability.log" 2>&1 ||
  { cat "$work/no-capability.log"; fail "the configuration failed where a capability cannot be held"; }
grep -q '^qm7140: the file system of /usr/bin cannot hold the capability cap_sys_rawio of qm7140-console:' \
  "$work/no-capability.log" || { cat "$work/no-capability.log"; fail "no line on the missing capability"; }
for p in qm7140 qm7140-console; do umount "$root/usr/bin/$p"; done
umount "$ramfs"
check_capability "after the ramfs"

step "operator"
in_root useradd --create-home --groups qm7140 operator1
in_root useradd --create-home --groups qm7140 operator2
in_root useradd --create-home visitor
as_user() {
  local user=$1
  shift
  local uid gid groups
  uid=$(in_root id -u "$user")
  gid=$(in_root id -g "$user")
  groups=$(in_root id -G "$user" | tr ' ' ',')
  timeout 300 chroot --userspec="$uid:$gid" --groups="$groups" "$root" \
    env -i PATH=/usr/bin:/bin HOME="/home/$user" KESTREL_BACKEND=sim sh -c "cd && $*"
}
# The programs with the capability are the operators' only.
if as_user visitor qm7140-console --version > /dev/null 2>&1; then
  fail "a user outside the group qm7140 runs qm7140-console"
fi
[ "$(as_user operator1 qm7140-console --version)" = "qm7140-console $version" ] || fail "qm7140-console --version"
[ "$(as_user operator1 qm7140-line --version)" = "qm7140-line $version" ] || fail "qm7140-line --version"
# The window starts as the operator: with its capability the loader finds Qt and the station's
# libraries by the run path alone; at start it writes its skin into the current folder. A
# folder of plugins the operator names (variable or Qt option) is never searched for code.
as_user operator1 "QT_QPA_PLATFORM=offscreen QT_DEBUG_PLUGINS=1 QT_PLUGIN_PATH=/home/operator1/plugins" \
  "timeout 10 qm7140 -platformpluginpath /home/operator1/plugins > qm7140.log 2>&1; test -s Vorel.smf" ||
  { cat "$root/home/operator1/qm7140.log"; fail "the window did not start"; }
grep -q 'checking directory path' "$root/home/operator1/qm7140.log" || fail "the window logged no plugin search"
if grep '/home/operator1/plugins' "$root/home/operator1/qm7140.log"; then
  fail "the window with its capability searched a folder the operator named for code"
fi

# Operator $2 produces the simulated disks plugged; the console's output in $work/$1.log.
produce() {
  as_user "$2" "printf 'start\nwait\nstats\nexit\n' | qm7140-console" > "$work/$1.log" 2> "$work/$1.err" ||
    { cat "$work/$1.log" "$work/$1.err"; fail "qm7140-console ($1)"; }
}
produced_records() {
  cat "$data"/KVD40RB-*.csv 2>/dev/null | grep -c ',produced,' || true
}
month() { tr -d '\r' < "$data/KVD40RB.INI" | sed -n 's/^MONTH=//p'; }

step "production: two simulated disks, by operator1"
as_user operator1 "kestrel-sim plug --blocks 256 && kestrel-sim plug --blocks 256" > /dev/null ||
  fail "kestrel-sim plug"
[ -d "$data/kestrel-sim-disks/disk-2" ] || fail "the simulated disks are not in $data/kestrel-sim-disks"
produce first operator1
[ "$(grep -c '^[0-9]*: 格式化完成。$' "$work/first.log")" = 2 ] || { cat "$work/first.log"; fail "two disks not produced"; }
[ "$(month)" = 2 ] || fail "MONTH is $(month), not 2"
[ "$(produced_records)" = 2 ] || fail "$(produced_records) produced records, not 2"
[ "$(in_root stat -c %G /var/lib/qm7140/KVD40RB.INI)" = qm7140 ] || fail "the settings left the group qm7140"
sums_before=$(cd "$data" && sha256sum KVD40RB.INI KVD40RB-*.csv)

step "upgrade: apt-get install ./$(basename "$deb_higher")"
apt_install "$(basename "$deb_higher")"
[ "$(in_root dpkg-query -W -f='${Version}' qm7140)" = "$higher" ] || fail "the upgrade did not install $higher"
[ "$(cd "$data" && sha256sum KVD40RB.INI KVD40RB-*.csv)" = "$sums_before" ] ||
  fail "the upgrade changed the settings or the records"
check_capability upgrade
[ "$(as_user operator1 qm7140-console --version)" = "qm7140-console $higher" ] || fail "the upgraded --version"
# The next shift's operator goes on with the same settings, records and counts (the first one
# took its simulated disks away).
as_user operator1 "kestrel-sim unplug --all" > /dev/null || fail "kestrel-sim unplug"
as_user operator2 "kestrel-sim plug --blocks 256" > /dev/null || fail "kestrel-sim plug (operator2)"
produce upgraded operator2
[ "$(grep -c '^[0-9]*: 格式化完成。$' "$work/upgraded.log")" = 1 ] || { cat "$work/upgraded.log"; fail "no disk produced after the upgrade"; }
[ "$(month)" = 3 ] || fail "MONTH is $(month) after the upgrade, not 3"
[ "$(produced_records)" = 3 ] || fail "$(produced_records) produced records after the upgrade, not 3"
sums_kept=$(cd "$data" && sha256sum KVD40RB.INI KVD40RB-*.csv)

step "remove: apt-get remove qm7140"
in_root apt-get remove -y qm7140 > "$work/remove.log" 2>&1 || { cat "$work/remove.log"; fail "apt-get remove"; }
[ ! -e "$root/usr/bin/qm7140-console" ] || fail "remove left /usr/bin/qm7140-console"
[ "$(cd "$data" && sha256sum KVD40RB.INI KVD40RB-*.csv)" = "$sums_kept" ] || fail "remove changed the station's files"

step "purge: apt-get purge qm7140"
in_root apt-get purge -y qm7140 2>&1 | tr -d '\r' > "$work/purge.log" || { cat "$work/purge.log"; fail "apt-get purge"; }
grep -q 'qm7140: purge removes /var/lib/qm7140' "$work/purge.log" || { cat "$work/purge.log"; fail "purge did not say what it removes"; }
grep -q '^  /var/lib/qm7140/KVD40RB.INI$' "$work/purge.log" || fail "purge did not name the settings file"
[ ! -e "$data" ] || fail "purge left $data"
[ ! -e "$root/usr/lib/qm7140" ] || fail "purge left /usr/lib/qm7140"
[ -z "$(in_root dpkg-statoverride --list /usr/bin/qm7140-console)" ] || fail "purge left the stat override"
if in_root dpkg-query -W -f='${Status}' qm7140 2>/dev/null | grep -qE 'ok installed|config-files'; then
  fail "dpkg still holds qm7140"
fi
step "passed"

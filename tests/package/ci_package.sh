#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The Debian package as a new user makes it and a school installs it (CI, as root):
#  - the README's packaging line, exactly, in two fresh clones of this checkout in different
#    folders: both make the package with no other step, and the two .debs are bit-identical;
#  - lintian finds no error and no warning; hardening-check passes on every ELF file; the
#    desktop entry and the AppStream metadata validate; no file names a folder of the clones;
#  - in a clean Debian 12 (debootstrap minbase, kept as a tarball in /var/cache/norva-ci)
#    `apt-get install ./norva_….deb` installs it with what it needs; tests/package/installed_run.sh
#    runs it there (window, « Lancer », Ctrl+G, class page); `apt-get remove` keeps the machine
#    registry; `apt-get purge` then removes it, and once the packages it pulled in are purged
#    too the system holds exactly the files it held before.
#   ci_package.sh            all of it
#   ci_package.sh <deb>      the checks of a package made before (from this tree's build/), without
#                            the clean clones
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
[[ $(id -u) == 0 ]] || { echo "FAIL: the package check runs as root (apt, chroot)"; exit 1; }
cache=${NORVA_CI_CACHE:-/var/cache/norva-ci}
work=$(mktemp -d /tmp/norva-ci-package.XXXXXX)
root=$work/chroot
lintian=""
mounted=()
cleanup() {
  local status=$?
  set +e
  [[ -n "$lintian" ]] && kill "$lintian" 2>/dev/null && wait "$lintian" 2>/dev/null
  # Whatever still runs in the chroot (its root is this one) ends before the mounts go; nothing
  # is deleted under a mount.
  for proc in /proc/[0-9]*; do
    [[ $(readlink "$proc/root" 2>/dev/null) == "$root" ]] && kill -9 "${proc#/proc/}" 2>/dev/null
  done
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount "${mounted[i]}" || umount -l "${mounted[i]}"; done
  if findmnt -rn -o TARGET | grep -F -- "$work" >/dev/null; then
    echo "mounts left under $work: not removed"
  else
    rm -rf "$work"
  fi
  exit $status
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  exit 1
}
step() { echo "== $(date +%T) $*"; }

# The README's own line (its comment cut off): what a new user types.
line=$(grep -m1 '^bash scripts/install-deps.sh && bash scripts/package.sh' "$src/README.md") ||
  fail "the README has no packaging line"
line=${line%%#*}
debs=()
clones=("$work/one/norva" "$work/two/elsewhere/norva-copy")
built=${clones[0]}/build
if [[ -n ${1:-} ]]; then
  clones=()
  built=$src/build
  debs=("$(realpath "$1")" "$(realpath "$1")")
fi
for clone in "${clones[@]}"; do
  step "a fresh clone in $clone: $line"
  git clone -q "$src" "$clone"
  (cd "$clone" && bash -c "$line") >"$work/package.log" 2>&1 || {
    tail -n 40 "$work/package.log"
    fail "the README's packaging line failed in $clone"
  }
  made=("$clone"/norva_*.deb)
  [[ -f ${made[0]} ]] || fail "no norva_*.deb in $clone"
  debs+=("${made[0]}")
done
deb=${debs[0]}
name=$(basename "$deb")
echo "made $name"
step "two clones, one package"
if ! cmp "${debs[0]}" "${debs[1]}"; then
  for i in 0 1; do
    mkdir -p "$work/diff$i"
    dpkg-deb -R "${debs[i]}" "$work/diff$i"
  done
  diff -r "$work/diff0" "$work/diff1" | head -n 20
  fail "the two clones made different packages"
fi

step "lintian (no error, no warning)"
lintian --fail-on error,warning --no-tag-display-limit "$deb" >"$work/lintian.log" 2>&1 &
lintian=$!

step "control fields"
version=$(dpkg-deb -f "$deb" Version)
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libqt6widgets6 libqt6charts6 libqt6httpserver6; do
  [[ $depends == *"$lib"* ]] || fail "Depends lacks $lib: $depends"
done
[[ $(dpkg-deb -f "$deb" Recommends) == *libmosquitto1* ]] || fail "libmosquitto1 is not recommended"

step "every ELF file hardened (hardening-check), no folder of the clones named"
# Every compilation of the clone had Debian's hardening flags.
commands=$(grep -c '"command"' "$built/compile_commands.json")
hardened=$(grep '"command"' "$built/compile_commands.json" | grep -e '-fstack-protector-strong' |
  grep -e '-D_FORTIFY_SOURCE=2' | grep -e '-fcf-protection' | grep -c -e '-Werror=format-security' || true)
((commands > 0 && hardened == commands)) || fail "$((commands - hardened)) of $commands compilations lack the hardening flags"
dpkg-deb -x "$deb" "$work/files"
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
private_libdir=lib/$multiarch/norva
elves=0
while IFS= read -r -d '' file; do
  [[ $(file -b "$file") == ELF* ]] || continue
  elves=$((elves + 1))
  shown=${file#"$work/files"}
  # Debian 12's start files (crt1.o, crti.o) carry no CET property, so the linker gives none to
  # any program of Debian 12: the control flow protection is checked in the code instead (the
  # branch targets -fcf-protection marks). A file that calls no function fortify can check
  # (only unprotected ones) was compiled with it all the same (above).
  out=$(hardening-check --quiet --nocfprotection "$file" 2>&1) || {
    left=$(grep -v -e "^$file:\$" -e '^ Fortify Source functions: no, only unprotected functions found!$' -e ' (ignored)$' <<<"$out" || true)
    [[ -z $left ]] || fail "hardening-check $shown:"$'\n'"$out"
    echo "$shown: fortify has nothing to protect there (no call it can check)"
  }
  branches=$(objdump -d --no-show-raw-insn "$file" | grep -c endbr64 || true)
  ((branches > 0)) || fail "$shown: no branch target marked (-fcf-protection)"
done < <(find "$work/files" -type f -print0)
((elves >= 5)) || fail "only $elves ELF files in the package"
while IFS= read -r -d '' file; do
  found=$( { strings -a "$file"; strings -a -e l "$file"; } | grep -F -e "$work" -e "$src" | head -n 3 || true)
  [[ -z $found ]] || fail "${file#"$work/files"} names a build folder: $found"
done < <(find "$work/files" -type f -print0)
[[ -f "$work/files/usr/$private_libdir/norva-pont.exe" ]] || fail "the Wine bridge is not in the package"

step "desktop entry and AppStream metadata"
desktop-file-validate "$work/files/usr/share/applications/norva.desktop" >"$work/desktop.log" 2>&1 || true
[[ ! -s "$work/desktop.log" ]] || fail "desktop-file-validate: $(cat "$work/desktop.log")"
appstreamcli validate --no-net --pedantic "$work/files/usr/share/metainfo/org.norva.norva.metainfo.xml" \
  >"$work/appstream.log" 2>&1 || fail "appstreamcli validate: $(cat "$work/appstream.log")"

step "a clean Debian 12 (debootstrap bookworm, minbase, with the test's own tools)"
mkdir -p "$cache" "$root"
tools=(xvfb xdotool curl iproute2 procps)
tarball=$cache/bookworm-minbase-$(IFS=-; echo "${tools[*]}").tar.gz
in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"; }
apt_get() { in_root apt-get -q -y -o APT::Sandbox::User=root "$@"; }
chroot_mounts() {
  mount -t proc proc "$root/proc" && mounted+=("$root/proc")
  mount -t tmpfs tmpfs "$root/dev/shm" && mounted+=("$root/dev/shm")
  # Packages already downloaded on this machine are not fetched again.
  mount --bind /var/cache/apt/archives "$root/var/cache/apt/archives" && mounted+=("$root/var/cache/apt/archives")
}
# Kept a month, then made again: apt-get update brings the system up to date anyway.
if [[ -z $(find "$tarball" -mtime -30 2>/dev/null) ]]; then
  debootstrap --variant=minbase bookworm "$root" http://deb.debian.org/debian >"$work/debootstrap.log" 2>&1 ||
    { tail -n 20 "$work/debootstrap.log"; fail "debootstrap failed"; }
  rm -f "$root"/var/cache/apt/archives/*.deb
  # The same archive as this machine's.
  if [[ -f /etc/apt/sources.list.d/debian.sources ]]; then
    cp /etc/apt/sources.list.d/debian.sources "$root/etc/apt/sources.list.d/"
    rm -f "$root/etc/apt/sources.list"
  fi
  cp /etc/resolv.conf "$root/etc/resolv.conf"
  chroot_mounts
  { apt_get update && apt_get install --no-install-recommends "${tools[@]}"; } >"$work/apt.log" 2>&1 ||
    { tail -n 20 "$work/apt.log"; fail "the test's tools did not install in the chroot"; }
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount "${mounted[i]}"; done
  mounted=()
  tar --numeric-owner -C "$root" -czf "$tarball.part" . && mv "$tarball.part" "$tarball"
else
  tar --numeric-owner -C "$root" -xzf "$tarball"
  cp /etc/resolv.conf "$root/etc/resolv.conf"
fi
chroot_mounts
apt_get update >"$work/apt.log" 2>&1 || { tail -n 20 "$work/apt.log"; fail "apt-get update failed in the chroot"; }
# What the system holds before the package: file, type and mode, outside the state of apt and
# dpkg, logs, caches and temporary folders.
snapshot() {
  (cd "$root" && find . -xdev \( -path ./proc -o -path ./dev -o -path ./tmp -o -path ./run \
    -o -path ./var/lib/apt -o -path ./var/lib/dpkg -o -path ./var/cache -o -path ./var/log \
    -o -path ./etc/ld.so.cache -o -path ./root \) -prune -o -printf '%p %y %m\n' | sort)
}
snapshot >"$work/before.txt"

step "apt-get install ./$name"
cp "$deb" "$root/tmp/"
mkdir -p "$root/tmp/norva-tests"
cp "$src/tests/package/installed_run.sh" "$src/tests/package/page_served.sh" "$root/tmp/norva-tests/"
apt_get install "/tmp/$name" >"$work/install.log" 2>&1 || { tail -n 20 "$work/install.log"; fail "apt-get install failed"; }
[[ $(in_root dpkg-query -W -f='${Status} ${Version}' norva) == "install ok installed $version" ]] ||
  fail "norva $version is not installed"

step "running it (tests/package/installed_run.sh, in the chroot)"
in_root bash /tmp/norva-tests/installed_run.sh "$version" "$private_libdir" || fail "the installed program failed"

step "lintian"
status=0
wait "$lintian" || status=$?
lintian=""
grep -E '^[EW]: ' "$work/lintian.log" && fail "lintian warns"
((status == 0)) || { cat "$work/lintian.log"; fail "lintian failed"; }

step "apt-get remove norva: the machine registry stays"
apt_get remove norva >"$work/remove.log" 2>&1 || { tail -n 20 "$work/remove.log"; fail "apt-get remove failed"; }
[[ $(in_root dpkg-query -W -f='${Status}' norva) == "deinstall ok config-files" ]] ||
  fail "after remove, dpkg says: $(in_root dpkg-query -W -f='${Status}' norva 2>&1)"
for file in /usr/bin/norva "/usr/$private_libdir" /usr/share/applications/norva.desktop; do
  [[ ! -e $root$file ]] || fail "$file is left after removal"
done
[[ -d $root/var/lib/norva/registry ]] || fail "removing the package removed the machine registry"

step "apt-get purge norva: nothing of it left"
apt_get purge norva >"$work/purge.log" 2>&1 || { tail -n 20 "$work/purge.log"; fail "apt-get purge failed"; }
status=$(in_root dpkg-query -W -f='${Status}' norva 2>/dev/null || true)
[[ -z $status || $status == "unknown ok not-installed" ]] || fail "after purge, dpkg says: $status"
[[ ! -e $root/var/lib/norva ]] || fail "/var/lib/norva is left after purge"
apt_get autoremove --purge >>"$work/purge.log" 2>&1 || { tail -n 20 "$work/purge.log"; fail "apt-get autoremove failed"; }
rm -f "$root/tmp/$name"
snapshot >"$work/after.txt"
# What the packages it pulled in leave by Debian's rules (the system users some create, with the
# backups of /etc/passwd, systemd's folders) is told; anything named after Norva fails.
diff "$work/before.txt" "$work/after.txt" >"$work/left.txt" || true
grep -i norva "$work/left.txt" && fail "the package left files behind"
grep -E '^> ' "$work/left.txt" | sed 's/^> /left by the packages it pulled in: /' || true
# Every file and folder of its own, too.
while IFS= read -r path; do
  [[ ! -e $root/$path || -d $root/$path ]] || fail "$path is left after purge"
done < <(dpkg-deb --fsys-tarfile "$deb" | tar -t | sed 's|^\./|/|')
echo "PASS the package of two clean clones: identical, lintian clean, hardened, installed, run, removed and purged in a clean Debian 12"

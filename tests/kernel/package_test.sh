#!/usr/bin/env bash
# The Debian package on a real system, in the qemu guest (as root, on the
# host's root under a tmpfs overlay, so nothing reaches the host):
#   1. a virtual card is plugged in before the installation;
#   2. dpkg -i installs the package;
#   3. where udevd runs: the card's node, which had no uaccess tag, carries
#      it now, without a replug (the package's postinst re-applied the rule),
#      although the installation ran under load: both of the guest's CPU
#      time taken by busy loops, and udevd kept busy with a stream of change
#      events on other devices, so that its workers are in the middle of
#      events when the postinst reloads the rules;
#   4. the installed /usr/bin/quendrix_test starts and takes up the card: it
#      lists it and sends it the reset report (the card's first output); the
#      system's python3 imports the installed module quendrix, which lists it
#      (its bytecode compiled by the postinst, more written by python3 -O);
#      the README's pytest example passes with the installed pytest plugin,
#      whose virtual card is the installed vcard (no variable, no build on
#      PATH);
#   5. dpkg -r removes the package and leaves none of its files behind, nor
#      the module's folder with bytecode in it;
#      where udevd runs, the card still plugged in loses its uaccess tag
#      (the package's postrm applied the rules again), and a card plugged in
#      afterwards gets none; dpkg --purge then leaves no record of the
#      package in dpkg's database.
# Without udevd the same steps run, less the tag checks: the postinst must
# then leave udev alone and still succeed.
#
#   package_test.sh PACKAGE VCARD README   (scripts/check-package runs it)
#
# It installs and removes a package as root, so it runs only in the guest.
set -euo pipefail

deb=${1:?usage: package_test.sh PACKAGE VCARD README}
vcard=${2:?usage: package_test.sh PACKAGE VCARD README}
readme=${3:?usage: package_test.sh PACKAGE VCARD README}
package=quendrix-test
program=/usr/bin/quendrix_test
reset_report="00 FF FF FF FF FF 00 00 00 00 00 00 00 00 00 00 00"

if [ -z "${RIG_KVER:-}" ] || [ "$(findmnt -n -o FSTYPE /)" != overlay ]; then
  echo "package_test.sh: runs only in the qemu guest of tests/kernel/rig (it installs packages)" >&2
  exit 2
fi
[ -f "$deb" ] || { echo "FAIL: no package $deb" >&2; exit 1; }
[ -f "$readme" ] || { echo "FAIL: no README $readme" >&2; exit 1; }
# man-db's trigger would index every manual page of the host's root, which
# takes minutes under TCG; its own switch turns that off (in the overlay).
rm -f /var/lib/man-db/auto-update

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }
now_ms() { date +%s%3N; }

# Polls a condition every 0.1 s for up to $1 seconds.
wait_for() {
  local limit=$(( $(now_ms) + $1 * 1000 ))
  shift
  until "$@"; do
    [ "$(now_ms)" -lt "$limit" ] || return 1
    sleep 0.1
  done
}

udevd=0
[ -S /run/udev/control ] && udevd=1
tags_of() { udevadm info --query=property --name="$1" | sed -n 's/^CURRENT_TAGS=//p'; }
has_uaccess() { [[ "$(tags_of "$1")" == *:uaccess:* ]]; }

work=$(mktemp -d)
card_pid=""
program_pid=""
load_pids=()
# Load while the package is installed: two busy loops, and where udevd runs
# a change event on every memory device (null, zero, random, ...) as fast as
# udevd takes them.
start_load() {
  for _ in 1 2; do
    ( while :; do :; done ) &
    load_pids+=($!)
  done
  if [ "$udevd" = 1 ]; then
    ( while :; do udevadm trigger --action=change --subsystem-match=mem --settle 2>/dev/null || true; done ) &
    load_pids+=($!)
  fi
}
stop_load() {
  for pid in "${load_pids[@]+"${load_pids[@]}"}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${load_pids[@]+"${load_pids[@]}"}"; do wait "$pid" 2>/dev/null || true; done
  load_pids=()
}
cleanup() {
  stop_load
  [ -n "$program_pid" ] && kill -9 "$program_pid" 2>/dev/null || true
  [ -n "$card_pid" ] && kill "$card_pid" 2>/dev/null || true
  wait 2>/dev/null || true
}
trap cleanup EXIT

if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'ok installed'; then
  echo "FAIL: $package is installed already on this system" >&2
  exit 1
fi
for rules in /etc/udev/rules.d /usr/local/lib/udev/rules.d /usr/lib/udev/rules.d; do
  [ -e "$rules/70-brevanta.rules" ] && { echo "FAIL: $rules/70-brevanta.rules exists before the installation" >&2; exit 1; }
done

# 1. The card, plugged in before the package.
"$vcard" --pattern none </dev/null >"$work/card.log" 2>&1 &
card_pid=$!
wait_for 20 grep -q '^vcard: node /dev/hidraw' "$work/card.log" || { cat "$work/card.log"; echo "FAIL: no card"; exit 1; }
node=$(sed -n 's|^vcard: node \(/dev/hidraw[0-9]*\).*|\1|p' "$work/card.log")
echo "card: $node"
if [ "$udevd" = 1 ]; then
  udevadm settle --timeout=10 || true
  if has_uaccess "$node"; then
    fail "$node carries uaccess before the installation"
  else
    pass "$node has no uaccess tag before the installation"
  fi
fi

# 2. Installation, under load.
start_load
echo "load: ${#load_pids[@]} processes (busy loops$([ "$udevd" = 1 ] && echo ', change events on the memory devices'))"
t0=$(now_ms)
if dpkg -i "$deb" >"$work/dpkg-i.log" 2>&1; then
  pass "dpkg -i $(basename "$deb") under load ($(( $(now_ms) - t0 )) ms)"
else
  stop_load
  cat "$work/dpkg-i.log"
  echo "FAIL: dpkg -i"
  exit 1
fi
dpkg-query -W -f='${Status}\n' "$package" | grep -qx 'install ok installed' || fail "dpkg does not see $package installed"

# 3. The rule applies to the card that was there before: checked as soon as
# dpkg returns, still under load, with no settle of our own (the postinst
# waited for udevd).
if [ "$udevd" = 1 ]; then
  if has_uaccess "$node"; then
    pass "the card plugged in before the installation ($node) carries the uaccess tag without a replug (CURRENT_TAGS=$(tags_of "$node"))"
  else
    fail "the card plugged in before the installation ($node) has no uaccess tag after the installation"
    udevadm info --name="$node"
  fi
else
  echo "no udevd: postinst left udev alone"
fi
stop_load

# 4. The installed program takes up the card.
[ -x "$program" ] || fail "$program is not installed"
t0=$(now_ms)
"$program" >"$work/program.log" 2>&1 &
program_pid=$!
if wait_for 30 grep -q "^vcard: output $reset_report" "$work/card.log"; then
  pass "$program listed the card and sent it the reset report ($(( $(now_ms) - t0 )) ms)"
else
  fail "$program sent the card nothing"
  cat "$work/card.log" "$work/program.log"
fi
kill -0 "$program_pid" 2>/dev/null || fail "$program ended by itself"
kill -9 "$program_pid"
wait "$program_pid" 2>/dev/null || true
program_pid=""

# 4b. The system's python3 imports the installed module, which lists the card.
# The postinst compiled the module's bytecode; a python3 run as root with
# other options (-O) writes more, which the removal must take away too.
module_dir=/usr/lib/python3/dist-packages/quendrix
if compgen -G "$module_dir/__pycache__/__init__.cpython-*.pyc" >/dev/null; then
  pass "the postinst compiled the module's bytecode ($(ls "$module_dir/__pycache__" | wc -l) files)"
else
  fail "no bytecode of the module after the installation (py3compile in the postinst)"
fi
if python_out=$(env -u PYTHONPATH -u PYTHONDONTWRITEBYTECODE /usr/bin/python3 -c \
     'import quendrix; print(quendrix.__file__); print([c.path for c in quendrix.cards()])' 2>&1) &&
   [[ "$python_out" == $module_dir/__init__.py* ]] &&
   [[ "$python_out" == *"'$node'"* ]]; then
  pass "python3 imports the installed quendrix, which lists $node"
else
  fail "python3 and the installed quendrix: $python_out"
fi
env -u PYTHONPATH -u PYTHONDONTWRITEBYTECODE /usr/bin/python3 -O -c 'import quendrix' ||
  fail "python3 -O cannot import the installed quendrix"
compgen -G "$module_dir/__pycache__/*.opt-1.pyc" >/dev/null ||
  fail "python3 -O as root wrote no bytecode of its own into $module_dir"

# 4c. The README's pytest example, as a user runs it from the package: the
# fixture must find /usr/bin/vcard by itself. The example is the README's
# python block that uses the fixture.
awk '/^```python$/ { block = ""; inside = 1; next }
     /^```$/ && inside { inside = 0; if (block ~ /virtual_card/) { printf "%s", block; exit } }
     inside { block = block $0 "\n" }' "$readme" >"$work/test_readme_example.py"
installed_env=(env -u PYTHONPATH -u QUENDRIX_VCARD -u QUENDRIX_VIRTUAL_CARD_REQUIRED PATH=/usr/sbin:/usr/bin:/sbin:/bin)
if ! grep -q '^def test_' "$work/test_readme_example.py"; then
  fail "no pytest example in $readme"
else
  found=$("${installed_env[@]}" /usr/bin/python3 -c \
    'from quendrix import pytest_plugin; print(pytest_plugin._vcard_program())' 2>&1 || true)
  [ "$found" = /usr/bin/vcard ] || fail "the installed plugin plays '$found', not /usr/bin/vcard"
  if (cd "$work" && "${installed_env[@]}" /usr/bin/python3 -m pytest -rs -p no:cacheprovider \
        -p quendrix.pytest_plugin --rootdir="$work" test_readme_example.py) >"$work/pytest.log" 2>&1 &&
     grep -q ' 1 passed' "$work/pytest.log"; then
    pass "the README's pytest example passes with the installed plugin and $found"
  else
    cat "$work/pytest.log"
    fail "the README's pytest example with the installed package"
  fi
fi

# 4c. The installed module's safe state is sent by the installed guard: a
# script killed with SIGKILL right after it set Motor1 leaves the card reset.
before=$(grep -c "^vcard: output " "$work/card.log" || true)
env -u PYTHONPATH /usr/bin/python3 -c \
  'import os, sys, quendrix; c = quendrix.open(int(sys.argv[1])); c.send(motor1=200); os.kill(os.getpid(), 9)' \
  "${node#/dev/hidraw}" >"$work/killed.log" 2>&1 || true
reports_after_kill() { grep "^vcard: output " "$work/card.log" | tail -n +$((before + 1)); }
reset_after_kill() { reports_after_kill | tail -n 1 | grep -q "$reset_report"; }
if wait_for 10 reset_after_kill && reports_after_kill | head -n 1 | grep -q "00 FF FF FF FF FF C8 00"; then
  pass "a script killed while Motor1 ran left the card reset (the installed quendrix_guard)"
else
  fail "no safe state after the kill: $(cat "$work/killed.log"); $(reports_after_kill)"
fi

# 5. Removal.
dpkg-query -L "$package" >"$work/files"
files=()
while IFS= read -r f; do [ -d "$f" ] || files+=("$f"); done <"$work/files"
[ ${#files[@]} -gt 0 ] || fail "dpkg lists no files of $package"
t0=$(now_ms)
if dpkg -r "$package" >"$work/dpkg-r.log" 2>&1; then
  pass "dpkg -r $package ($(( $(now_ms) - t0 )) ms)"
else
  cat "$work/dpkg-r.log"
  fail "dpkg -r"
fi
left=0
for f in "${files[@]}"; do
  if [ -e "$f" ] || [ -L "$f" ]; then fail "left behind: $f"; left=1; fi
done
for d in /usr/share/doc/"$package" "$module_dir"; do
  [ -e "$d" ] && { fail "left behind: $d ($(find "$d" | head -5 | tr '\n' ' '))"; left=1; }
done
if grep -q "not empty" "$work/dpkg-r.log"; then
  fail "dpkg -r warned: $(grep "not empty" "$work/dpkg-r.log")"
  left=1
fi
[ "$left" = 0 ] && pass "none of the ${#files[@]} files of $package is left"
if [ "$udevd" = 1 ]; then
  # No udevadm settle here: the postrm must have waited for the rules to
  # apply before dpkg -r returned.
  if has_uaccess "$node"; then
    fail "$node still carries the uaccess tag after dpkg -r (CURRENT_TAGS=$(tags_of "$node"))"
  else
    pass "$node, plugged in all along, has lost the uaccess tag (CURRENT_TAGS=$(tags_of "$node"))"
  fi
fi
status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
[ "$status" = "deinstall ok config-files" ] || fail "after dpkg -r, dpkg says '$status', not 'deinstall ok config-files'"
if dpkg --purge "$package" >"$work/dpkg-purge.log" 2>&1; then
  pass "dpkg --purge $package"
else
  cat "$work/dpkg-purge.log"
  fail "dpkg --purge"
fi
left=0
compgen -G "/var/lib/dpkg/info/$package.*" >/dev/null && { fail "dpkg keeps $(echo /var/lib/dpkg/info/"$package".*)"; left=1; }
dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q . && { fail "dpkg still knows $package: $(dpkg-query -W -f='${Status}' "$package")"; left=1; }
[ "$left" = 0 ] && pass "after the purge dpkg keeps no record of $package"
if [ "$udevd" = 1 ]; then
  "$vcard" --pattern none --seconds 30 >"$work/card2.log" 2>&1 </dev/null &
  card2_pid=$!
  if wait_for 20 grep -q '^vcard: node /dev/hidraw' "$work/card2.log"; then
    node2=$(sed -n 's|^vcard: node \(/dev/hidraw[0-9]*\).*|\1|p' "$work/card2.log")
    udevadm settle --timeout=10 || true
    if has_uaccess "$node2"; then
      fail "a card plugged in after the removal ($node2) still gets uaccess"
    else
      pass "a card plugged in after the removal ($node2) gets no uaccess tag"
    fi
  else
    fail "no second card"
  fi
  kill "$card2_pid" 2>/dev/null || true
fi

[ "$failures" -eq 0 ] && echo "package proof: all passed" && exit 0
echo "package proof: $failures failures"
exit 1

#!/bin/sh
# install-deps while another program holds the package lock for 5 s: it says
# once that it waits, and for what, then succeeds once the lock is free;
# with a shorter timeout it gives up with its own clear line.
#
# Everything apt and dpkg see is the test's own: dpkg-query reads an empty
# database (DPKG_ADMINDIR), so every package counts as missing; apt-get
# reads a database that lists each of them as installed and no package
# source (APT_CONFIG), so it has nothing to do and never runs dpkg. Its
# lock is the lock-frontend of that database, which the test holds.
# Needs root (apt-get refuses otherwise) and python3 (fcntl locks, as dpkg
# takes them); status 77 when either is missing.
# Usage: tests/scripts/install-deps-lock.sh SOURCE_DIR
set -eu
source_dir="$1"
[ "$(id -u)" -eq 0 ] || { echo "skipped: apt-get needs root"; exit 77; }
command -v python3 >/dev/null || { echo "skipped: no python3"; exit 77; }

scratch=$(mktemp -d "${TMPDIR:-/tmp}/install-deps-lock.XXXXXX")
holder=""
cleanup() {
  [ -n "$holder" ] && kill "$holder" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

mkdir -p "$scratch/empty/updates" "$scratch/empty/info" "$scratch/admin/updates" \
  "$scratch/admin/info" "$scratch/lists/partial" "$scratch/cache/archives/partial" \
  "$scratch/sources.list.d" "$scratch/preferences.d"
: >"$scratch/empty/status"
: >"$scratch/sources.list"
for package in $("$source_dir/scripts/install-deps" --list); do
  printf 'Package: %s\nStatus: install ok installed\nPriority: optional\nVersion: 1\nArchitecture: all\nMaintainer: test <test@localhost>\nDescription: test\n\n' \
    "$package" >>"$scratch/admin/status"
done
cat >"$scratch/apt.conf" <<CONF
Dir::State::status "$scratch/admin/status";
Dir::State::Lists "$scratch/lists";
Dir::Cache "$scratch/cache";
Dir::Etc::sourcelist "$scratch/sources.list";
Dir::Etc::sourceparts "$scratch/sources.list.d";
Dir::Etc::preferencesparts "$scratch/preferences.d";
CONF

# Holds the lock as dpkg does (an fcntl lock on the whole file) for the
# given seconds; prints "held" once it has it.
hold() {
  rm -f "$scratch/held"
  python3 -c '
import fcntl, sys, time
lock = open(sys.argv[1], "a")
fcntl.lockf(lock, fcntl.LOCK_EX)
print("held", flush=True)
time.sleep(float(sys.argv[2]))' "$scratch/admin/lock-frontend" "$1" >"$scratch/held" &
  holder=$!
  while [ ! -s "$scratch/held" ]; do
    kill -0 "$holder" 2>/dev/null || { echo "FAIL: the lock holder did not start"; exit 1; }
    sleep 0.05
  done
}

run() {
  status=0
  DPKG_ADMINDIR="$scratch/empty" APT_CONFIG="$scratch/apt.conf" LOCK_TIMEOUT="$1" \
    "$source_dir/scripts/install-deps" >"$scratch/output" 2>&1 || status=$?
}

fail() {
  echo "FAIL: $1"
  sed 's/^/  | /' "$scratch/output"
  exit 1
}

# Held for 5 s, waited for up to 600 s: one line says it waits, and why.
hold 5
run 600
wait "$holder" || true
holder=""
[ "$status" -eq 0 ] || fail "install-deps exited with $status while the lock was held for 5 s"
waits=$(grep -c '^install-deps: waiting (at most 600 s) for the package lock' "$scratch/output" || true)
[ "$waits" -eq 1 ] || fail "said $waits times that it waits (once expected)"
grep -q "lock-frontend. It is held by process [0-9]* (python3)" "$scratch/output" ||
  fail "the waiting line does not say what holds the lock"
if grep -q 'Waiting for cache lock' "$scratch/output"; then fail "apt's own repeats came through"; fi

# Held for longer than it waits: it gives up, and says so plainly.
hold 30
run 1
kill "$holder" 2>/dev/null || true
holder=""
[ "$status" -ne 0 ] || fail "install-deps succeeded while the lock was held throughout"
grep -q '^install-deps: gave up after 1 s: another program' "$scratch/output" ||
  fail "no clear line when it gave up"
echo "install-deps waited for the lock, and gave up with a clear line"

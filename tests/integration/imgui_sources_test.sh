#!/usr/bin/env bash
# tools/imgui_sources.sh on a machine whose package sources point at another archive: a loopback
# web server that serves nothing. Every source list is a temporary one (through APT_CONFIG) and
# the target folder is temporary, so the machine's apt configuration is only read, never changed.
#  - the deb entries of the release's suite are taken as deb-src entries, the one-line and deb822
#    forms alike, with their addresses, components and options; other suites, disabled and
#    commented entries are left out;
#  - when the archive has nothing, the script fails naming the entries and apt's reason, and
#    leaves no folder, no partial copy and no source list behind;
#  - without an entry of the release's suite it fails with a clear message.
# Exit status 77 (skipped) when apt or python3 is not there.
#   tests/integration/imgui_sources_test.sh path/to/tools/imgui_sources.sh
set -u
script=$1
command -v apt-get >/dev/null 2>&1 || { echo "apt-get is not installed: skipped"; exit 77; }
command -v python3 >/dev/null 2>&1 || { echo "python3 is not installed: skipped"; exit 77; }
codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
[ -n "$codename" ] || { echo "no VERSION_CODENAME in /etc/os-release: skipped"; exit 77; }

tmp=$(mktemp -d)
chmod 755 "$tmp" # apt, run as root, downloads as its own user
server=""
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# A web server on a free loopback port with an empty folder: every request is a 404.
mkdir -p "$tmp/empty"
python3 -c '
import http.server, os, sys
os.chdir(sys.argv[1])
class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args): pass
s = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Quiet)
with open(sys.argv[2] + ".part", "w") as f: f.write(str(s.server_address[1]))
os.rename(sys.argv[2] + ".part", sys.argv[2])
s.serve_forever()
' "$tmp/empty" "$tmp/port" &
server=$!
# Waits for the port file; the deadline only catches a server that cannot start.
for _ in $(seq 1 600); do
  [ -s "$tmp/port" ] && break
  kill -0 "$server" 2>/dev/null || break
  sleep 0.05
done
[ -s "$tmp/port" ] || { echo "FAIL: the loopback server did not start"; exit 1; }
archive="http://127.0.0.1:$(cat "$tmp/port")/debian"

# One machine's apt configuration: its source list and parts folder under $1.
configure() {
  mkdir -p "$1/sources.list.d"
  cat >"$1/apt.conf" <<CONF
Dir::Etc::sourcelist "$1/sources.list";
Dir::Etc::sourceparts "$1/sources.list.d";
CONF
}
# Runs the script against the configuration in $1 with the target folder $1/out/imgui-debian;
# its standard error in $1/said, its status in $1/rc.
run() {
  mkdir -p "$1/scratch"
  chmod 755 "$1" "$1/scratch"
  APT_CONFIG="$1/apt.conf" SV_IMGUI_DIR="$1/out/imgui-debian" TMPDIR="$1/scratch" \
    bash "$script" 2>"$1/said"
  echo $? >"$1/rc"
  [ -z "$(ls -A "$1/scratch")" ] || fail "temporary files left behind: $(ls -A "$1/scratch")"
}
# What the configuration folder holds, with sizes and times, to see it unchanged.
snapshot() { (cd "$1" && find . -path ./out -prune -o -path ./said -prune -o -path ./rc -prune \
  -o -path ./scratch -prune -o -type f -printf '%p %s %T@\n' | sort | md5sum); }
said() { grep -qF -- "$2" "$1/said"; }

# 1. The archive serves nothing: both forms, with the entries of other suites and disabled ones.
m="$tmp/mirror"
configure "$m"
cat >"$m/sources.list" <<LIST
# deb $archive/commented $codename main
deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $archive $codename main contrib
deb $archive $codename-updates main
deb-src $archive/ $codename main
LIST
cat >"$m/sources.list.d/mirror.sources" <<SOURCES
Types: deb
URIs: $archive/second
Suites: $codename $codename-updates
Components: main
# a comment inside the entry
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb
URIs: $archive/disabled
Suites: $codename
Components: main
Enabled: no

Types: deb
URIs: $archive/security
Suites: $codename-security
Components: main
SOURCES
echo "deb $archive/ignored $codename main" >"$m/sources.list.d/not-a-list.txt"
before=$(snapshot "$m")
run "$m"
[ "$(cat "$m/rc")" != 0 ] || fail "an archive that serves nothing: the script succeeded"
said "$m" "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $archive $codename main contrib" ||
  fail "the one-line entry was not taken with its options: $(cat "$m/said")"
said "$m" "URIs: $archive/second" || fail "the deb822 entry was not taken: $(cat "$m/said")"
said "$m" "Suites: $codename" || fail "the deb822 entry's suite: $(cat "$m/said")"
for gone in "$codename-updates" "/commented" "/disabled" "/security" "/ignored" "$archive/ $codename"; do
  said "$m" "$gone" && fail "an entry that is not the release's suite was taken: $gone"
done
[ "$(grep -c "deb-src \[" "$m/said")" -eq 1 ] || fail "the same address was taken twice: $(cat "$m/said")"
said "$m" "cannot fetch the Dear ImGui sources" || fail "no clear error: $(cat "$m/said")"
said "$m" "404" || fail "apt's reason is not given: $(cat "$m/said")"
[ ! -e "$m/out" ] || fail "something was written for the target: $(find "$m/out")"
[ "$(snapshot "$m")" = "$before" ] || fail "the configured sources changed"
leftovers=$(find "$tmp" -mindepth 1 -maxdepth 1 ! -name empty ! -name port ! -name mirror ! -name none)
[ -z "$leftovers" ] || fail "left behind: $leftovers"

# 2. No entry of the release's suite at all.
n="$tmp/none"
configure "$n"
echo "deb $archive other-release main" >"$n/sources.list"
printf 'Types: deb\nURIs: %s\nSuites: %s\nComponents: main\nEnabled: No\n' "$archive" "$codename" \
  >"$n/sources.list.d/off.sources"
run "$n"
[ "$(cat "$n/rc")" != 0 ] || fail "without an entry: the script succeeded"
said "$n" "no package source for Debian '$codename' is configured" ||
  fail "without an entry: no clear error: $(cat "$n/said")"
[ ! -e "$n/out" ] || fail "without an entry: something was written for the target"

# 3. Sources already in place: nothing is fetched, whatever the configuration says.
mkdir -p "$n/out/imgui-debian/imgui-1.86+ds"
touch "$n/out/imgui-debian/imgui-1.86+ds/imgui.cpp"
run "$n"
[ "$(cat "$n/rc")" = 0 ] || fail "with the sources in place the script failed: $(cat "$n/said")"

if [ "$failures" -ne 0 ]; then exit 1; fi
echo "imgui_sources_test: all checks passed"

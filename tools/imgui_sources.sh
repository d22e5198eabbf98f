#!/usr/bin/env bash
# Fetches the sources of Debian's own imgui package (Dear ImGui 1.86, the release the station
# links) for the browser map client and unpacks them where webmap/CMakeLists.txt looks.
#
# The packages come from wherever this machine's package sources point (an archive, a mirror, a
# proxy): the deb entries of the release's suite in apt's configured source list and parts, in
# the one-line or the deb822 form, are taken as deb-src entries with the same addresses,
# components and options. apt runs with those entries, its index lists and its cache in a
# temporary folder, so the machine's own apt configuration and state are left as they were. The
# folder appears whole or not at all; on any failure nothing is left behind.
#
# Environment: SV_IMGUI_DIR, the folder (default /usr/src/imgui-debian); APT_CONFIG, as for apt
# (where the source list and its parts are read from).
set -euo pipefail

target=${SV_IMGUI_DIR:-/usr/src/imgui-debian}
package=imgui=1.86+ds-1
unpacked=imgui-1.86+ds
[ -f "$target/$unpacked/imgui.cpp" ] && exit 0

say() { echo "setup: $*" >&2; }
# sudo only to write where this user may not.
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  writable=$(dirname "$target")
  while [ ! -e "$writable" ]; do writable=$(dirname "$writable"); done
  [ -w "$writable" ] || SUDO="sudo"
fi

codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
if [ -z "$codename" ]; then
  say "cannot tell this machine's release (no VERSION_CODENAME in /etc/os-release)"
  exit 1
fi
eval "$(apt-config shell source_list Dir::Etc::sourcelist/f source_parts Dir::Etc::sourceparts/d)"
source_list=${source_list:-/etc/apt/sources.list}
source_parts=${source_parts:-/etc/apt/sources.list.d/}

work=$(mktemp -d)
stage=""
cleanup() {
  rm -rf "$work"
  if [ -n "$stage" ]; then $SUDO rm -rf "$stage"; fi
}
trap cleanup EXIT
# apt, run as root, downloads as its own user, which must reach the lists folder.
chmod 755 "$work"
mkdir -p "$work/etc/sources.list.d" "$work/lists/partial" "$work/cache/archives/partial" \
  "$work/unpack"
: >"$work/etc/sources.list"

# The configured entries of the release's suite, as deb-src entries: one-line files (the list
# and parts/*.list) into from-machine.list, deb822 files (parts/*.sources) into
# from-machine.sources. Disabled entries, other suites and CD-ROMs are left out; an address and
# suite already taken is not taken again.
files=()
[ -f "$source_list" ] && files+=("$source_list")
shopt -s nullglob
for f in "$source_parts"/*.list "$source_parts"/*.sources; do files+=("$f"); done
shopt -u nullglob
if ((${#files[@]})); then
  awk -v suite="$codename" -v one_line="$work/etc/sources.list.d/from-machine.list" \
    -v deb822="$work/etc/sources.list.d/from-machine.sources" '
    function has_word(list, word,    n, i, w) {
      n = split(list, w, /[ \t]+/)
      for (i = 1; i <= n; ++i) if (w[i] == word) return 1
      return 0
    }
    function address_key(uris,    n, i, u, key) {
      n = split(uris, u, /[ \t]+/)
      key = ""
      for (i = 1; i <= n; ++i) if (u[i] != "") { sub(/\/+$/, "", u[i]); key = key " " u[i] }
      return key " " suite
    }
    function flush(    i, types, suites, uris, enabled, key) {
      if (count == 0) return
      types = ""; suites = ""; uris = ""; enabled = "yes"
      for (i = 1; i <= count; ++i) {
        if (name[i] == "types") types = value[i]
        else if (name[i] == "suites") suites = value[i]
        else if (name[i] == "uris") uris = value[i]
        else if (name[i] == "enabled") enabled = tolower(value[i])
      }
      if ((has_word(types, "deb") || has_word(types, "deb-src")) && enabled != "no" &&
          has_word(suites, suite) && uris != "" && uris !~ /cdrom:/) {
        key = address_key(uris)
        if (!(key in seen)) {
          seen[key] = 1
          if (stanzas++) print "" > deb822
          for (i = 1; i <= count; ++i) {
            if (name[i] == "types") print "Types: deb-src" > deb822
            else if (name[i] == "suites") print "Suites: " suite > deb822
            else if (name[i] != "enabled") printf "%s", raw[i] > deb822
          }
        }
      }
      count = 0
    }
    FNR == 1 { flush(); form = FILENAME ~ /\.sources$/ ? "deb822" : "one-line" }
    form == "one-line" {
      line = $0
      sub(/#.*/, "", line)
      if (line !~ /^[ \t]*deb(-src)?[ \t]/ || line ~ /cdrom:/) next
      sub(/^[ \t]*deb(-src)?[ \t]+/, "", line)
      options = ""
      if (line ~ /^\[/) {
        if (!match(line, /\]/)) next
        options = substr(line, 2, RSTART - 2)
        line = substr(line, RSTART + 1)
        gsub(/^[ \t]+|[ \t]+$/, "", options)
      }
      n = split(line, w, /[ \t]+/)
      first = w[1] == "" ? 2 : 1
      if (n < first + 1 || w[first + 1] != suite) next
      key = address_key(w[first])
      if (key in seen) next
      seen[key] = 1
      entry = "deb-src"
      if (options != "") entry = entry " [" options "]"
      for (i = first; i <= n; ++i) if (w[i] != "") entry = entry " " w[i]
      print entry > one_line
      next
    }
    /^[ \t]*#/ { next }
    /^[ \t]*$/ { flush(); next }
    /^[ \t]/ { if (count) { raw[count] = raw[count] $0 "\n"; value[count] = value[count] " " $0 } next }
    {
      colon = index($0, ":")
      if (!colon) next
      ++count
      name[count] = tolower(substr($0, 1, colon - 1))
      gsub(/^[ \t]+|[ \t]+$/, "", name[count])
      value[count] = substr($0, colon + 1)
      gsub(/^[ \t]+|[ \t]+$/, "", value[count])
      raw[count] = $0 "\n"
    }
    END { flush() }
  ' "${files[@]}"
fi
entries=$(cat "$work"/etc/sources.list.d/from-machine.* 2>/dev/null || true)
if [ -z "$entries" ]; then
  say "no package source for Debian '$codename' is configured (looked in $source_list and" \
    "$source_parts*.list, *.sources): the Dear ImGui sources of the browser map client come" \
    "from the same archive or mirror as the machine's packages. Add its entry there and run the" \
    "set-up again."
  exit 1
fi
say "fetching the Dear ImGui sources ($package) through the machine's package sources:"
sed 's/^/    /' <<<"$entries" >&2

# The machine's hooks around an index update (cache cleaners, desktop refreshes) are for its own
# lists: they do not run for the private ones.
cat >"$work/apt.conf" <<'CONF'
#clear APT::Update::Pre-Invoke;
#clear APT::Update::Post-Invoke;
#clear APT::Update::Post-Invoke-Success;
CONF
apt_options=(-q -c "$work/apt.conf" -o "Dir::Etc::SourceList=$work/etc/sources.list"
  -o "Dir::Etc::SourceParts=$work/etc/sources.list.d" -o "Dir::State::Lists=$work/lists"
  -o "Dir::Cache=$work/cache")
if ! (apt-get "${apt_options[@]}" update &&
  cd "$work/unpack" && apt-get "${apt_options[@]}" source "$package") >"$work/apt.log" 2>&1 ||
  [ ! -f "$work/unpack/$unpacked/imgui.cpp" ]; then
  say "cannot fetch the Dear ImGui sources ($package) through the entries above; apt said:"
  grep -E '^(E|W|Err):|^  ' "$work/apt.log" | sed 's/^/    /' >&2 || tail -5 "$work/apt.log" >&2
  say "nothing was written to $target and the machine's apt configuration is unchanged."
  exit 1
fi

# Into place in one rename: a copy next to the folder first, then the old folder (a broken
# earlier unpack) out of the way.
parent=$(dirname "$target")
$SUDO mkdir -p "$parent"
stage="$target.partial.$$"
$SUDO rm -rf "$stage"
$SUDO cp -R "$work/unpack" "$stage"
if [ -e "$target" ]; then
  $SUDO rm -rf "$target.old.$$"
  $SUDO mv -T "$target" "$target.old.$$"
  $SUDO mv -T "$stage" "$target"
  $SUDO rm -rf "$target.old.$$"
else
  $SUDO mv -T "$stage" "$target"
fi
stage=""
say "Dear ImGui sources unpacked in $target/$unpacked"

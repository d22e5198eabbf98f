#!/usr/bin/env bash
# Checks that namespaces follow folders. Every namespace that a file of src/<folder>/... or
# sv-core/src/<folder>/... opens at file level must start with
#   - the folder's own name (`views`, `proxy`, `tiles`, ...),
#   - `detail`, or
#   - one of the folder's module names listed below (`transport` in link/, `param_meta` in
#     params/, `timebase` in util/, ...),
# and a name that belongs to one folder (its own name or a listed module) is opened by no other.
# Not counted: anonymous namespaces, `using namespace`, namespace aliases (`namespace tk =
# views::toolkit;`), and blocks that only forward-declare (`namespace protocol { struct FcState;
# }`). The scan is brace-aware: comments, string and character literals (raw strings too) and
# preprocessor lines are blanked first, and only namespaces opened outside every brace count.
#
#   tools/check_namespaces.sh [root]
set -euo pipefail
root=${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}
cd "$root"

# The module namespaces of each folder, besides the folder's own name.
declare -A modules=(
    [app]="applog param_files prefs_notation tab_table_checks version"
    [engine]="mav_cmd"
    [ftp]="mavlink_ftp param_backup"
    [geo]="coords dem proj"
    [geodata]="kml pugi wind ops_manager"
    [link]="transport p2p recording tlog_replay stream_classify tx_thread"
    [logs]="dataflash log_health"
    [model]="api backend protocol"
    [overlay]="items overlay_api"
    [params]="param_bits param_file param_meta param_migrate param_names param_presets"
    [periph]="crsf elrs frame_type osd_font vtx"
    [ui]="hud theme map panel_colours widgets file_dialog hint"
    [net]="http_client http_url"
    [util]="calendar chan files jobs json_util logging numeric sv_fallback text text_parse threads timebase
            tty user_dirs utf8 work"
    [vehicle]="dronecan"
)

# Prints "name<TAB>kind" for every namespace a file opens at file level: kind is "open", or "fwd"
# for a block that holds only forward declarations.
scan_awk='
function scan(s,    n, i, c, d, out, state, delim, j, k, line_start) {
    n = length(s); out = ""; state = 0; i = 1; line_start = 1
    while (i <= n) {
        c = substr(s, i, 1)
        if (state == 0) {
            if (c == "/" && substr(s, i + 1, 1) == "/") { state = 1; i += 2; continue }
            if (c == "/" && substr(s, i + 1, 1) == "*") { state = 2; i += 2; out = out " "; continue }
            if (c == "R" && substr(s, i + 1, 1) == "\"" && (i == 1 || substr(s, i - 1, 1) !~ /[A-Za-z0-9_]/)) {
                j = index(substr(s, i + 2), "(")
                delim = ")" substr(s, i + 2, j - 1) "\""
                k = index(substr(s, i + 2 + j), delim)
                i = i + 2 + j + k - 1 + length(delim)
                out = out "\"\""
                continue
            }
            if (c == "\"") { state = 3; i++; out = out "\""; continue }
            # a quote after a hex digit is a digit separator (1'\''000), not a character literal
            if (c == "'\''" && (i == 1 || substr(s, i - 1, 1) !~ /[0-9A-Fa-f]/)) { state = 4; i++; continue }
            if (c == "#" && line_start) { state = 5; i++; continue }
            if (c == "\n") line_start = 1
            else if (c != " " && c != "\t") line_start = 0
            out = out c; i++; continue
        }
        if (state == 1 || state == 5) {
            if (c == "\\" && substr(s, i + 1, 1) == "\n") { i += 2; continue }
            if (c == "\n") { state = 0; line_start = 1; out = out "\n" }
            i++; continue
        }
        if (state == 2) {
            if (c == "*" && substr(s, i + 1, 1) == "/") { state = 0; i += 2; continue }
            i++; continue
        }
        if (c == "\\") { i += 2; continue }
        if ((state == 3 && c == "\"") || (state == 4 && c == "'\''")) {
            if (state == 3) out = out "\""
            state = 0
        }
        i++
    }
    n = length(out); d = 0; i = 1
    while (i <= n) {
        c = substr(out, i, 1)
        if (c == "{") { d++; i++; continue }
        if (c == "}") { d--; i++; continue }
        if (d == 0 && substr(out, i, 9) == "namespace" && (i == 1 || substr(out, i - 1, 1) !~ /[A-Za-z0-9_:]/) \
            && substr(out, i + 9, 1) !~ /[A-Za-z0-9_]/) {
            i = opened(out, i + 9)
            continue
        }
        i++
    }
}
function opened(s, i,    before, rest, name, body, depth, j, c) {
    before = substr(s, 1, i - 10)
    sub(/[ \t\n]+$/, "", before)
    if (before ~ /using$/) return i
    rest = substr(s, i)
    if (!match(rest, /^[ \t\n]*[A-Za-z_][A-Za-z0-9_:]*[ \t\n]*/)) return i
    name = substr(rest, 1, RLENGTH)
    gsub(/[ \t\n]/, "", name)
    if (substr(rest, RLENGTH + 1, 1) != "{") return i
    j = i + RLENGTH + 1; depth = 1; body = ""
    while (j <= length(s) && depth > 0) {
        c = substr(s, j, 1)
        if (c == "{") depth++
        else if (c == "}") depth--
        if (depth > 0) body = body c
        j++
    }
    print FILENAME_ "\t" name "\t" (forward_only(body) ? "fwd" : "open")
    return j
}
function forward_only(body,    parts, n, k, p) {
    gsub(/[ \t\n]+/, " ", body)
    gsub(/namespace [A-Za-z_][A-Za-z0-9_:]* ?\{/, ";", body)
    gsub(/\}/, ";", body)
    if (body ~ /[{(=]/) return 0
    n = split(body, parts, ";")
    for (k = 1; k <= n; k++) {
        p = parts[k]
        gsub(/^ +| +$/, "", p)
        if (p == "") continue
        sub(/^template ?<[^>]*> ?/, "", p)
        if (p !~ /^(class|struct|union|enum|enum class|enum struct) [A-Za-z_][A-Za-z0-9_]*( ?: ?[A-Za-z_][A-Za-z0-9_: ]*)?$/)
            return 0
    }
    return 1
}
FNR == 1 { if (FILENAME_ != "") scan(text); text = ""; FILENAME_ = FILENAME }
{ text = text $0 "\n" }
END { if (FILENAME_ != "") scan(text) }
'

# Who owns each name: a folder's own name and its modules.
declare -A owner=()
problems=()
for folder in "${!modules[@]}"; do
    for name in ${modules[$folder]}; do
        if [ -n "${owner[$name]:-}" ] || [ -d "src/$name" ] || [ -d "sv-core/src/$name" ]; then
            problems+=("tools/check_namespaces.sh: module $name of $folder/ is another folder or module")
        fi
        owner[$name]=$folder
    done
done

checked=0
mapfile -t files < <(git ls-files -- 'src/*/*.hpp' 'src/*/*.cpp' 'sv-core/src/*/*.hpp' 'sv-core/src/*/*.cpp')
while IFS=$'\t' read -r file opened kind; do
    [ "$kind" = fwd ] && continue
    folder=${file#sv-core/}
    folder=${folder#src/}
    folder=${folder%%/*}
    first=${opened%%::*}
    checked=$((checked + 1))
    [ "$first" = "$folder" ] || [ "$first" = detail ] && continue
    [ "${owner[$first]:-}" = "$folder" ] && continue
    if [ -n "${owner[$first]:-}" ]; then
        why="a module of ${owner[$first]}/"
    elif [ -d "src/$first" ] || [ -d "sv-core/src/$first" ]; then
        why="the name of the folder $first/"
    else
        why="not a module of $folder/ (list it in tools/check_namespaces.sh if it is one)"
    fi
    problems+=("$file: namespace $opened: $why")
done < <(awk "$scan_awk" "${files[@]}")

# A scan that found nothing is broken, not clean.
((checked > 0)) || problems+=("check_namespaces: no namespace found in src/ and sv-core/src")
if ((${#problems[@]})); then
    printf '%s\n' "${problems[@]}"
    echo "check_namespaces: ${#problems[@]} namespace(s) that do not follow their folder"
    exit 1
fi
echo "check_namespaces: $checked namespaces, all follow their folders"

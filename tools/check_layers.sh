#!/usr/bin/env bash
# Checks the direction of the includes between the folders of src/ and sv-core/src (README,
# Layout). Every include is resolved the way the compiler does (beside the including file, then
# src/, then sv-core/src) and counted as an edge from the including file's folder to the included
# file's folder: src/<folder>/... is <folder> (src/link/p2p is link), sv-core/src/<folder>/... is
# core-<folder> (one library each). src/app is ranked by its parts: app/services (app-services),
# app/tabs (app-tabs), app/shell and the loose files of src/ (main.cpp) (app-shell), the rest of
# app/, chrome included (app). Fails, listing each offending include, when
#   - the core includes anything of the application,
#   - a folder includes one further up the order below (so nothing below views/ and app/ reaches
#     core-ui, the only library that links Dear ImGui),
#   - anything besides app/ and views/ includes app/ or views/, or views/ includes app/,
#   - a leaf (a folder outside the order: cloud/, logs/, ..., the leaves beside link and engine
#     that only app/ and views/ use) is included by a folder of the order below app/ and views/
#     (a leaf itself may include the folders below app/ and views/ and, one way, other leaves),
#   - two folders include each other,
#   - two parts of one room include each other (the sub-folders of a folder, and its loose files
#     as one part; app/ by its ranked parts),
#   - a file outside app/shell (and the gamepad library, input/sdl_pads.cpp) includes SDL or
#     OpenGL,
#   - a file of app/chrome includes app/app.hpp or defines a member of `App` (a panel takes the
#     areas it draws; the application applies what it returns),
#   - a folder of src/ is neither in the order nor a leaf, or a folder of sv-core/src is not in
#     the order.
#
#   tools/check_layers.sh [root]
set -euo pipefail
root=${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}
cd "$root"

# The order, lowest first; an include may point down it or sideways (same rank), never up.
declare -A rank=([core-util]=0 [core-net]=1 [core-zip]=1 [core-image]=1 [core-model]=1 [core-geo]=1
                 [core-overlay]=2 [core-tiles]=2 [core-demo]=2 [mavlink]=3 [vehicle]=4 [ftp]=4
                 [params]=4 [periph]=4 [link]=5 [proxy]=6 [engine]=7 [core-ui]=8 [views]=9
                 [app-services]=10 [app]=11 [app-tabs]=12 [app-shell]=13)
order="core-util, core-net/core-zip/core-image/core-model/core-geo, core-overlay/core-tiles/core-demo, mavlink, vehicle/ftp/params/periph, link, proxy, engine, core-ui, views, app-services, app, app-tabs, app-shell"

# The leaves: subsystems that the application drives and nothing of the order needs.
#   logs/, geodata/, cloud/: the onboard log parser, the map's data files, the cloud account.
#   input/ (the gamepad): the engine reads the gamepad and makes RC override and MANUAL_CONTROL
#     frames (records of core-model, sent through the backend) and CRSF channels (periph's codec;
#     the application hands them to the proxy's CRSF outputs), so it includes core-model, mavlink
#     and periph; the link, the proxy and the session engine take plain frames and channel lists
#     and never include it. The application polls it and the Joystick tab edits its settings.
#   update/ (the self-update): checks for, downloads and installs a release (HTTP of core-net,
#     ZIP of core-zip, files of core-util); only the application starts it, and the header shows its status.
#   web/ (the local web server): serves the vehicle state (core-model) and the overlay API
#     (core-overlay) and may use link's sockets; the application starts it with the configuration
#     the proxy's web-sharing row asks for and feeds it the state, so the proxy and the engine never
#     include it.
#   video/ (capture and recording): reads capture devices and runs ffmpeg (core-image's pictures,
#     core-util's channels and jobs); only the application drives it and the Video tab shows its status.
declare -A leaf=([logs]=1 [geodata]=1 [cloud]=1 [input]=1 [update]=1 [web]=1 [video]=1)

# Includes that break a rule today, each with the change that removes it ("file -> include").
allowed=()

# folder_of PATH: sets `folder`.
folder_of() {
    case $1 in
    sv-core/src/*/*)
        folder=${1#sv-core/src/}
        folder=core-${folder%%/*}
        ;;
    sv-core/src/*) folder=core-loose ;;
    src/app/shell/* | src/main.cpp) folder=app-shell ;;
    src/app/services/*) folder=app-services ;;
    src/app/tabs/*) folder=app-tabs ;;
    src/*/*)
        folder=${1#src/}
        folder=${folder%%/*}
        ;;
    *) folder=app-shell ;;
    esac
}

is_allowed() {
    local entry
    for entry in "${allowed[@]}"; do
        [ "$entry" = "$1 -> $2" ] && return 0
    done
    return 1
}

# normalise PATH: sets `path` with the "." and ".." steps resolved.
normalise() {
    local -a parts=() out=()
    local part
    IFS=/ read -r -a parts <<<"$1"
    for part in "${parts[@]}"; do
        case $part in
        . | '') ;;
        ..) ((${#out[@]})) && unset 'out[${#out[@]}-1]' ;;
        *) out+=("$part") ;;
        esac
    done
    path=$(IFS=/; echo "${out[*]}")
}

mapfile -t files < <(find src sv-core/src -type f \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' \) | sort)
declare -A exists=()
for file in "${files[@]}"; do exists[$file]=1; done

problems=()
declare -A edge_example=()

for dir in src/*/; do
    dir=${dir#src/}
    dir=${dir%/}
    [ "$dir" = app ] && continue # app/ is ranked by its parts (app-services, app, app-tabs, app-shell)
    if [ -z "${rank[$dir]:-}" ] && [ -z "${leaf[$dir]:-}" ]; then
        problems+=("src/$dir: neither in the order nor a leaf (give it a rank or list it as a leaf)")
    fi
done
for dir in sv-core/src/*/; do
    dir=${dir#sv-core/src/}
    dir=${dir%/}
    if [ -z "${rank[core-$dir]:-}" ]; then
        problems+=("sv-core/src/$dir: not in the order (give core-$dir a rank)")
    fi
done

while IFS=: read -r file line include; do
    include=${include#*\"}
    include=${include%\"}
    if [ -n "${exists[${file%/*}/$include]:-}" ]; then
        target=${file%/*}/$include
    elif [[ $include == *../* ]]; then
        normalise "${file%/*}/$include"
        target=$path
        [ -n "${exists[$target]:-}" ] || continue
    elif [ -n "${exists[src/$include]:-}" ]; then
        target=src/$include
    elif [ -n "${exists[sv-core/src/$include]:-}" ]; then
        target=sv-core/src/$include
    else
        continue # generated or third-party
    fi
    folder_of "$file"
    from=$folder
    folder_of "$target"
    to=$folder
    [ "$from" = "$to" ] && continue
    is_allowed "$file" "$include" && continue
    where="$file:$line: \"$include\" ($from -> $to)"
    [ -n "${edge_example[$from>$to]:-}" ] || edge_example[$from>$to]=$where
    if [[ $from == core-* ]] && [[ $to != core-* ]]; then
        problems+=("$where: sv-core includes application code")
    elif [[ $to == app* || $to == views ]]; then
        if [ "$from" = views ]; then
            problems+=("$where: views never include app")
        elif [[ $from != app* ]]; then
            problems+=("$where: only app/ and views/ include app/ and views/")
        elif ((rank[$to] > rank[$from])); then
            problems+=("$where: the include points up (order: $order)")
        fi
    elif [ "$to" = core-ui ] && [ -z "${rank[$from]:-}" ]; then
        problems+=("$where: only app/ and views/ draw (core-ui links Dear ImGui)")
    elif [ -n "${leaf[$to]:-}" ]; then
        if [ -n "${rank[$from]:-}" ] && [[ $from != app* ]] && [ "$from" != views ]; then
            problems+=("$where: $to/ is a leaf that only app/ and views/ include")
        fi
    elif [ -n "${rank[$from]:-}" ] && ((rank[$to] > rank[$from])); then
        problems+=("$where: the include points up (order: $order)")
    fi
done < <(grep -n -H -o -E '^[[:space:]]*#[[:space:]]*include[[:space:]]+"[^"]+"' "${files[@]}")

for key in "${!edge_example[@]}"; do
    from=${key%%>*}
    to=${key#*>}
    if [[ "$from" < "$to" ]] && [ -n "${edge_example[$to>$from]:-}" ]; then
        problems+=("$from/ and $to/ include each other: ${edge_example[$key]} and ${edge_example[$to>$from]}")
    fi
done

# Inside a room (a folder of src/ or sv-core/src): its parts (each sub-folder, and the loose
# files together; app/ by the ranked parts above, app/chrome counting with app) never include
# each other.
room_part() {
    local rest sub
    case $1 in
    src/app/* | src/main.cpp)
        folder_of "$1"
        part=$folder
        ;;
    src/*/*/* | sv-core/src/*/*/*)
        rest=${1#sv-core/}
        rest=${rest#src/}
        sub=${rest#*/}
        part=${rest%%/*}/${sub%%/*}
        ;;
    *)
        rest=${1#sv-core/}
        rest=${rest#src/}
        part=${rest%%/*}/.
        ;;
    esac
    [[ $1 == sv-core/* ]] && part=core-$part
    return 0
}
declare -A part_edge=()
while IFS=: read -r file line include; do
    include=${include#*\"}
    include=${include%\"}
    if [ -n "${exists[${file%/*}/$include]:-}" ]; then target=${file%/*}/$include
    elif [ -n "${exists[src/$include]:-}" ]; then target=src/$include
    elif [ -n "${exists[sv-core/src/$include]:-}" ]; then target=sv-core/src/$include
    else continue; fi
    room_part "$file"; from=$part
    room_part "$target"; to=$part
    [ "$from" = "$to" ] && continue
    [ "${from%%/*}" = "${to%%/*}" ] || [[ $from == app* && $to == app* ]] || continue
    [ -n "${part_edge[$from>$to]:-}" ] || part_edge[$from>$to]="$file:$line: \"$include\""
done < <(grep -n -H -o -E '^[[:space:]]*#[[:space:]]*include[[:space:]]+"[^"]+"' "${files[@]}")
for key in "${!part_edge[@]}"; do
    from=${key%%>*}
    to=${key#*>}
    if [[ "$from" < "$to" ]] && [ -n "${part_edge[$to>$from]:-}" ]; then
        problems+=("$from and $to include each other inside their room: ${part_edge[$key]} and ${part_edge[$to>$from]}")
    fi
done

# SDL and OpenGL: only the window shell (app/shell) and the gamepad library (input/sdl_pads.cpp).
while IFS=: read -r file line _; do
    case $file in src/app/shell/* | src/input/sdl_pads.cpp) continue ;; esac
    problems+=("$file:$line: only app/shell includes SDL or OpenGL")
done < <(grep -n -H -E '^[[:space:]]*#[[:space:]]*include[[:space:]]+<(SDL|GL/|backends/imgui_impl_)' "${files[@]}" || true)

# The chrome never sees the application object: no include of app/app.hpp, no `App::` member
# defined there.
mapfile -t chrome_files < <(find src/app/chrome -type f \( -name '*.cpp' -o -name '*.hpp' \) | sort)
if ((${#chrome_files[@]})); then
    while IFS=: read -r file line _; do
        problems+=("$file:$line: app/chrome never includes app/app.hpp")
    done < <(grep -n -H -E '^[[:space:]]*#[[:space:]]*include[[:space:]]+"(app/|\.\./)app\.hpp"' "${chrome_files[@]}" || true)
    while IFS=: read -r file line _; do
        problems+=("$file:$line: app/chrome defines no member of App")
    done < <(grep -n -H -E '^([^/[:space:]].*[[:space:]*&])?App::[A-Za-z_~]+[[:space:]]*\(' "${chrome_files[@]}" || true)
fi

if ((${#problems[@]})); then
    printf '%s\n' "${problems[@]}" | sort -u
    echo "check_layers: ${#problems[@]} include(s) against the folder order"
    exit 1
fi
echo "check_layers: ${#edge_example[@]} folder-to-folder edges, all in order"

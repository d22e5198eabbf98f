#!/usr/bin/env bash
# Checks that every C++ source of the repository is laid out as clang-format-14 would lay it out
# (the root .clang-format). Lists each file that differs with the first differences and fails;
# `clang-format-14 -i <file>` mends one. The `format_check` test runs it.
#
#   tools/check_format.sh [root]
#
# The files are the tracked ones (git ls-files); outside a git checkout, every C++ file under the
# source folders. Generated files live in the build folders and are never checked.
set -euo pipefail
root=${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}
cd "$root"

formatter=${CLANG_FORMAT:-clang-format-14}
if ! command -v "$formatter" >/dev/null; then
    echo "check_format: $formatter not found (tools/setup.sh installs it)" >&2
    exit 2
fi

patterns=('*.cpp' '*.hpp' '*.h' '*.cc' '*.c')
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    mapfile -t files < <(git ls-files -- "${patterns[@]}")
else
    mapfile -t files < <(find src sv-core tests bench fuzz -type f \
        \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' -o -name '*.cc' -o -name '*.c' \) | sort)
fi
# A file deleted in the working tree but still tracked is not there to check.
present=()
for f in "${files[@]}"; do
    if [ -f "$f" ]; then present+=("$f"); fi
done
if [ ${#present[@]} -eq 0 ]; then
    echo "check_format: no C++ files found under $root" >&2
    exit 2
fi

# Several clang-format processes at once; each reports its files' differences on stderr.
status=0
report=$(printf '%s\0' "${present[@]}" |
    xargs -0 -n 32 -P "$(nproc)" "$formatter" --dry-run --Werror 2>&1) || status=$?
if [ -n "$report" ] || [ "$status" -ne 0 ]; then
    mapfile -t bad < <(grep -oE '^[^: ]+\.(cpp|hpp|h|cc|c):[0-9]+:[0-9]+: error' <<<"$report" |
        cut -d: -f1 | sort -u)
    echo "$report" | head -80
    echo "check_format: ${#bad[@]} file(s) differ from $formatter's layout:"
    printf '  %s\n' "${bad[@]}"
    echo "mend with: $formatter -i <file>"
    exit 1
fi
echo "check_format: ${#present[@]} files clean"

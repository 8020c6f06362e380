#!/usr/bin/env bash
# Checks the layering of docs/ARCHITECTURE.md over the project's own includes:
#   base/                                  includes base/ only
#   core/ gamedata/ video/ subcpu/ translated/ (the board)
#                                          base/ and the board
#   host/ controls/ menu/ online/ (the front end)
#                                          everything but app/
#   app/                                   everything
# Prints every include that breaks it and fails; silent when all is well.
#   bash tools/check_layers.sh
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
cd "$src"

allowed() {
  case "$1" in
    base) echo "base" ;;
    core|gamedata|video|subcpu|translated) echo "base core gamedata video subcpu translated" ;;
    host|controls|menu|online) echo "base core gamedata video subcpu translated host controls menu online" ;;
    *) echo "*" ;;
  esac
}

bad=0
for folder in base core gamedata video subcpu translated host controls menu online; do
  ok=$(allowed "$folder")
  [ -d "$folder" ] || continue
  while IFS= read -r line; do
    file=${line%%:*}
    target=$(sed -E 's/.*#include "([^/"]+)\/.*/\1/' <<<"$line")
    case " $ok " in
      *" $target "*) ;;
      *) echo "check_layers: $line ($folder/ may not include $target/)" >&2; bad=1 ;;
    esac
  done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]+"[^/"]+/' "$folder" \
             --include='*.cpp' --include='*.h' --include='*.c' || true)
done
exit "$bad"

#!/usr/bin/env bash
# Checks that every include in src/ looks down: a file may include headers of its own layer and of the
# layers below it, never above. The layers, from the ground up:
#   base ← platform ← http ← db ← scripting ← handlers ← app
# Prints each include that looks up and exits 1 when there is one. Usage: scripts/check-layers.sh
set -euo pipefail
cd "$(dirname "$0")/.."
layers=(base platform http db scripting handlers app)
rank_of() {
  local i
  for i in "${!layers[@]}"; do [ "${layers[$i]}" = "$1" ] && { echo "$i"; return; }; done
  echo -1
}

status=0
while IFS= read -r file; do
  layer="${file#src/}"; layer="${layer%%/*}"
  own="$(rank_of "$layer")"
  if [ "$own" -lt 0 ]; then
    echo "$file: not in a layer folder (${layers[*]})"; status=1; continue
  fi
  while IFS= read -r included; do
    target="${included%%/*}"
    rank="$(rank_of "$target")"
    [ "$rank" -lt 0 ] && continue  # a library header (<...> style names with quotes are not ours)
    if [ "$rank" -gt "$own" ]; then
      echo "$file includes \"$included\": $layer may not look up to $target"
      status=1
    fi
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
done < <(find src -name '*.h' -o -name '*.cpp' | sort)
[ "$status" -eq 0 ] && echo "layers: every include in src/ looks down"
exit "$status"

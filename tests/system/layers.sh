#!/usr/bin/env bash
# Every include of the program's own code runs downward through its folders:
#   platform < screen < container, integrity < dialogs < installer
# A folder may include its own files and those of lower folders only; container/
# and integrity/ stand side by side and include neither the other.
#   bash layers.sh BUILD_DIR SOURCE_DIR
set -u
src=$2
cd "$src" || { echo "FAIL: no source tree at $src"; exit 1; }

# rank FOLDER: the floor of a folder of the program, or nothing for other folders.
rank() {
  case $1 in
    platform) echo 1 ;;
    screen) echo 2 ;;
    container | integrity) echo 3 ;;
    dialogs) echo 4 ;;
    installer) echo 5 ;;
  esac
}

failures=0
checked=0
for file in platform/*/* platform/* screen/* container/* integrity/* dialogs/* installer/*; do
  case $file in *.cpp | *.h) ;; *) continue ;; esac
  [ -f "$file" ] || continue
  from=${file%%/*}
  from_rank=$(rank "$from")
  while IFS= read -r target; do
    checked=$((checked + 1))
    to=${target%%/*}
    [ "$to" = "$from" ] && continue
    to_rank=$(rank "$to")
    if [ -z "$to_rank" ]; then
      echo "FAIL: $file includes \"$target\", which is outside the program's folders"
      failures=$((failures + 1))
    elif [ "$to_rank" -ge "$from_rank" ]; then
      echo "FAIL: $file ($from/) includes \"$target\" ($to/), which is not below it"
      failures=$((failures + 1))
    fi
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
done

# A check that read nothing would pass on any tree.
if [ "$checked" -lt 50 ]; then
  echo "FAIL: only $checked includes read; the folders were not found under $src"
  failures=$((failures + 1))
fi
[ "$failures" -eq 0 ] && echo "layers: $checked includes, every one downward"
[ "$failures" -eq 0 ]

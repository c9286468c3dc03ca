#!/usr/bin/env bash
# usage: RadiosLibraryLinks.sh PROGRAM LIBRARY
# The diagnostics program loads the NFC client library with immediate binding, and the library
# takes its platform code from the program. Passes when every symbol the library leaves undefined
# (weak ones aside) is defined by the program, by a library the program loads, or by one the
# library itself needs: otherwise the load fails at run time and the near-field test quietly
# answers "not found".
set -euo pipefail
program=$1 library=$2
for f in "$program" "$library"; do
  [ -f "$f" ] || { echo "missing: $f" >&2; exit 1; }
done
# The shared objects in the process once the library is loaded: the program's and the library's.
objects=$( { ldd "$program"; ldd "$library"; } | awk '$2 == "=>" && $3 ~ /^\// {print $3} $1 ~ /^\// {print $1}' | sort -u)
defined=$(for o in "$program" $objects; do nm -D --defined-only "$o" 2>/dev/null | awk 'NF >= 3 {print $3}'; done \
  | sed 's/@.*//' | sort -u)
needed=$(nm -D --undefined-only "$library" | awk '$1 == "U" {print $2}' | sed 's/@.*//' | sort -u)
missing=$(comm -23 <(printf '%s\n' "$needed") <(printf '%s\n' "$defined"))
if [ -n "$missing" ]; then
  echo "the NFC client library would not load into $(basename "$program"): undefined there:"
  printf '%s\n' "$missing" | head -40
  exit 1
fi
echo "every symbol the NFC client library needs ($(printf '%s\n' "$needed" | wc -l)) is defined in the program or its libraries"

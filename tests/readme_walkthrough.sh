#!/usr/bin/env bash
# The README's walk-through, run as a reader types it: starts scripts/run on the programs of a
# build folder with a fresh device root, then runs the ```sh blocks of the README and then of the
# pages in docs/, in the order of "pages" below, and holds every line to the promise of its comment.
#
#   readme_walkthrough.sh SOURCE_DIR BUILD_DIR
#
# The commands are read from the pages themselves, so that they cannot drift from what the
# programs do. The order of the pages is fixed: one page's examples leave the device as the next
# expects (the entitlement file of ringwardd.md serves telvane.md and placerd.md); pages not named
# in it follow by name. "build/" becomes BUILD_DIR, "scripts/" the scripts of SOURCE_DIR and
# KESTROS_ROOT the fresh root; the lines run with TMPDIR a folder of the walk-through's own (what
# they make with mktemp goes with it), and with KESTROS_RUN_PREBUILT=1 and KESTROS_BUILD_DIR=BUILD_DIR,
# so that a scripts/run they start takes the programs of BUILD_DIR. A block right after a line
# "<!-- not in the walk-through: REASON -->" is left out. A line's comment (after " # ") may hold:
#   prints|answers|lists {JSON...} or "TEXT"...  the output (standard output and error together)
#                                                holds the JSON text, or every quoted text; "..."
#                                                inside stands for any text
#   exit N                                       the exit status is N (otherwise it is 0)
#   repeat until                                 the line runs again until its promise holds
# Lines that set a variable (NAME=..., export NAME=...) keep it for the lines after them; the value
# of "export KESTROS_ROOT=..." must come out of the checkout as a folder, and the fresh root takes
# its place. A line ending in "&" runs in the background, in a process group of its own, until the
# end: then the group gets SIGTERM, as a reader's "kill %1" sends it, and must be gone within 60 s
# (KESTROS_WALKTHROUGH_STOP_SECONDS).
# Every step is bounded in time.
# KESTROS_WALKTHROUGH_README names one other file to run in place of them all (the test of this
# script does).
set -u

src=${1:?usage: readme_walkthrough.sh SOURCE_DIR BUILD_DIR}
build=${2:?usage: readme_walkthrough.sh SOURCE_DIR BUILD_DIR}
ordered=(README.md docs/platform.md docs/whirlex.md docs/ringwardd.md docs/telvane.md docs/placerd.md
         docs/tapnard.md)
pages=()
if [ -n "${KESTROS_WALKTHROUGH_README:-}" ]; then
  pages=("$KESTROS_WALKTHROUGH_README")
else
  for p in "${ordered[@]}"; do
    [ -f "$src/$p" ] || { echo "FAILED: the walk-through's page $p is missing from $src"; exit 1; }
    pages+=("$src/$p")
  done
  for f in "$src"/docs/*.md; do
    [ -f "$f" ] || continue
    case " ${ordered[*]} " in *" docs/${f##*/} "*) continue ;; esac
    pages+=("$f")
  done
fi
step_limit=${KESTROS_WALKTHROUGH_STEP_SECONDS:-120}   # one run of a line
repeat_limit=${KESTROS_WALKTHROUGH_REPEAT_SECONDS:-90} # a "repeat until" line, all runs together
stop_limit=${KESTROS_WALKTHROUGH_STOP_SECONDS:-60}     # background lines, after their SIGTERM

# The daemons run as the device's users and the entitled examples switch users (setpriv).
if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: the walk-through runs the device's programs as their users, which needs root"
  exit 77
fi

programs=(kestros-launcher kestrosctl kestros-codesign Telvane TelvaneMobileHelper ringwardd Whirlex placerd
          PlaceronHelperService fake-ims-agent coexordd kestros-radio-client call-event-listener data-assertion-client
          whirlex-routine kestros-installctl tapnard tapnardctl meshold kestros-meshold-privileged
          keyvard keyvard-scripted-client fake-identity-server velorad kestros-ace-server veloradctl
          stridelo-session)
missing=()
for p in "${programs[@]}"; do [ -x "$build/bin/$p" ] || missing+=("$p"); done
if [ ${#missing[@]} -gt 0 ]; then
  echo "FAILED: the walk-through needs programs not built in $build: ${missing[*]}"
  echo "  build them: cmake --build $build --target ${missing[*]}"
  exit 1
fi

top=$(mktemp -d /tmp/kwt.XXXXXX)
chmod 0755 "$top"
root=$top/root
work=$top/work
mkdir -p "$work"
# The lines' temporary folder: open to the device's users, as /tmp is.
mkdir -m 1777 "$top/tmp"
launcher=
background=()

finish() {
  local status=$1 pid deadline left=()
  for pid in "${background[@]}"; do kill -TERM -- "-$pid" 2>/dev/null; done
  if [ -n "$launcher" ]; then
    kill -TERM "$launcher" 2>/dev/null
    deadline=$((SECONDS + 30))
    while kill -0 "$launcher" 2>/dev/null && [ $SECONDS -lt $deadline ]; do sleep 0.1; done
    # Anything of the device's session still there after the launcher's shutdown.
    kill -KILL -- "-$launcher" 2>/dev/null
  fi
  deadline=$((SECONDS + stop_limit))
  for pid in "${background[@]}"; do
    while kill -0 -- "-$pid" 2>/dev/null && [ $SECONDS -lt $deadline ]; do sleep 0.1; done
    if kill -0 -- "-$pid" 2>/dev/null; then
      left+=("$(ps -o pid=,args= -s "$pid" | head -5)")
      kill -KILL -- "-$pid" 2>/dev/null
    fi
    wait "$pid" 2>/dev/null
  done
  if [ ${#left[@]} -gt 0 ]; then
    echo "FAILED: a background line's processes ran on $stop_limit s after SIGTERM:"
    printf '  %s\n' "${left[@]}"
    status=1
  fi
  # A sanitizer report in any program's output fails the walk-through (the device roots the
  # pages start of their own included).
  local reports
  reports=$(find "$root/var/log" "$work/run.log" "$top/tmp" -name '*.log' -type f -print0 2>/dev/null |
    xargs -0 -r grep -l -E "ERROR: (Address|Leak|Undefined)Sanitizer|runtime error:" 2>/dev/null)
  if [ -n "$reports" ]; then
    echo "FAILED: sanitizer reports in: $reports"
    for f in $reports; do echo "--- $f"; grep -A30 -E "ERROR: |runtime error:" "$f" | head -60; done
    status=1
  fi
  if [ "$status" -ne 0 ]; then
    echo "--- scripts/run (the launcher), last lines:"
    tail -30 "$work/run.log" 2>/dev/null
  fi
  rm -rf "$top"
  exit "$status"
}
trap 'finish 1' INT TERM

# --- The commands of the pages, in order: "<page> line <N>\n<command>" records, NUL-separated.
# The README (or the file named in its place) is "README"; a docs page is named by its path.
label_of() {
  if [ "$1" = "${pages[0]}" ] && { [ -n "${KESTROS_WALKTHROUGH_README:-}" ] || [ "$1" = "$src/README.md" ]; }; then
    printf 'README'
  else
    printf '%s' "${1#"$src"/}"
  fi
}
extract() {
  local page
  for page in "${pages[@]}"; do extract_page "$page" "$(label_of "$page")"; done
}
extract_page() {
  awk -v label="$2" '
    function flush() { if (cmd != "") printf "%s line %d\n%s%c", label, start, cmd, 0; cmd = "" }
    !inblock && /^```sh[[:space:]]*$/ {
      inblock = 1; take = !skip; skip = 0; next
    }
    inblock && /^```[[:space:]]*$/ { flush(); inblock = 0; next }
    inblock {
      if (!take) next
      if (heredoc != "") { cmd = cmd "\n" $0; if ($0 == heredoc) { heredoc = ""; flush() } ; next }
      if (cont) { cmd = cmd "\n" $0 } else { if ($0 ~ /^[[:space:]]*$/) next; start = NR; cmd = $0 }
      cont = ($0 ~ /\\$/)
      if (match($0, /<<-?[[:space:]]*'\''?[A-Za-z_]+'\''?/)) {
        heredoc = substr($0, RSTART, RLENGTH); gsub(/[<\-'\'' ]/, "", heredoc); next
      }
      if (!cont) flush()
      next
    }
    /^<!-- not in the walk-through/ { skip = 1; next }
    /[^[:space:]]/ { skip = 0 }
  ' "$1"
}

# The comment of a command's first line: after the first " #" outside quotes.
comment_of() {
  local line=$1 i c q=
  for ((i = 0; i < ${#line}; i++)); do
    c=${line:i:1}
    if [ -n "$q" ]; then [ "$c" = "$q" ] && q=; continue; fi
    case $c in
      "'" | '"') q=$c ;;
      '#') if [ $i -gt 0 ] && [[ ${line:i-1:1} == [[:space:]] ]]; then printf '%s' "${line:i+1}"; return; fi ;;
    esac
  done
}
code_of() {  # the first line without its comment
  local line=$1 comment
  comment=$(comment_of "$line")
  if [ -n "$comment" ]; then line=${line%"#$comment"}; fi
  printf '%s' "${line%"${line##*[![:space:]]}"}"
}

# The promise's patterns, one a line: the JSON text after the marker word, or each quoted text.
patterns_of() {
  local comment=$1 rest
  [[ $comment =~ (^|[^[:alnum:]])(prints|answers|lists)[[:space:]](.*)$ ]] || return 0
  rest=${BASH_REMATCH[3]}
  local i c depth=0 first= out=
  for ((i = 0; i < ${#rest}; i++)); do
    c=${rest:i:1}
    if [ -z "$first" ]; then
      case $c in '{' | '[') first=json ;; '"') first=text ;; *) continue ;; esac
    fi
    if [ "$first" = json ]; then
      case $c in '{' | '[') depth=$((depth + 1)) ;; '}' | ']') depth=$((depth - 1)) ;; esac
      out+=$c
      if [ $depth -eq 0 ]; then printf '%s\n' "$out"; return; fi
    else
      break
    fi
  done
  if [ "$first" = text ]; then
    local s=$rest
    while [[ $s =~ \"([^\"]*)\" ]]; do
      printf '%s\n' "${BASH_REMATCH[1]}"
      # Quoted, so that a promise's "[" or "*" is its own text, not a pattern.
      s=${s#*\""${BASH_REMATCH[1]}"\"}
    done
  fi
}

# Whether the output holds the pattern, whose "..." stands for any text.
holds() {
  local output=$1 pattern=$2 piece
  while :; do
    piece=${pattern%%...*}
    if [ -n "$piece" ]; then
      [[ $output == *"$piece"* ]] || return 1
      output=${output#*"$piece"}
    fi
    [[ $pattern == *...* ]] || return 0
    pattern=${pattern#*...}
  done
}

rewrite() {  # build/ and scripts/ -> the walk-through's, at the start of a word
  local text=$1 b s
  b=$(printf '%s' "$build" | sed 's/[\/&#]/\\&/g')
  s=$(printf '%s' "$src/scripts" | sed 's/[\/&#]/\\&/g')
  printf '%s' "$text" | sed -E -e "s#(^|[[:space:]\"'=(\$])build/#\1$b/#g" -e "s#(^|[[:space:]\"'=(\$])scripts/#\1$s/#g"
}

# --- The device: scripts/run on the programs of the build folder, with a fresh root.
cd "$work" || finish 1
KESTROS_RUN_PREBUILT=1 KESTROS_BUILD_DIR=$build KESTROS_ROOT=$root setsid "$src/scripts/run" > "$work/run.log" 2>&1 &
launcher=$!
deadline=$((SECONDS + 120))
until "$build/bin/kestrosctl" --root "$root" launch list > /dev/null 2>&1; do
  if ! kill -0 "$launcher" 2>/dev/null || [ $SECONDS -ge $deadline ]; then
    echo "FAILED: scripts/run did not bring up a launcher for $root"
    finish 1
  fi
  sleep 0.1
done
echo "scripts/run is serving $root"

# Variables the README sets stay set for the lines after them, and reach the lines' shells.
set -a
KESTROS_ROOT=$root
export KESTROS_RUN_PREBUILT=1 KESTROS_BUILD_DIR=$build TMPDIR=$top/tmp
steps=0
while IFS= read -r -d '' record; do
  line=${record%%$'\n'*}
  text=${record#*$'\n'}
  first=${text%%$'\n'*}
  body=
  [[ $text == *$'\n'* ]] && body=${text#*$'\n'}
  comment=$(comment_of "$first")
  code=$(code_of "$first")
  [ -n "$body" ] && code+=$'\n'"$body"
  code=$(rewrite "$code")
  mapfile -t patterns < <(patterns_of "$comment")
  expect=0
  [[ $comment =~ (^|[^[:alnum:]])exit[[:space:]]([0-9]+) ]] && expect=${BASH_REMATCH[2]}
  repeat=0
  [[ $comment == *"repeat until"* ]] && repeat=1
  steps=$((steps + 1))
  echo "$line: $first"

  if [[ $code =~ \&[[:space:]]*$ ]]; then
    setsid bash -c "${code%&*}" < /dev/null &
    background+=($!)
    continue
  fi
  # export KESTROS_ROOT=...: what it names in the reader's checkout (as scripts/run would choose
  # it there) must come out as a folder; the walk-through's root takes its place.
  if [[ $code =~ ^export[[:space:]]+KESTROS_ROOT=(.*)$ ]]; then
    named=$(cd "$src" && env -u KESTROS_ROOT timeout -k 5 "$step_limit" \
      bash -c "v=${BASH_REMATCH[1]} && [[ \$v == /* ]] && printf '%s' \"\$v\"" 2>&1 < /dev/null)
    if [ $? -ne 0 ] || [[ $named != /* ]]; then
      echo "FAILED: $line: $first"
      echo "  names no device root from the checkout: ${named:-nothing}"
      finish 1
    fi
    KESTROS_ROOT=$root
    continue
  fi
  # NAME=VALUE: the value as the reader's shell would make it, kept for later lines.
  if [[ $code =~ ^(export[[:space:]]+)?([A-Za-z_][A-Za-z0-9_]*)=(.*)$ ]] && [[ $code != *$'\n'* ]]; then
    name=${BASH_REMATCH[2]}
    value=$(timeout -k 5 "$step_limit" bash -c "printf '%s' ${BASH_REMATCH[3]}" < /dev/null)
    printf -v "$name" '%s' "$value"
    export "${name?}"
    continue
  fi

  started=$SECONDS
  while :; do
    output=$(timeout -k 5 "$step_limit" bash -c "$code" 2>&1 < /dev/null)
    status=$?
    ok=1
    why=
    if [ "$status" -ne "$expect" ]; then ok=0; why="exit status $status, not $expect"; fi
    for p in "${patterns[@]}"; do
      if ! holds "$output" "$p"; then ok=0; why="${why:+$why; }no \"$p\" in the output"; fi
    done
    [ $ok -eq 1 ] && break
    if [ $repeat -eq 0 ] || [ $((SECONDS - started)) -ge "$repeat_limit" ]; then
      echo "FAILED: $line: $first"
      echo "  ran: $code"
      echo "  $why"
      echo "  output:"
      printf '%s\n' "$output" | head -40 | sed 's/^/    /'
      finish 1
    fi
    sleep 0.25
  done
done < <(extract)

if [ "$steps" -lt 1 ]; then
  echo "FAILED: no commands found in the pages: ${pages[*]}"
  finish 1
fi
echo "walk-through: $steps lines of the README and docs/ as promised"
finish 0

#!/usr/bin/env bash
# What a freshly started device prints: starts scripts/run on the programs of a build folder with
# a fresh device root, lets the device settle, and fails on every warning or error line (levels
# emerg, alert, crit, err, warning) of a program that the README's list of expected start-up lines
# does not hold, and on every sanitizer report.
#
#   startup_log.sh SOURCE_DIR BUILD_DIR
#
# The list is the block of README.md's "What it does not do" between the lines
# "<!-- start-up log lines: ... -->" and "<!-- end of the start-up log lines -->"; each entry is
#   - `PROGRAM`: `TEXT`: why the device prints it (the reason may go on over the lines after)
# where PROGRAM is the program's log name and TEXT the message after its level ("..." stands for
# any text, "<root>" for the device root's path). A line is taken from the programs' standard error
# (as scripts/run shows it) and from their files in var/log.
# The device has settled when its output has not grown for KESTROS_STARTUP_LOG_QUIET_SECONDS
# (5), or after KESTROS_STARTUP_LOG_SETTLE_SECONDS (90) of start in all.
# KESTROS_STARTUP_LOG_README names another file to read the list from (the test of this script does).
set -u

src=${1:?usage: startup_log.sh SOURCE_DIR BUILD_DIR}
build=${2:?usage: startup_log.sh SOURCE_DIR BUILD_DIR}
readme=${KESTROS_STARTUP_LOG_README:-$src/README.md}
quiet=${KESTROS_STARTUP_LOG_QUIET_SECONDS:-5}
settle=${KESTROS_STARTUP_LOG_SETTLE_SECONDS:-90}

# The daemons run as the device's users, which the launcher can switch to only as root.
if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: the device runs its programs as their users, which needs root"
  exit 77
fi
for p in kestros-launcher kestrosctl kestros-codesign whirlex-warpcache; do
  if [ ! -x "$build/bin/$p" ]; then
    echo "FAILED: $p is not built in $build (build the target kestros-device)"
    exit 1
  fi
done

# --- The README's list: "PROGRAM<TAB>TEXT" lines.
allowed=$(awk '
  /^<!-- start-up log lines:/ { inblock = 1; found = 1; next }
  /^<!-- end of the start-up log lines -->/ { inblock = 0; next }
  inblock && match($0, /^ *- `[^`]+`: `[^`]+`/) {
    entry = substr($0, 1, RLENGTH - 1)
    sub(/^ *- `/, "", entry)
    split(entry, parts, "`: `")
    print parts[1] "\t" parts[2]
  }
  END { if (!found) exit 3 }' "$readme")
case $? in
  0) ;;
  3) echo "FAILED: $readme has no list of start-up log lines"; exit 1 ;;
  *) echo "FAILED: cannot read $readme"; exit 1 ;;
esac

top=$(mktemp -d /tmp/kslog.XXXXXX)
chmod 0755 "$top"
root=$top/root
run=
finish() {
  local status=$1 deadline
  if [ -n "$run" ]; then
    kill -TERM "$run" 2>/dev/null
    deadline=$((SECONDS + 30))
    while kill -0 "$run" 2>/dev/null && [ $SECONDS -lt $deadline ]; do sleep 0.1; done
    # Anything of the device's session still there after the launcher's shutdown.
    kill -KILL -- "-$run" 2>/dev/null
    wait "$run" 2>/dev/null
  fi
  if [ "$status" -ne 0 ]; then
    echo "--- scripts/run, last lines:"
    tail -20 "$top/run.log" 2>/dev/null
  fi
  rm -rf "$top"
  exit "$status"
}
trap 'finish 1' INT TERM

# --- The device, as a user starts it.
KESTROS_RUN_PREBUILT=1 KESTROS_BUILD_DIR=$build KESTROS_ROOT=$root setsid "$src/scripts/run" > "$top/run.log" 2>&1 &
run=$!
start=$SECONDS
until "$build/bin/kestrosctl" --root "$root" launch list > /dev/null 2>&1; do
  if ! kill -0 "$run" 2>/dev/null || [ $((SECONDS - start)) -ge 120 ]; then
    echo "FAILED: scripts/run did not bring up a launcher for $root"
    finish 1
  fi
  sleep 0.1
done
size() { cat "$top/run.log" "$root"/var/log/*.log 2>/dev/null | wc -c; }
last=$(size) still=$SECONDS
while [ $((SECONDS - still)) -lt "$quiet" ] && [ $((SECONDS - start)) -lt "$settle" ]; do
  sleep 0.5
  now=$(size)
  if [ "$now" != "$last" ]; then last=$now still=$SECONDS; fi
done
echo "the device settled after $((SECONDS - start)) s"
# What it printed up to now, before the shutdown adds its own lines.
mkdir -p "$top/seen"
cp "$top/run.log" "$top/seen/scripts-run.out"
cp "$root"/var/log/*.log "$top/seen/" 2>/dev/null

status=0
# --- Warning and error lines: "PROGRAM<TAB>TEXT", the root's path as "<root>", each once.
lines=$(cat "$top/seen"/* | sed -E -n \
  -e "s#$(printf '%s' "$root" | sed 's/[.[\*^$#]/\\&/g')#<root>#g" \
  -e 's/^([0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:.]+Z )?([^[:space:][]+)(\[[0-9]+\])? (emerg|alert|crit|err|warning): (.*)$/\2\t\5/p' |
  LC_ALL=C sort -u)
unlisted=()
while IFS=$'\t' read -r program text; do
  [ -n "$program" ] || continue
  ok=0
  while IFS=$'\t' read -r want_program want_text; do
    [ "$want_program" = "$program" ] || continue
    # The entry's text as a shell pattern: "..." for any text, everything else as written.
    pattern=$(printf '%s' "$want_text" | sed -e 's/[][\*?()|+@!]/\\&/g' -e 's/\.\.\./*/g')
    # shellcheck disable=SC2053  # the right side is a pattern on purpose
    if [[ $text == $pattern ]]; then ok=1; break; fi
  done <<< "$allowed"
  if [ $ok -eq 0 ]; then unlisted+=("$program: $text"); fi
done <<< "$lines"
if [ ${#unlisted[@]} -gt 0 ]; then
  echo "FAILED: warning or error lines at start that the README's list does not hold:"
  printf '  %s\n' "${unlisted[@]}"
  status=1
fi
reports=$(grep -l -E "ERROR: (Address|Leak|Undefined)Sanitizer|runtime error:" "$top/seen"/* 2>/dev/null)
if [ -n "$reports" ]; then
  echo "FAILED: sanitizer reports at start in: $reports"
  status=1
fi
if [ $status -eq 0 ]; then
  echo "every warning or error line at start is in the README's list ($(printf '%s\n' "$lines" | grep -c .) kinds)"
fi
finish "$status"

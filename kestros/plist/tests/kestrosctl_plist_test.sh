#!/bin/sh
# Runs the built kestrosctl on files in a fresh device root: print, convert, lint, and the
# one-line error with exit status 1 for bad input.
set -u
tool="$1"
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
failures=0
check() { # description, then the command
    what="$1"; shift
    if ! "$@"; then echo "FAILED: $what"; failures=$((failures + 1)); fi
}

cat > "$root/in.plist" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0">
<dict>
	<key>name</key>
	<string>demo</string>
	<key>password</key>
	<string>s3cret</string>
	<key>count</key>
	<integer>3</integer>
</dict>
</plist>
XML
printf 'bplist00garbage' > "$root/bad.plist"

k() { "$tool" --root "$root" plist "$@"; }

out=$(k print "$root/in.plist"); rc=$?
check "print exits 0" [ $rc -eq 0 ]
check "print shows values" sh -c "echo '$out' | grep -q 'name = demo;'"
check "print hides passwords" sh -c "! echo '$out' | grep -q s3cret"

check "convert to binary" k convert binary "$root/in.plist" "$root/out.bplist"
check "binary output has the header" sh -c "head -c 8 '$root/out.bplist' | grep -q bplist00"
check "convert back to json" k convert json "$root/out.bplist" "$root/out.json"
check "json keeps the keys" grep -q '"count": 3' "$root/out.json"
check "lint prints OK" [ "$(k lint "$root/out.json")" = "$root/out.json: OK" ]

err=$(k lint "$root/bad.plist" 2>&1 >/dev/null); rc=$?
check "lint of bad input exits 1" [ $rc -eq 1 ]
check "lint error is one line" [ "$(printf '%s\n' "$err" | wc -l)" -eq 1 ]
check "lint error names the file" sh -c "echo '$err' | grep -q '^kestrosctl: $root/bad.plist: '"
k convert yaml "$root/in.plist" "$root/x" 2>/dev/null; rc=$?
check "unknown format exits 1" [ $rc -eq 1 ]
k print "$root/missing.plist" 2>/dev/null; rc=$?
check "missing file exits 1" [ $rc -eq 1 ]

exit $failures

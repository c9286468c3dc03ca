#!/bin/sh
# Runs the built kestrosctl defaults commands in a fresh device root.
set -u
tool="$1"
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
failures=0
check() { # description, then the command
    what="$1"; shift
    if ! "$@"; then echo "FAILED: $what"; failures=$((failures + 1)); fi
}
d() { "$tool" --root "$root" defaults "$@"; }

check "write string" d write com.example.demo name hello
check "write int" d write com.example.demo count -int 42
check "write bool" d write com.example.demo on -bool yes
check "write real" d write com.example.demo ratio -real 0.5
check "read string" [ "$(d read com.example.demo name)" = "hello" ]
check "read int" [ "$(d read com.example.demo count)" = "42" ]
check "whole domain lists keys" sh -c "'$tool' --root '$root' defaults read com.example.demo | grep -q 'count = 42;'"
check "file is under the mobile home" [ -f "$root/var/mobile/Library/Preferences/com.example.demo.plist" ]
check "bad int refused" sh -c "! '$tool' --root '$root' defaults write com.example.demo count -int x 2>/dev/null"
check "bad bool refused" sh -c "! '$tool' --root '$root' defaults write com.example.demo on -bool maybe 2>/dev/null"
check "escaping domain refused" sh -c "! '$tool' --root '$root' defaults write ../x k v 2>/dev/null"

check "delete" d delete com.example.demo name
msg=$(d read com.example.demo name 2>&1); rc=$?
check "absent key exits 1" [ $rc -eq 1 ]
check "absent key message" sh -c "printf '%s\n' \"\$1\" | grep -qxF 'kestrosctl: The domain/default pair of (com.example.demo, name) does not exist'" _ "$msg"
check "delete of absent key exits 1" sh -c "! '$tool' --root '$root' defaults delete com.example.demo name 2>/dev/null"

check "other user" d --user _wireless write com.example.demo k v
check "other user file" [ -f "$root/var/wireless/Library/Preferences/com.example.demo.plist" ]
check "other user read" [ "$(d read com.example.demo k --user _wireless)" = "v" ]
check "unknown user refused" sh -c "! '$tool' --root '$root' defaults --user nobody read com.example.demo 2>/dev/null"

[ $failures -eq 0 ]

#!/bin/sh
# Runs the built kestrosctl root install on a root made as mktemp -d makes it (0700).
set -u
tool="$1"
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
failures=0
check() { # description, then the command
    what="$1"; shift
    if ! "$@"; then echo "FAILED: $what"; failures=$((failures + 1)); fi
}
mode() { stat -c %a "$1"; }
info="$root/System/Library/Kestros/DeviceInfo.plist"

chmod 0700 "$root"
out=$("$tool" --root "$root" root install); rc=$?
check "install succeeds" [ $rc -eq 0 ]
check "root opened to the device users" [ "$(mode "$root")" = 755 ]
check "var opened to the device users" [ "$(mode "$root/var")" = 755 ]
check "var/log writable by the device users" [ "$(mode "$root/var/log")" = 1777 ]
check "says so, once" [ "$(printf '%s\n' "$out" | grep -cxF "made $root traversable by the device's users (0700 -> 0755)")" = 1 ]
check "device information written" [ -f "$info" ]
check "boot-args default written" sh -c "'$tool' plist print '$info' | grep -q 'boot-args'"
check "Bluetooth wake device made" [ -f "$root/dev/btwake" ]
check "NFC controller scenario written" sh -c "'$tool' plist print '$root/System/Library/Kestros/NFC/Scenario.plist' | grep -q 'secureElement'"

out=$("$tool" root install --root "$root")
check "nothing to change the second time" sh -c "! printf '%s\n' \"\$1\" | grep -q '^made '" _ "$out"

# An older file with its own boot arguments: they stay, the missing answers join them.
cat > "$info" <<'PLIST'
<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0">
<dict>
	<key>boot-args</key>
	<string>debug=0x14e -v</string>
</dict>
</plist>
PLIST
out=$("$tool" --root "$root" root install)
check "reports the added defaults" sh -c "printf '%s\n' \"\$1\" | grep -q '^device information: added the defaults of .*hw.memsize'" _ "$out"
check "keeps the root's boot-args" sh -c "'$tool' plist print '$info' | grep -qF 'debug=0x14e -v'"

echo "not a property list" > "$info"
check "a broken device information file stops the install" sh -c "! '$tool' --root '$root' root install >/dev/null 2>&1"
check "and is left alone" [ "$(cat "$info")" = "not a property list" ]

[ $failures -eq 0 ]

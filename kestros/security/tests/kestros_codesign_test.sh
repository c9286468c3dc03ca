#!/bin/sh
# Runs the built kestros-codesign in a fresh device root: an authority and an identity, a signed
# bundle that verifies, and the refusals of a changed executable, a changed resource and an
# untrusted signer.
set -u
tool="$1"
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
failures=0
check() { # description, then the command
    what="$1"; shift
    if ! "$@"; then echo "FAILED: $what"; failures=$((failures + 1)); fi
}
t() { "$tool" --root "$root" "$@"; }

b="$root/A.app"
mkdir -p "$b"
cat > "$b/Info.plist" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0">
<dict>
	<key>CFBundleIdentifier</key>
	<string>com.example.a</string>
	<key>CFBundleExecutable</key>
	<string>A</string>
</dict>
</plist>
XML
echo hello > "$b/resource.txt"
check "make executable" t make-executable "$b/A"
err=$(t make-executable "$root/NoSuchFolder/A" 2>&1)
check "a missing folder is named, with the fix" sh -c "echo '$err' | grep -q 'the folder $root/NoSuchFolder does not exist (make it first: mkdir -p $root/NoSuchFolder)'"
check "authority" t authority "Test Authority" "$root/ca.plist" --trust
check "identity" t identity "$root/ca.plist" "CN=Test Developer" "$root/id.plist"
check "sign" t sign --identity "$root/id.plist" --identifier com.example.a "$b"
out=$(t verify --resources "$b")
check "verifies" [ $? -eq 0 ]
check "names identifier and signer" sh -c "echo '$out' | grep -q 'identifier=com.example.a signer=CN=Test Developer'"

echo changed > "$b/resource.txt"
t verify --resources "$b" 2>/dev/null
check "changed resource refused" [ $? -eq 1 ]
t verify "$b" >/dev/null
check "signature-only check ignores resources" [ $? -eq 0 ]

printf 'X' | dd of="$b/A" bs=1 seek=300 conv=notrunc 2>/dev/null
err=$(t verify "$b" 2>&1)
check "changed code refused" [ $? -eq 1 ]
check "says code modified" sh -c "echo '$err' | grep -q '0xe8008004'"

check "re-sign" t sign --identity "$root/id.plist" --identifier com.example.a "$b"
rm "$root/System/Library/Kestros/CodeSigning/Anchors.plist"
t verify "$b" 2>/dev/null
check "untrusted signer refused" [ $? -eq 1 ]

t sign --adhoc --identifier com.example.a "$b"
t verify "$b" 2>/dev/null
check "ad-hoc refused by default" [ $? -eq 1 ]
check "ad-hoc allowed when asked" sh -c "'$tool' --root '$root' verify --allow-adhoc '$b' >/dev/null"

# A bundle that cannot be signed or checked says why, naming the file and the fix.
says() { printf '%s\n' "$1" | grep -qF -- "$2"; }
not_says() { ! says "$@"; }
nb="$root/Broken.app"
mkdir -p "$nb"
printf '<plist version="1.0"><dict><key>CFBundleExecutable</key>' > "$nb/Info.plist"
for cmd in "sign --adhoc --identifier com.example.b" "verify"; do
  err=$(t $cmd "$nb" 2>&1)
  check "$cmd: an Info.plist that does not parse fails" [ $? -eq 1 ]
  check "$cmd: names the file and why it does not parse" says "$err" "$nb/Info.plist does not parse: "
  check "$cmd: not taken for an unsigned bundle" not_says "$err" "not signed at all"
done
printf '<plist version="1.0"><dict><key>CFBundleExecutable</key><string>B</string></dict></plist>' > "$nb/Info.plist"
err=$(t verify "$nb" 2>&1)
check "a missing executable is named, with the fix" says "$err" "the executable $nb/B named by CFBundleExecutable does not exist (make one with: kestros-codesign make-executable $nb/B)"
printf '<plist version="1.0"><dict/></plist>' > "$nb/Info.plist"
err=$(t sign --adhoc --identifier com.example.b "$nb" 2>&1)
check "an Info.plist without CFBundleExecutable says so" says "$err" "has no CFBundleExecutable"
err=$(t sign-folder --key "$root/no-such.pem" "$nb" 2>&1)
check "a missing key is named with its reason and fix" says "$err" "cannot read the key $root/no-such.pem: No such file or directory (make one with: kestros-codesign folder-key"
err=$(t sign --identity "$root/no-such-id.plist" --identifier com.example.b "$b" 2>&1)
check "a missing identity is named with how to make it" says "$err" "cannot read $root/no-such-id.plist: it does not exist (make it with: kestros-codesign identity AUTHORITY.plist SUBJECT $root/no-such-id.plist)"
err=$(t identity "$root/ca.plist" "CN=Other" "$root/NoSuchFolder/id.plist" 2>&1)
check "an identity into a missing folder names the folder and the fix" says "$err" "the folder $root/NoSuchFolder does not exist (make it first: mkdir -p $root/NoSuchFolder)"
err=$(t verify "$root/NoSuchApp.app" 2>&1)
check "verifying nothing says it does not exist" says "$err" "cannot verify $root/NoSuchApp.app: it does not exist"

# A verification failure names what to do: sign an unsigned bundle, trust an untrusted signer.
ub="$root/Unsigned.app"
mkdir -p "$ub"
printf '<plist version="1.0"><dict><key>CFBundleExecutable</key><string>U</string></dict></plist>' > "$ub/Info.plist"
t make-executable "$ub/U"
err=$(t verify "$ub" 2>&1)
check "an unsigned bundle is named so, with how to sign it" says "$err" "The code object is not signed at all (sign it: kestros-codesign sign"
t authority "Stranger" "$root/stranger.plist"
t identity "$root/stranger.plist" "CN=Stranger" "$root/stranger-id.plist"
t sign --identity "$root/stranger-id.plist" --identifier com.example.u "$ub"
err=$(t verify "$ub" 2>&1)
check "an untrusted signer names how to trust it" says "$err" "The signer is not trusted (trust its authority: kestros-codesign trust AUTHORITY.plist)"
t trust "$root/stranger.plist"
check "trusted, it verifies" sh -c "'$tool' --root '$root' verify '$ub' >/dev/null"

exit $failures

// kestros-codesign: the signing tool of the code-signature stand-in, for the build and tests.
//
//   kestros-codesign authority NAME OUT.plist [--maker] [--trust]
//   kestros-codesign trust AUTHORITY.plist
//   kestros-codesign identity AUTHORITY.plist SUBJECT OUT.plist
//   kestros-codesign sign (--identity ID.plist | --adhoc) --identifier ID [--entitlements E.plist] PATH
//   kestros-codesign verify [--resources] [--allow-adhoc] PATH
//   kestros-codesign make-executable [--wrist-app] OUT
//                                           a small unsigned Mach-O executable, for fixtures; with
//                                           --wrist-app one a wrist app (and its _VantleKitStub/VNK)
//                                           is built as: a __vantlekit section and the system's SDK
//   kestros-codesign folder-key KEY.pem --trust SET [--name NAME]
//                                           makes the private key when missing (mode 0600) and
//                                           trusts its public part in the root's trust set SET
//   kestros-codesign sign-folder --key KEY.pem PATH       signs a whole folder (a data bundle)
//   kestros-codesign verify-folder --trust SET PATH
// Every command takes --root DIR for the device root whose anchors it reads or writes.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "kestros/plist/Serialization.h"
#include "kestros/root/Root.h"
#include "kestros/security/CodeSignature.h"
#include "kestros/security/FolderSignature.h"
#include "kestros/security/MachO.h"

using namespace kestros;
namespace cs = kestros::security::codesign;

namespace {

// Turns a command line into one signing operation: main gathers options and positional words in a
// single pass, then the first block whose command name, word count and required options all match
// does the work and returns. Authorities, identities and entitlements pass between runs as
// property lists, and folder keys as PEM files. The helpers before main turn failures into
// messages on stderr, with a next step where there is one. The exit status is 0 for success, 1 for
// a failed operation and 2 for a command line that matches no block.
int usage() {
    fprintf(stderr,
            "usage: kestros-codesign authority NAME OUT.plist [--maker] [--trust]\n"
            "       kestros-codesign trust AUTHORITY.plist\n"
            "       kestros-codesign identity AUTHORITY.plist SUBJECT OUT.plist\n"
            "       kestros-codesign sign (--identity ID.plist | --adhoc) --identifier ID [--entitlements E.plist] PATH\n"
            "       kestros-codesign verify [--resources] [--allow-adhoc] PATH\n"
            "       kestros-codesign make-executable [--wrist-app] OUT\n"
            "       kestros-codesign folder-key KEY.pem --trust SET [--name NAME]\n"
            "       kestros-codesign sign-folder --key KEY.pem PATH\n"
            "       kestros-codesign verify-folder --trust SET PATH\n"
            "       (each with [--root DIR])\n");
    return 2;
}

std::optional<std::string> readText(const std::string& path) {
    std::ifstream in(path);
    // An absent value means that the file could not be opened. An empty file gives an empty string
    // instead, which the callers then pass to the PEM parser.
    if (!in) return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// "--trust" is a flag of "authority" and takes a set name with the folder commands.
bool cmdTakesSet(const std::vector<std::string>& args) {
    // args holds the positional words read so far, so the command has to stand before --trust. In
    // "folder-key K.pem --trust dev" the option takes "dev"; with --trust first it would be the
    // plain flag and "dev" would become the command. --trust-set takes a value in either position.
    return !args.empty() && (args[0] == "folder-key" || args[0] == "verify-folder");
}

int fail(const std::string& what, const Error& e) {
    fprintf(stderr, "kestros-codesign: %s: %s\n", what.c_str(), e.localizedDescription().c_str());
    return 1;
}

// A property list the command reads: the reason it cannot, and how to make it (for a file the
// tool itself writes).
int cannotRead(const std::string& path, const Error& e, const std::string& makeWith = {}) {
    // The error_code overload keeps exists() from throwing, so the tool still ends with a message.
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        // makeWith is the rest of a command line: "authority NAME a.plist" prints as "(make it
        // with: kestros-codesign authority NAME a.plist)". When it is empty, all three trailing
        // pieces are empty and the message stops after "does not exist".
        fprintf(stderr, "kestros-codesign: cannot read %s: it does not exist%s%s%s\n", path.c_str(),
                makeWith.empty() ? "" : " (make it with: kestros-codesign ", makeWith.c_str(), makeWith.empty() ? "" : ")");
        return 1;
    }
    fprintf(stderr, "kestros-codesign: cannot read %s: %s\n", path.c_str(), e.localizedDescription().c_str());
    return 1;
}

// What to do about a verification failure, where there is something to do.
const char* verifyFix(uint32_t code) {
    namespace c = kestros::security::codesign;
    // Each hint begins with a space because the caller prints it straight after the error text.
    // Other codes give an empty string, never null, so the result can go to %s unchecked.
    switch (code) {
        case c::kErrNotSigned: return " (sign it: kestros-codesign sign --identity ID.plist --identifier ID PATH)";
        case c::kErrCodeModified:
        case c::kErrResourcesModified: return " (sign it again after the change)";
        case c::kErrUntrusted: return " (trust its authority: kestros-codesign trust AUTHORITY.plist)";
        case c::kErrAdhocNotAllowed: return " (--allow-adhoc accepts it, or sign it with an identity)";
        default: return "";
    }
}

}  // namespace

// Why a file could not be written, and what to do about it.
static void cannotWrite(const std::string& path, int error) {
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    std::error_code ec;
    // ENOENT alone does not say which part of the path is absent, so the folder is looked up as
    // well. For "keys/a.pem" the parent is "keys"; for plain "a.pem" it is empty, meaning the
    // current folder, and the system's own text is printed.
    if (error == ENOENT && !parent.empty() && !std::filesystem::is_directory(parent, ec))
        fprintf(stderr, "kestros-codesign: cannot write %s: the folder %s does not exist (make it first: mkdir -p %s)\n",
                path.c_str(), parent.c_str(), parent.c_str());
    else
        fprintf(stderr, "kestros-codesign: cannot write %s: %s\n", path.c_str(), strerror(error));
}

// A property list the tool could not write: a missing folder is named with its fix.
static int writeFailed(const std::string& path, const Error& e) {
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    std::error_code ec;
    // The Error from the property list writer is not an errno, so the folder is checked here and
    // ENOENT passed on to reach the missing-folder message in cannotWrite.
    if (!parent.empty() && !std::filesystem::is_directory(parent, ec)) {
        cannotWrite(path, ENOENT);
        return 1;
    }
    return fail("cannot write " + path, e);
}

// What keeps a bundle folder from being signed or checked, with the fix: an Info.plist that is
// missing or does not parse, no usable CFBundleExecutable, or no executable by that name. None for
// a plain file or a bundle whose executable is there.
static std::optional<std::string> bundleProblem(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // A path that does not exist also ends here with no problem reported, so a caller that cares
    // must check for existence itself, as verify does.
    if (!fs::is_directory(path, ec)) return std::nullopt;
    const fs::path plist = fs::path(path) / "Info.plist";
    if (!fs::exists(plist, ec))
        return plist.string() + " does not exist: a bundle needs one naming its executable in CFBundleExecutable";
    auto info = plist::readFile(plist);
    if (!info)
        return plist.string() + " does not parse: " + info.error().localizedDescription() +
               " (check it with: kestrosctl plist lint " + plist.string() + ")";
    if (!info->isDictionary()) return plist.string() + " is not a dictionary: its top level must be a <dict>";
    auto name = info->getString("CFBundleExecutable");
    if (!name || name->empty())
        return plist.string() + " has no CFBundleExecutable: add the executable's file name as a string";
    // The name is joined to the bundle path below, so it must be a single component: "../tool" or
    // "bin/tool" would lead out of the folder or deeper into it. A NUL would cut the path short in
    // C calls.
    if (*name == "." || *name == ".." || name->find('/') != std::string::npos || name->find('\0') != std::string::npos)
        return plist.string() + ": CFBundleExecutable \"" + *name + "\" is not a file name inside the bundle";
    const fs::path exe = fs::path(path) / *name;
    if (!fs::is_regular_file(exe, ec))
        return "the executable " + exe.string() + " named by CFBundleExecutable does not exist (make one with: "
               "kestros-codesign make-executable " + exe.string() + ")";
    return std::nullopt;
}

int main(int argc, char** argv) {
    std::vector<std::string> args;
    std::string identityFile, identifier, entitlementsFile, keyFile, trustSet, keyName = "signer";
    bool maker = false, trust = false, adhoc = false, resources = false, allowAdhoc = false, wristApp = false;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        // Taking a value moves i, so the loop does not see that word again as an option. At the
        // end of the line it gives an empty string, which the commands treat as a missing option:
        // "sign --adhoc PATH --identifier" ends in the usage text.
        auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : std::string(); };
        // Takes effect during parsing, so the root is in place before any command runs, wherever
        // the option stands on the line.
        if (a == "--root") root::setRoot(next());
        else if (a == "--maker") maker = true;
        else if (a == "--trust-set" || (a == "--trust" && cmdTakesSet(args))) trustSet = next();
        else if (a == "--trust") trust = true;
        else if (a == "--adhoc") adhoc = true;
        else if (a == "--resources") resources = true;
        else if (a == "--allow-adhoc") allowAdhoc = true;
        else if (a == "--wrist-app") wristApp = true;
        else if (a == "--identity") identityFile = next();
        else if (a == "--identifier") identifier = next();
        else if (a == "--entitlements") entitlementsFile = next();
        else if (a == "--key") keyFile = next();
        else if (a == "--name") keyName = next();
        else args.push_back(a);
    }
    // A word that is no known option was kept as positional, so a mistyped one raises the count:
    // "verify --resource PATH" has three words, and verify wants two.
    if (args.empty()) return usage();
    const std::string cmd = args[0];
    if (cmd == "authority" && args.size() == 3) {
        auto a = cs::createAuthority(args[1], maker);
        if (!a) return fail("authority", a.error());
        // The file is written before the authority is trusted, so a failed write does not leave
        // the device trusting an authority whose file was not saved.
        if (auto st = plist::writeFile(args[2], cs::authorityToValue(*a), plist::Format::Xml); !st)
            return writeFailed(args[2], st.error());
        if (trust)
            if (auto st = cs::trustAuthority(*a); !st) return fail("trust", st.error());
        return 0;
    }
    if (cmd == "trust" && args.size() == 2) {
        auto v = plist::readFile(args[1]);
        if (!v) return cannotRead(args[1], v.error(), "authority NAME " + args[1]);
        auto a = cs::authorityFromValue(*v);
        if (!a) return fail(args[1] + " is no authority", a.error());
        if (auto st = cs::trustAuthority(*a); !st) return fail("trust", st.error());
        return 0;
    }
    if (cmd == "identity" && args.size() == 4) {
        auto v = plist::readFile(args[1]);
        if (!v) return cannotRead(args[1], v.error(), "authority NAME " + args[1]);
        auto a = cs::authorityFromValue(*v);
        if (!a) return fail(args[1] + " is no authority", a.error());
        auto id = cs::issueIdentity(*a, args[2]);
        if (!id) return fail("identity", id.error());
        if (auto st = plist::writeFile(args[3], cs::identityToValue(*id), plist::Format::Xml); !st)
            return writeFailed(args[3], st.error());
        return 0;
    }
    // The last comparison holds when exactly one of --adhoc and --identity is given. With both it
    // is true != true, with neither false != false, and either way the command falls through to
    // the usage text.
    if (cmd == "sign" && args.size() == 2 && !identifier.empty() && (adhoc != !identityFile.empty())) {
        if (auto problem = bundleProblem(args[1])) {
            fprintf(stderr, "kestros-codesign: cannot sign %s: %s\n", args[1].c_str(), problem->c_str());
            return 1;
        }
        cs::SignOptions options;
        options.identifier = identifier;
        // options.identity will point into this object, so it is declared outside the block that
        // fills it and must live until sign() returns.
        std::optional<cs::SigningIdentity> identity;
        if (!identityFile.empty()) {
            auto v = plist::readFile(identityFile);
            if (!v) return cannotRead(identityFile, v.error(), "identity AUTHORITY.plist SUBJECT " + identityFile);
            auto id = cs::identityFromValue(*v);
            if (!id) return fail(identityFile + " is no signing identity", id.error());
            identity = std::move(*id);
            options.identity = &*identity;
        }
        if (!entitlementsFile.empty()) {
            auto e = plist::readFile(entitlementsFile);
            // No hint on how to make the file, since entitlements are written by the user and not
            // by this tool.
            if (!e) return cannotRead(entitlementsFile, e.error());
            if (!e->isDictionary()) {
                fprintf(stderr, "kestros-codesign: %s: the entitlements must be a dictionary (<dict>)\n",
                        entitlementsFile.c_str());
                return 1;
            }
            options.entitlements = *e;
        }
        if (auto st = cs::sign(args[1], options); !st) return fail(args[1], st.error());
        return 0;
    }
    if (cmd == "verify" && args.size() == 2) {
        cs::ValidateOptions options;
        // Without --resources only the signature is validated, so a changed resource file need not
        // show up.
        options.signatureOnly = !resources;
        options.allowAdhoc = allowAdhoc;
        cs::ValidationInfo info;
        if (auto problem = bundleProblem(args[1])) {
            fprintf(stderr, "kestros-codesign: cannot verify %s: %s\n", args[1].c_str(), problem->c_str());
            return 1;
        }
        std::error_code ec;
        // bundleProblem says nothing about a missing path, so it is caught here and gets a plain
        // message rather than a numeric code.
        if (!std::filesystem::exists(args[1], ec)) {
            fprintf(stderr, "kestros-codesign: cannot verify %s: it does not exist\n", args[1].c_str());
            return 1;
        }
        uint32_t code = cs::validate(args[1], options, &info);
        if (code) {
            std::string text = cs::errorText(code);
            // Codes from 0xC000 to 0xFFFF carry an errno in their low 14 bits. For 0xC002, the
            // shift by 14 gives 3 and the mask gives 2, which is ENOENT. The known text, if there
            // is one, comes first.
            if (text.empty() && (code >> 14) == 3) text = strerror(int(code & 0x3FFF));
            fprintf(stderr, "kestros-codesign: %s: 0x%08x %s%s\n", args[1].c_str(), code, text.c_str(), verifyFix(code));
            return 1;
        }
        printf("identifier=%s signer=%s maker=%d\n", info.identifier.c_str(),
               info.certificateSubject.value_or("(ad-hoc)").c_str(), int(info.makerSigned));
        return 0;
    }
    if (cmd == "folder-key" && args.size() == 2 && !trustSet.empty()) {
        std::optional<security::Key> key;
        // An existing key is reused, so the command can be run again to trust the same key in
        // another set. A file that opens but holds no private key is an error and is left
        // untouched.
        if (auto pem = readText(args[1])) {
            auto k = security::Key::privateKeyFromPem(*pem);
            if (!k) return fail(args[1], k.error());
            key = *k;
        } else {
            auto k = security::Key::generateRsa(2048);
            if (!k) return fail("key", k.error());
            auto privatePem = k->privateKeyPem();
            if (!privatePem) return fail("key", privatePem.error());
            // The mask is set before the file is created, so the key is at no moment readable by
            // others: 0666 without 077 is 0600. It applies to the whole process, so it is put back
            // right after the write.
            const mode_t old = ::umask(077);
            errno = 0;
            std::ofstream out(args[1], std::ios::trunc);
            // Saved at once, because the write and close that follow may change errno.
            const int openError = errno;
            out << *privatePem;
            // Closing flushes the buffer, and a failure there marks the stream. Testing the stream
            // before this point could miss a full disk.
            out.close();
            ::umask(old);
            if (!out) {
                cannotWrite(args[1], openError ? openError : EIO);
                return 1;
            }
            key = *k;
        }
        // Reached with a loaded key as well as a new one. If this fails, a newly written key file
        // stays, and the next run picks it up.
        if (auto st = security::folder::trustKey(trustSet, keyName, *key); !st) return fail("trust", st.error());
        return 0;
    }
    if (cmd == "sign-folder" && args.size() == 2 && !keyFile.empty()) {
        // readText reports only that opening failed, so the reason is taken from errno. Clearing
        // it first keeps an older error out of the message; if it is still 0, EIO stands in.
        errno = 0;
        auto pem = readText(keyFile);
        if (!pem) {
            fprintf(stderr, "kestros-codesign: cannot read the key %s: %s (make one with: kestros-codesign folder-key %s --trust SET)\n",
                    keyFile.c_str(), strerror(errno ? errno : EIO), keyFile.c_str());
            return 1;
        }
        auto key = security::Key::privateKeyFromPem(*pem);
        if (!key) return fail(keyFile, key.error());
        if (auto st = security::folder::sign(args[1], *key); !st) return fail(args[1], st.error());
        return 0;
    }
    if (cmd == "verify-folder" && args.size() == 2 && !trustSet.empty()) {
        auto verdict = security::folder::verify(args[1], trustSet);
        if (verdict != security::folder::Verdict::Valid) {
            fprintf(stderr, "kestros-codesign: %s: %s\n", args[1].c_str(), security::folder::verdictText(verdict));
            return 1;
        }
        printf("valid\n");
        return 0;
    }
    if (cmd == "make-executable" && args.size() == 2) {
        kestros::security::macho::SliceSpec spec;
        // The text section only needs some content, so it is filled with one repeated byte. With
        // --wrist-app the 256 bytes are replaced by 4096, not added to.
        spec.text.assign(256, 0x11);
        if (wristApp) {
            spec.text.assign(4096, 0x11);
            spec.dataSections = {"__data", "__vantlekit"};
            spec.sdkVersion = 0x00030200;
        }
        auto bytes = kestros::security::macho::buildSlice(spec);
        FILE* f = fopen(args[1].c_str(), "wb");
        // Opened as binary, and a short count is treated as failure just like a file that does not
        // open.
        if (!f || fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
            // The message comes before fclose because closing could overwrite errno.
            cannotWrite(args[1], errno ? errno : EIO);
            if (f) fclose(f);
            return 1;
        }
        // Buffered bytes may reach the disk only now, so a write error can first appear here. The
        // stream is gone even when fclose fails and must not be closed again.
        if (fclose(f) != 0) {
            cannotWrite(args[1], errno);
            return 1;
        }
        return 0;
    }
    // Also reached by a known command with the wrong number of words or without a required option,
    // such as verify-folder with no trust set.
    return usage();
}

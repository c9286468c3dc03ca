#pragma once
// Wrist-app packages made by the tests: signed with the code-signature stand-in's test authority,
// as bare bundles, "Payload" folders or zip archives, and delta packages built from two versions.

#include <archive.h>
#include <archive_entry.h>
#include <bzlib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "kestros/plist/Serialization.h"
#include "kestros/security/CodeSignature.h"
#include "kestros/security/MachO.h"

namespace servicetest {

namespace fs = std::filesystem;
namespace cs = kestros::security::codesign;
namespace macho = kestros::security::macho;
using kestros::plist::Value;

inline std::string readText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}
inline void writeText(const fs::path& p, const std::string& s) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << s;
}

struct AppSpec {
    std::string identifier = "com.example.watch";
    std::string version = "1";
    uint8_t fill = 0x11;
    std::optional<std::string> companion = "com.example.phone";
    std::optional<std::string> applicationIdentifier = "TEAM.com.example.watch";
    std::vector<kestros::plist::Entry> extraInfo{};
    std::vector<std::pair<std::string, std::string>> files{};  // relative path, content
    bool adHoc = false;                                       // signed without a certificate
    const cs::SigningIdentity* signer = nullptr;              // instead of the fixture's developer
    bool stub = true;                                         // carries the platform's stub beside its executable
    std::vector<kestros::plist::Entry> extraEntitlements{};
    // Bundles inside the app (extensions, frameworks, services), each signed with its identifier
    // before the bundle around it.
    struct SubBundle {
        std::string path;  // relative to the app, e.g. "PlugIns/Face.appex"
        std::string identifier;
        std::vector<kestros::plist::Entry> info;
        bool signedBundle = true;
    };
    std::vector<SubBundle> subBundles{};
};

// The platform maker's identity that signs the wrist-app stub the fixture apps are built from.
inline const cs::SigningIdentity& stubSigner() {
    static const auto* maker = new cs::Authority(*cs::createAuthority("Stub Maker", true));
    static const auto* who = new cs::SigningIdentity(*cs::issueIdentity(*maker, "CN=Stub Platform"));
    EXPECT_TRUE(cs::trustAuthority(*maker));
    return *who;
}

// A signed wrist app folder <dir>/<name>.
inline fs::path makeApp(const fs::path& dir, const AppSpec& spec, const cs::SigningIdentity& who, std::string name = "Watch.app") {
    fs::path b = dir / name;
    fs::create_directories(b);
    kestros::plist::Dictionary info;
    info.set("CFBundleIdentifier", Value(spec.identifier));
    info.set("CFBundleExecutable", Value("Exe"));
    info.set("CFBundleVersion", Value(spec.version));
    info.set("CFBundleShortVersionString", Value(spec.version + ".0"));
    if (spec.companion) info.set("VNKCompanionAppBundleIdentifier", Value(*spec.companion));
    for (auto& [k, v] : spec.extraInfo) info.set(k, v);
    kestros::plist::writeFile(b / "Info.plist", info.freeze(), kestros::plist::Format::Xml);
    macho::SliceSpec s;
    s.text.assign(4096, spec.fill);
    s.dataSections = {"__data", "__vantlekit"};
    s.sdkVersion = 0x00030200;
    auto exe = macho::buildSlice(s);
    std::ofstream(b / "Exe", std::ios::binary).write(reinterpret_cast<const char*>(exe.data()), std::streamsize(exe.size()));
    if (spec.stub) {
        // The app's executable is the stub itself, as the platform's wrist apps are built.
        fs::create_directories(b / "_VantleKitStub");
        std::ofstream(b / "_VantleKitStub/VNK", std::ios::binary)
            .write(reinterpret_cast<const char*>(exe.data()), std::streamsize(exe.size()));
        cs::SignOptions so;
        so.identifier = "com.quillon.VNK";
        so.identity = &stubSigner();
        auto st = cs::sign(b / "_VantleKitStub/VNK", so);
        EXPECT_TRUE(st) << st.error().description();
    }
    for (auto& [rel, content] : spec.files) writeText(b / rel, content);
    std::vector<const AppSpec::SubBundle*> inner;
    for (const auto& sb : spec.subBundles) {
        fs::path d = b / sb.path;
        fs::create_directories(d);
        kestros::plist::Dictionary si;
        si.set("CFBundleIdentifier", Value(sb.identifier));
        si.set("CFBundleExecutable", Value("Exe"));
        si.set("CFBundleVersion", Value(spec.version));
        si.set("CFBundleName", Value(d.stem().string()));
        si.set("CFBundleShortVersionString", Value(spec.version + ".0"));
        for (auto& [k, v] : sb.info) si.set(k, v);
        kestros::plist::writeFile(d / "Info.plist", si.freeze(), kestros::plist::Format::Xml);
        std::ofstream(d / "Exe", std::ios::binary).write(reinterpret_cast<const char*>(exe.data()), std::streamsize(exe.size()));
        inner.push_back(&sb);
    }
    // Innermost first, so that every seal covers the signed bundles inside it.
    std::stable_sort(inner.begin(), inner.end(), [](auto* x, auto* y) { return x->path.size() > y->path.size(); });
    for (auto* sb : inner) {
        if (!sb->signedBundle) continue;
        cs::SignOptions so;
        so.identifier = sb->identifier;
        so.identity = &who;
        auto st = cs::sign(b / sb->path, so);
        EXPECT_TRUE(st) << st.error().description();
    }
    cs::SignOptions o;
    o.identifier = spec.identifier;
    kestros::plist::Dictionary ents;
    if (spec.applicationIdentifier) ents.set("application-identifier", Value(*spec.applicationIdentifier));
    for (auto& [k, v] : spec.extraEntitlements) ents.set(k, v);
    o.entitlements = ents.freeze();
    o.identity = spec.adHoc ? nullptr : spec.signer ? spec.signer : &who;
    auto st = cs::sign(b, o);
    EXPECT_TRUE(st) << st.error().description();
    return b;
}

// A zip archive of the folder's contents (entries relative to the folder).
inline void zipFolder(const fs::path& folder, const fs::path& zip) {
    struct archive* a = archive_write_new();
    archive_write_set_format_zip(a);
    archive_write_open_filename(a, zip.c_str());
    std::vector<fs::path> items;
    for (auto& e : fs::recursive_directory_iterator(folder)) items.push_back(e.path());
    std::sort(items.begin(), items.end());
    for (auto& p : items) {
        struct archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, fs::relative(p, folder).c_str());
        if (fs::is_directory(p)) {
            archive_entry_set_filetype(e, AE_IFDIR);
            archive_entry_set_perm(e, 0755);
            archive_write_header(a, e);
        } else {
            std::string data = readText(p);
            archive_entry_set_filetype(e, AE_IFREG);
            archive_entry_set_perm(e, 0644);
            archive_entry_set_size(e, la_int64_t(data.size()));
            archive_write_header(a, e);
            archive_write_data(a, data.data(), data.size());
        }
        archive_entry_free(e);
    }
    archive_write_close(a);
    archive_write_free(a);
}

// ---- delta packages --------------------------------------------------------------------------

inline void putLE(std::string& out, uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(char((v >> (8 * i)) & 0xff));
}
inline std::string bz(const std::string& in) {
    std::vector<char> out(in.size() + in.size() / 100 + 700);
    unsigned length = unsigned(out.size());
    EXPECT_EQ(BZ2_bzBuffToBuffCompress(out.data(), &length, const_cast<char*>(in.data()), unsigned(in.size()), 9, 0, 0), BZ_OK);
    return std::string(out.data(), length);
}
// A BSDIFF40 patch from old to new: the common prefix length as diff bytes, the rest as extra.
inline std::string bsdiff(const std::string& oldData, const std::string& newData) {
    size_t common = std::min(oldData.size(), newData.size());
    std::string diff;
    for (size_t i = 0; i < common; ++i) diff.push_back(char(uint8_t(newData[i]) - uint8_t(oldData[i])));
    std::string extra = newData.substr(common);
    std::string control;
    putLE(control, common);
    putLE(control, extra.size());
    putLE(control, 0);
    std::string c = bz(control), d = bz(diff), e = bz(extra);
    std::string patch = "BSDIFF40";
    putLE(patch, c.size());
    putLE(patch, d.size());
    putLE(patch, newData.size());
    return patch + c + d + e;
}

// Turns the full new bundle newApp (in place, inside its package folder) into a delta against
// oldApp, and writes the manifest beside it. Changed files named in patched become patches.
inline void makeDelta(const fs::path& oldApp, const fs::path& newApp, const fs::path& manifest, const std::string& oldVersion,
                      const std::string& oldShort, const std::vector<std::string>& patched) {
    std::string commands;
    std::function<void(const fs::path&)> walk = [&](const fs::path& rel) {
        std::vector<std::string> names;
        for (auto& e : fs::directory_iterator(oldApp / rel)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        for (auto& n : names) {
            fs::path r = rel / n;
            fs::path o = oldApp / r, nw = newApp / r;
            if (fs::is_directory(o) && !fs::is_symlink(o)) {
                if (!fs::exists(nw)) {
                    commands += "-" + r.string() + "\n";
                    continue;
                }
                walk(r);
                continue;
            }
            if (!fs::exists(nw)) {
                commands += "-" + r.string() + "\n";
            } else if (readText(o) == readText(nw)) {
                fs::remove(nw);
            } else if (std::find(patched.begin(), patched.end(), r.string()) != patched.end()) {
                std::string p = bsdiff(readText(o), readText(nw));
                writeText(nw, p);
                commands += "^" + r.string() + "\n";
            } else {
                commands += "+" + r.string() + "\n";
            }
        }
    };
    walk("");
    writeText(manifest, "zqvD\n1\n" + oldVersion + " " + oldShort + "\n" + commands + "xEOF\n");
}

}  // namespace servicetest

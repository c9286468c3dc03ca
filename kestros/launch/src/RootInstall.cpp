#include "kestros/launch/RootInstall.h"

#include <unistd.h>

#include <algorithm>
#include <random>

#include "kestros/launch/JobDescription.h"
#include "kestros/log/Log.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"
#include "kestros/root/Users.h"

namespace kestros::launch {

namespace {

namespace fs = std::filesystem;

constexpr const char* kEntitlementsSuffix = ".entitlements.plist";
// Folders of the source tree that hold no deliverable.
bool skippedTopLevel(const std::string& name) {
    return name.empty() || name[0] == '.' || name.rfind("build", 0) == 0 || name == "var" || name == "cmake" ||
           name == "scripts";
}

std::string replaceAll(std::string s, const std::string& from, const std::string& to) {
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
    return s;
}

plist::Value substitute(const plist::Value& v, const std::string& bin) {
    if (v.isString()) return plist::Value(replaceAll(v.stringValue(), "@BIN@", bin));
    if (v.isArray()) {
        plist::Array a;
        for (const auto& e : v.elements()) a.append(substitute(e, bin));
        return std::move(a).freeze();
    }
    return v;
}

std::string randomHex(size_t digits) {
    std::random_device rd;
    std::string out;
    const char* hex = "0123456789abcdef";
    while (out.size() < digits) out += hex[rd() & 15];
    return out;
}

plist::Value deviceInfoDefaults() {
    std::string serial = randomHex(12);
    std::transform(serial.begin(), serial.end(), serial.begin(), ::toupper);
    return plist::Value::dictionary({
        {"ProductType", "Watch2,4"},
        {"ProductVersion", "3.2"},
        {"BuildVersion", "14V753"},
        {"HWModelStr", "N28aAP"},
        {"ModelNumber", "MP0A2"},
        {"SerialNumber", serial},
        {"UniqueDeviceID", randomHex(40)},
        {"InternalBuild", false},
        {"ReleaseType", ""},
        {"DeviceClass", "Watch"},
        {"HasBaseband", false},
        {"main-screen-scale", 2.0},
        {"UserAssignedDeviceName", "Wrist"},
    });
}

Status makeFolders() {
    std::optional<root::Owner> none;
    for (const auto& u : root::users()) {
        std::optional<root::Owner> owner = root::Owner{u.uid, u.gid};
        for (const char* sub : {"", "Library/Preferences", "Library/Logs"})
            KESTROS_RETURN_IF_ERROR(root::createDirectories(u.home / sub, 0755, owner));
    }
    KESTROS_RETURN_IF_ERROR(root::createDirectories(root::path("/tmp"), 01777));
    for (const char* d : {"/var/log", "/System/Library/LaunchDaemons", "/System/Library/Kestros/Entitlements",
                          "/Library/Managed Preferences/mobile"})
        KESTROS_RETURN_IF_ERROR(root::createDirectories(root::path(d), 0755, none));
    return {};
}

}  // namespace

Result<InstallReport> installRoot(const InstallOptions& options) {
    InstallReport report;
    KESTROS_RETURN_IF_ERROR(makeFolders());
    const std::string bin = fs::absolute(options.binDir).lexically_normal().string();
    std::error_code ec;
    std::vector<fs::path> deliverables;
    for (auto it = fs::directory_iterator(options.sourceDir, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        if (it->is_directory(ec) && !skippedTopLevel(it->path().filename().string())) deliverables.push_back(it->path());
    if (ec) return Error::posix(ec.value(), options.sourceDir.string() + ": " + ec.message());
    std::sort(deliverables.begin(), deliverables.end());

    for (const auto& dir : deliverables) {
        std::vector<fs::path> templates;
        for (auto it = fs::directory_iterator(dir / "jobs", ec); !ec && it != fs::directory_iterator(); it.increment(ec))
            if (it->path().extension() == ".plist") templates.push_back(it->path());
        ec.clear();
        std::sort(templates.begin(), templates.end());
        for (const auto& t : templates) {
            auto v = plist::readFile(t);
            if (!v || !v->isDictionary()) {
                KESTROS_LOG(log::kErr, "root install: skipping {}: not a job description", t.string());
                continue;
            }
            plist::Dictionary d(*v);
            for (const char* key : {"Program", "ProgramArguments"})
                if (const auto* x = v->get(key)) d.set(key, substitute(*x, bin));
            auto job = JobDescription::parse(d.freeze());
            if (!job) {
                KESTROS_LOG(log::kErr, "root install: skipping {}: {}", t.string(), job.error().localizedDescription());
                continue;
            }
            KESTROS_RETURN_IF_ERROR(plist::writeFile(
                root::path("/System/Library/LaunchDaemons/" + job->label + ".plist"), d.freeze(), plist::Format::Xml));
            report.jobs.push_back(job->label);
        }

        for (auto it = fs::recursive_directory_iterator(dir, fs::directory_options::skip_permission_denied, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            std::string name = it->path().filename().string();
            if (it->is_directory(ec) && (name.rfind("build", 0) == 0 || (!name.empty() && name[0] == '.'))) {
                it.disable_recursion_pending();
                continue;
            }
            if (name.size() <= std::strlen(kEntitlementsSuffix) || !name.ends_with(kEntitlementsSuffix)) continue;
            std::string program = name.substr(0, name.size() - std::strlen(kEntitlementsSuffix));
            auto v = plist::readFile(it->path());
            if (!v || !v->isDictionary()) {
                KESTROS_LOG(log::kErr, "root install: skipping {}: not a dictionary", it->path().string());
                continue;
            }
            KESTROS_RETURN_IF_ERROR(plist::writeFile(
                root::path("/System/Library/Kestros/Entitlements/" + program + ".plist"), *v, plist::Format::Xml));
            report.entitlements.push_back(program);
        }
        ec.clear();
    }

    auto info = root::path("/System/Library/Kestros/DeviceInfo.plist");
    if (!fs::exists(info, ec)) {
        KESTROS_RETURN_IF_ERROR(root::createDirectories(info.parent_path()));
        KESTROS_RETURN_IF_ERROR(plist::writeFile(info, deviceInfoDefaults(), plist::Format::Xml));
        report.wroteDeviceInfo = true;
    }
    return report;
}

}  // namespace kestros::launch

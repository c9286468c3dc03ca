#include "kestros/launch/RootInstall.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <optional>
#include <random>
#include <set>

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

// "@BIN@/<name>" -> the program's device path; each name is recorded so that it is installed.
std::string toDevicePaths(const std::string& s, std::set<std::string>& programs) {
    static const std::string kBin = "@BIN@/";
    std::string out;
    size_t from = 0;
    for (size_t at = s.find(kBin); at != std::string::npos; at = s.find(kBin, from)) {
        out.append(s, from, at - from);
        size_t end = at + kBin.size();
        while (end < s.size() && (std::isalnum(static_cast<unsigned char>(s[end])) || std::strchr("._+-", s[end]))) ++end;
        std::string name = s.substr(at + kBin.size(), end - at - kBin.size());
        programs.insert(name);
        out += deviceProgramPath(name);
        from = end;
    }
    out.append(s, from, std::string::npos);
    return out;
}

plist::Value substitute(const plist::Value& v, std::set<std::string>& programs) {
    if (v.isString()) return plist::Value(toDevicePaths(v.stringValue(), programs));
    if (v.isArray()) {
        plist::Array a;
        for (const auto& e : v.elements()) a.append(substitute(e, programs));
        return std::move(a).freeze();
    }
    return v;
}

void count(Placed placed, const std::string& devicePath, InstallReport& report) {
    if (placed == Placed::Installed) report.installed.push_back(devicePath);
    else if (placed == Placed::Refreshed) report.refreshed.push_back(devicePath);
    else report.unchanged++;
}

// The programs of the table and those the templates name, then the system's bundles.
Status installFiles(const InstallOptions& options, const std::set<std::string>& named, InstallReport& report) {
    std::error_code ec;
    std::set<std::string> programs = named;
    for (const auto& f : systemFiles())
        if (!f.fromSource) programs.insert(f.from);
    for (const auto& name : programs) {
        fs::path built = (options.binDir / name).lexically_normal();
        if (!fs::is_regular_file(built, ec)) continue;  // not part of this build
        std::string device = deviceProgramPath(name);
        auto placed = placeFile(built, root::path(device));
        if (!placed) return placed.error();
        count(*placed, device, report);
    }
    for (const auto& f : systemFiles()) {
        if (!f.fromSource) continue;
        fs::path folder = options.sourceDir / f.from;
        if (fs::is_regular_file(folder, ec)) {  // a file of its own
            auto placed = placeFile(folder, root::path(f.devicePath), PlaceAs::Copy);
            if (!placed) return placed.error();
            count(*placed, f.devicePath, report);
            continue;
        }
        std::vector<fs::path> files;
        for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec))
            if (it->is_regular_file(ec)) files.push_back(it->path());
        ec.clear();
        std::sort(files.begin(), files.end());
        for (const auto& file : files) {
            std::string device = (fs::path(f.devicePath) / file.lexically_relative(folder)).string();
            auto placed = placeFile(file, root::path(device), PlaceAs::Copy);
            if (!placed) return placed.error();
            count(*placed, device, report);
        }
    }
    return {};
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

std::string joined(const std::vector<std::string>& keys) {
    std::string out;
    for (const auto& k : keys) out += (out.empty() ? "" : ", ") + k;
    return out;
}

// The shipped entitlements of a program into its file in the root, keeping what was set there by
// hand (see the header). The record of what was shipped the time before tells a value set by hand
// from one root install wrote: without it, every value that differs counts as set by hand.
Status installEntitlements(const std::string& program, const plist::Value& shipped, InstallReport& report) {
    const std::string folder = "/System/Library/Kestros/Entitlements/";
    const fs::path file = root::path(folder + program + ".plist");
    const fs::path record = root::path(folder + ".shipped/" + program + ".plist");
    std::error_code ec;
    std::optional<plist::Value> existing;
    if (fs::exists(fs::symlink_status(file, ec))) {
        auto v = plist::readFile(file);
        if (v && v->isDictionary()) {
            existing = *v;
        } else {
            // Not ours to mend: the text is kept for its author, and the program gets its rights.
            const fs::path aside = file.string() + ".unreadable";
            if (::rename(file.c_str(), aside.c_str()) != 0)
                return Error::fromErrno("Cannot set aside " + file.string() + ", which is not a property list");
            KESTROS_LOG(log::kWarning,
                        "root install: {} is not a property-list dictionary ({}): set it aside as {} and wrote "
                        "the shipped entitlements",
                        file.string(),
                        v ? std::string("it holds another kind of value") : v.error().localizedDescription(),
                        aside.string());
            report.unreadableEntitlements.push_back(file);
        }
    }
    std::optional<plist::Value> last;
    if (auto r = plist::readFile(record); r && r->isDictionary()) last = *r;
    plist::Value merged = shipped;
    if (existing) {
        plist::Dictionary out(shipped);
        KeptEntitlements kept{file, {}, {}};
        for (const auto& [key, value] : existing->entries()) {
            const plist::Value* now = shipped.get(key);
            if (now && *now == value) continue;
            // The value shipped last time, untouched since: follows the shipped file (updated, or
            // gone with a key it no longer ships).
            const plist::Value* before = last ? last->get(key) : nullptr;
            if (before && *before == value) continue;
            out.set(key, value);
            (now ? kept.changed : kept.added).push_back(key);
        }
        merged = std::move(out).freeze();
        if (!kept.added.empty() || !kept.changed.empty()) {
            const size_t n = kept.added.size() + kept.changed.size();
            std::string what;
            if (!kept.added.empty()) what = "added " + joined(kept.added);
            if (!kept.changed.empty())
                what += std::string(what.empty() ? "" : "; ") + "changed from the shipped value " +
                        joined(kept.changed);
            KESTROS_LOG(log::kNotice, "root install: kept {} entitlement{} set by hand in {}: {}", n, n == 1 ? "" : "s",
                        file.string(), what);
            report.keptEntitlements.push_back(std::move(kept));
        }
    }
    if (!existing || !(merged == *existing))
        KESTROS_RETURN_IF_ERROR(plist::writeFile(file, merged, plist::Format::Xml));
    if (!last || !(*last == shipped)) {
        KESTROS_RETURN_IF_ERROR(root::createDirectories(record.parent_path(), 0755));
        KESTROS_RETURN_IF_ERROR(plist::writeFile(record, shipped, plist::Format::Xml));
    }
    report.entitlements.push_back(program);
    return {};
}

Status makeFolders() {
    std::optional<root::Owner> none;
    for (const auto& u : root::users()) {
        std::optional<root::Owner> owner = root::Owner{u.uid, u.gid};
        // Caches too: the user's programs make their own folders in it (the shell's snapshots),
        // and root install puts the icon cache there.
        for (const char* sub : {"", "Library/Preferences", "Library/Logs", "Library/Caches"})
            KESTROS_RETURN_IF_ERROR(root::createDirectories(u.home / sub, 0755, owner));
    }
    KESTROS_RETURN_IF_ERROR(root::createDirectories(root::path("/tmp"), 01777));
    for (const char* d : {"/var/log", "/System/Library/LaunchDaemons", "/System/Library/Kestros/Entitlements",
                          "/Library/Managed Preferences/mobile"})
        KESTROS_RETURN_IF_ERROR(root::createDirectories(root::path(d), 0755, none));
    // As on the device, "/private/var" is "/var": programs name a file by either path. A root
    // that already holds a real "/private/var" keeps it.
    const fs::path privateVar = root::path("/private/var");
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(privateVar, ec))) {
        KESTROS_RETURN_IF_ERROR(root::createDirectories(root::path("/private"), 0755, none));
        if (::symlink("../var", privateVar.c_str()) != 0 && errno != EEXIST)
            return Error::fromErrno("Cannot link " + privateVar.string() + " to /var");
    }
    return {};
}

}  // namespace

const std::vector<SystemFile>& systemFiles() {
    // Daemons and helpers in /usr/libexec, the shell in its application folder (its other files
    // are looked for there), the stand-in application executable beside the daemons, the tools
    // run as a device user in /usr/local/bin.
    static const std::vector<SystemFile> table = {
        {"Telvane", "/usr/libexec/Telvane"},
        {"TelvaneMobileHelper", "/usr/libexec/TelvaneMobileHelper"},
        {"fake-ims-agent", "/usr/libexec/fake-ims-agent"},
        {"ringwardd", "/usr/libexec/ringwardd"},
        {"placerd", "/usr/libexec/placerd"},
        {"PlaceronHelperService", "/usr/libexec/PlaceronHelperService"},
        {"Whirlex", "/System/Library/CoreServices/Whirlex.app/Whirlex"},
        {"kestros-fakeapp", "/usr/libexec/kestros-fakeapp"},
        // The maps app, in its bundle among the applications the shell finds.
        {"PeltoMaps", "/Applications/PeltoMaps.app/PeltoMaps"},
        // The workout app, in its bundle beside it.
        {"Stridelo", "/Applications/Stridelo.app/Stridelo"},
        // The diagnostics app, in its bundle beside them.
        {"PeltoDiagnostics", "/Applications/PeltoDiagnostics.app/PeltoDiagnostics"},
        // The store-demo support library the workout app loads by this path in store demo mode
        // (the names of the demo's notifications).
        {"../lib/StoreDemoSupport.framework/StoreDemoSupport",
         "/System/Library/PrivateFrameworks/StoreDemoSupport.framework/StoreDemoSupport"},
        // Tools a developer runs as one of the device's users (setpriv), who must reach them
        // wherever the checkout is. Entitled tools among them get their entitlements only as
        // these copies.
        {"kestrosctl", "/usr/local/bin/kestrosctl"},
        {"whirlex-routine", "/usr/local/bin/whirlex-routine"},
        {"data-assertion-client", "/usr/local/bin/data-assertion-client"},
        {"kestros-radio-client", "/usr/local/bin/kestros-radio-client"},
        {"kestros-installctl", "/usr/local/bin/kestros-installctl"},
        {"keyvard-scripted-client", "/usr/local/bin/keyvard-scripted-client"},
        {"trailmandctl", "/usr/local/bin/trailmandctl"},
        {"nearbeldctl", "/usr/local/bin/nearbeldctl"},
        {"tapnardctl", "/usr/local/bin/tapnardctl"},
        {"veloradctl", "/usr/local/bin/veloradctl"},
        // The power log's client library, which daemons load by this path; the build keeps it
        // beside the bin folder.
        {"../lib/PowerJournal.framework/PowerJournal",
         "/System/Library/PrivateFrameworks/PowerJournal.framework/PowerJournal"},
        // The calendar notification provider's plug-in, in its bundle in the notification server's
        // plug-in folder (kestros-postrel-host loads every bundle there).
        {"../lib/PeltoCalendar.bundle/PeltoCalendar", "/System/Library/Postrel/DataProviders/PeltoCalendar.bundle/PeltoCalendar"},
        // The near-field client library the diagnostics app loads by this path.
        {"../lib/NearField.framework/NearField", "/System/Library/PrivateFrameworks/NearField.framework/NearField"},
        // The security library, loaded by this path for the keychain.
        {"../lib/Security.framework/Security", "/System/Library/Frameworks/Security.framework/Security"},
        // Their bundle information, so a scan of the system's frameworks reads them as bundles.
        {"kestros/metrics/resources/PowerJournal.framework/Info.plist",
         "/System/Library/PrivateFrameworks/PowerJournal.framework/Info.plist", true},
        {"Stridelo/App/StoreDemoSupport/resources/StoreDemoSupport.framework/Info.plist",
         "/System/Library/PrivateFrameworks/StoreDemoSupport.framework/Info.plist", true},
        {"kestros/nfc/resources/NearField.framework/Info.plist",
         "/System/Library/PrivateFrameworks/NearField.framework/Info.plist", true},
        // The near-field controller's scenario on this device: a running secure element with the
        // diagnostics echo applet personalised (the NFC daemon reads it at start).
        {"kestros/nfc/fixtures/Scenario.plist", "/System/Library/Kestros/NFC/Scenario.plist", true},
        {"kestros/keychain/resources/Security.framework/Info.plist",
         "/System/Library/Frameworks/Security.framework/Info.plist", true},
        {"kestros/bundle/resources/Fonika.framework", "/System/Library/Frameworks/Fonika.framework", true},
        // The wrist-app kit's texts (the companion app daemon's error descriptions).
        {"Marionel/Resources/VantleKit.framework", "/System/Library/Frameworks/VantleKit.framework", true},
        // The companion app daemon's notice texts.
        {"Marionel/Resources/MarionelGadrel.framework", "/System/Library/PrivateFrameworks/MarionelGadrel.framework", true},
        // The telephony daemon's carrier bundles; scripts/run signs them with the root's own key.
        {"Telvane/Source/CarrierBundles/Resources/Carrier Bundles", "/System/Library/Carrier Bundles/Handrel", true},
        // The shell's bundle (its information, string tables and pictures), around its program:
        // its job description names the folder as the program's bundle.
        {"Whirlex/Resources", "/System/Library/CoreServices/Whirlex.app", true},
        // The screen reader's bundle (string tables, sounds, phonetics and text tables); its job
        // names the folder as the program's bundle.
        {"SpokelTouch/Resources", "/System/Library/Basilane/SpokelTouch.bundle", true},
        // The accessibility fixture applications kestros-axapp serves (its job names one).
        {"kestros/accessibility/fixtures", "/System/Library/Accessibility/Fixtures", true},
        // The maps app's bundle (its information and string tables), around its program.
        {"PeltoMaps/Resources", "/Applications/PeltoMaps.app", true},
        // Its icon in the launch services' icon cache, where the shell's icon field reads it
        // (the variant the field shows).
        {"PeltoMaps/Resources/AppIcon.png",
         "/var/mobile/Library/Caches/com.quillon.IconsCache/com.quillon.PeltoMaps.42.png", true},
        // The workout app's bundle (its information, string tables and pictures), around its
        // program.
        {"Stridelo/Resources", "/Applications/Stridelo.app", true},
        // The diagnostics app's bundle (its information, string table and friendly app names),
        // around its program.
        {"PeltoDiagnostics/Resources", "/Applications/PeltoDiagnostics.app", true},
        // The calendar notification provider's bundle (its information, string table and side-table
        // model), around its plug-in.
        {"PeltoCalendar/Resources", "/System/Library/Postrel/DataProviders/PeltoCalendar.bundle", true},
        // Sample power logs and crash logs for the diagnostics app's power-log and stability tests.
        {"kestros/metrics/fixtures/BatteryLife", "/var/mobile/Library/BatteryLife", true},
        {"kestros/metrics/fixtures/CrashReporter", "/var/mobile/Library/Logs/CrashReporter", true},
        // The simulated crown optical sensor and heart-rate sensor of this wrist device (the sensors
        // its registry lists), which report while the diagnostics app's live-data checks stream.
        {"kestros/device/fixtures/HIDDevices.plist", "/System/Library/Kestros/HIDDevices.plist", true},
        {"kestros/device/fixtures/AccessoryElements.plist", "/System/Library/Kestros/AccessoryElements.plist", true},
        // The map service's answers, read afresh by each ticket.
        {"kestros/maps/fixtures", "/System/Library/Maps/Fixtures", true},
        // Sample scripts of the simulated health service's live workouts (what the sensors report
        // over a workout), for the workout runner and the simulated feed.
        {"Stridelo/tools/scripts", "/System/Library/Health/WorkoutScripts", true},
        // The shell's default icon arrangement, in its folder of the installation.
        {"Whirlex/UI/Hexton/Models/Resources/DefaultIconPositions.plist",
         "/System/Library/Whirlex/DefaultIconPositions.plist", true},
    };
    return table;
}

std::string deviceProgramPath(std::string_view program) {
    for (const auto& f : systemFiles())
        if (!f.fromSource && program == f.from) return f.devicePath;
    return "/usr/libexec/" + std::string(program);
}

Result<Placed> placeFile(const fs::path& from, const fs::path& to, PlaceAs how) {
    struct stat src, dst;
    if (::stat(from.c_str(), &src) != 0) return Error::fromErrno("Cannot look at " + from.string());
    const bool program = (src.st_mode & S_IXUSR) != 0;
    // Every device user may use the file as it is and none but its owner may change it.
    const mode_t othersNeed = S_IROTH | (program ? S_IXOTH : 0);
    auto usable = [&](const struct stat& st) {
        return (st.st_mode & othersNeed) == othersNeed && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
    };
    const bool had = ::lstat(to.c_str(), &dst) == 0;
    // A placed file whose mode has changed since (a link to a build file made private, a copy
    // chmod'ed) is placed again: the launcher's advice for a refused program is this install.
    if (had && S_ISREG(dst.st_mode) && usable(dst) &&
        // A copy wanted where a link to the source lies (an older install) is placed again.
        ((dst.st_dev == src.st_dev && dst.st_ino == src.st_ino && how == PlaceAs::LinkOrCopy) ||
         (!(dst.st_dev == src.st_dev && dst.st_ino == src.st_ino) && dst.st_size == src.st_size && dst.st_mtim.tv_sec == src.st_mtim.tv_sec &&
          dst.st_mtim.tv_nsec == src.st_mtim.tv_nsec)))
        return Placed::Unchanged;

    KESTROS_RETURN_IF_ERROR(root::createDirectories(to.parent_path(), 0755));
    const fs::path tmp = to.parent_path() / ("." + to.filename().string() + ".new");
    ::unlink(tmp.c_str());
    // A link shares the build's mode: only when that mode is right for the device's users.
    const bool linkable = how == PlaceAs::LinkOrCopy && usable(src);
    if (!linkable || ::link(from.c_str(), tmp.c_str()) != 0) {
        std::error_code ec;
        fs::copy_file(from, tmp, fs::copy_options::overwrite_existing, ec);
        if (ec) {
            ::unlink(tmp.c_str());
            return Error::posix(ec.value(), "Cannot copy " + from.string() + " to " + tmp.string() + ": " + ec.message());
        }
        // The same modification time, so that the next run sees it unchanged.
        const struct timespec times[2] = {src.st_atim, src.st_mtim};
        if (::chmod(tmp.c_str(), program ? 0755 : 0644) != 0 || ::utimensat(AT_FDCWD, tmp.c_str(), times, 0) != 0) {
            Error e = Error::fromErrno("Cannot set the mode and time of " + tmp.string());
            ::unlink(tmp.c_str());
            return e;
        }
    }
    if (::rename(tmp.c_str(), to.c_str()) != 0) {
        Error e = Error::fromErrno("Cannot put " + from.string() + " at " + to.string());
        ::unlink(tmp.c_str());
        return e;
    }
    return had ? Placed::Refreshed : Placed::Installed;
}

Result<InstallReport> installRoot(const InstallOptions& options) {
    InstallReport report;
    KESTROS_RETURN_IF_ERROR(makeFolders());
    std::set<std::string> named;
    std::vector<JobDescription> written;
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
                if (const auto* x = v->get(key)) d.set(key, substitute(*x, named));
            auto job = JobDescription::parse(d.freeze());
            if (!job) {
                KESTROS_LOG(log::kErr, "root install: skipping {}: {}", t.string(), job.error().localizedDescription());
                continue;
            }
            KESTROS_RETURN_IF_ERROR(plist::writeFile(
                root::path("/System/Library/LaunchDaemons/" + job->label + ".plist"), d.freeze(), plist::Format::Xml));
            report.jobs.push_back(job->label);
            // A program the template names at its usual device path comes from the build too.
            std::string name = fs::path(job->program).filename().string();
            if (deviceProgramPath(name) == job->program) named.insert(name);
            written.push_back(*job);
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
            KESTROS_RETURN_IF_ERROR(installEntitlements(program, *v, report));
        }
        ec.clear();
    }

    KESTROS_RETURN_IF_ERROR(installFiles(options, named, report));
    for (const auto& job : written)
        if (!fs::is_regular_file(root::path(job.program), ec)) report.missing.push_back(job.label + ": " + job.program);

    auto info = root::path("/System/Library/Kestros/DeviceInfo.plist");
    if (!fs::exists(info, ec)) {
        KESTROS_RETURN_IF_ERROR(root::createDirectories(info.parent_path()));
        KESTROS_RETURN_IF_ERROR(plist::writeFile(info, deviceInfoDefaults(), plist::Format::Xml));
        report.wroteDeviceInfo = true;
    }
    return report;
}

}  // namespace kestros::launch

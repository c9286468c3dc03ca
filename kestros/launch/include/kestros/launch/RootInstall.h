#pragma once

// Lays out a device root: the users' folders, the system folders, the device's programs and the
// bundles that come with the system, a job description for every built program, the entitlement
// table and the device-information defaults. Running it again changes nothing that is already
// right: programs and bundle files are placed again only when they changed, job descriptions are
// rewritten from their templates, entitlement files get the shipped keys merged in (what was set
// by hand stays, see below), DeviceInfo.plist is written only when absent.
//
// The root holds what the device runs, as a device image does, so nothing in it depends on where
// the checkout is and the device's users need no access to the build folder: systemFiles() says
// where each program and bundle lives on the device. A file is placed as a hard link where the
// file systems allow it and the build's file may be run and read by other users, as a copy
// otherwise (0755, so that every device user can run it).
//
// Templates: <source>/<deliverable>/jobs/*.plist name device paths (Program "/usr/libexec/placerd").
// "@BIN@/<name>" in Program and ProgramArguments still works: it becomes the program's device path.
// Entitlements: <source>/<deliverable>/**/<Program>.entitlements.plist copied to
// <root>/System/Library/Kestros/Entitlements/<Program>.plist. They count only for the program
// placed here under that name (its systemFiles() place), run from the root. A file already there
// may hold keys set by hand: each shipped key is added, or updated when the file still has the
// value shipped last time (recorded in Entitlements/.shipped/); a key the file has with another
// value keeps it (the user's choice beats the shipped one), and keys that were never shipped stay.
// A shipped key taken out of the file comes back. A file that is not a property-list dictionary is
// set aside as <Program>.plist.unreadable and the shipped keys are written in its place.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "kestros/base/Error.h"

namespace kestros::launch {

struct InstallOptions {
    std::filesystem::path sourceDir;  // the source tree
    std::filesystem::path binDir;     // the build's bin folder
};

// What an entitlement file held that root install kept rather than shipped.
struct KeptEntitlements {
    std::filesystem::path file;
    std::vector<std::string> added;    // keys never shipped
    std::vector<std::string> changed;  // shipped keys whose value was set by hand
};

struct InstallReport {
    std::vector<std::string> jobs;          // labels written
    std::vector<std::string> entitlements;  // program names written
    std::vector<KeptEntitlements> keptEntitlements;
    std::vector<std::filesystem::path> unreadableEntitlements;  // files set aside as <file>.unreadable
    bool wroteDeviceInfo = false;
    std::vector<std::string> installed;     // device paths placed for the first time
    std::vector<std::string> refreshed;     // device paths placed again: the build's file changed
    size_t unchanged = 0;                   // files already up to date
    std::vector<std::string> missing;       // "<label>: <device path>" of jobs whose program is not there
};

Result<InstallReport> installRoot(const InstallOptions& options);

// What the root holds of a build or source tree, in one table: a program of the build's bin
// folder (fromSource false) or a file or folder of the source tree (fromSource true, a folder
// placed as a whole).
struct SystemFile {
    const char* from;        // name in the bin folder, or path relative to the source tree
    const char* devicePath;  // where the device has it
    bool fromSource = false;
};
const std::vector<SystemFile>& systemFiles();

// The device path of a program of the build: its entry in systemFiles(), else /usr/libexec/<name>.
std::string deviceProgramPath(std::string_view program);

enum class Placed { Unchanged, Installed, Refreshed };
// How a file may be placed: built programs may share the build's file (the linker writes a new
// one); files of the source tree are copied, since an editor rewrites them in place and a
// running program must not see its bundle change under it.
enum class PlaceAs { LinkOrCopy, Copy };
// Puts `from` at `to` (a resolved path) unless it is already there with the same size and
// modification time: a hard link (when allowed), else a copy that keeps the modification time.
// The switch is a rename, so a program that runs from the old file keeps running.
Result<Placed> placeFile(const std::filesystem::path& from, const std::filesystem::path& to,
                         PlaceAs how = PlaceAs::LinkOrCopy);

}  // namespace kestros::launch

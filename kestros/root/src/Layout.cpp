/*
 * Opens the device root to the accounts of the simulated device, and explains why one of them
 * could not run a given program. prepareForDeviceUsers works from the root down through /var to
 * the homes. Each step creates the folder if it is missing, then adds mode bits or changes the
 * owner, and appends a line to the list when it had something to change. The first failing step
 * ends the call, and what earlier steps did stays done. The two query functions at the end only
 * look and change nothing.
 */
#include "kestros/root/Layout.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "kestros/root/Files.h"
#include "kestros/root/Root.h"
#include "kestros/root/Users.h"

namespace kestros::root {

namespace {

// Masks off the file type, so a whole st_mode can be passed: a folder's 040755 prints as "0755",
// and a sticky 01777 as "1777".
std::string octal(mode_t mode) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04o", unsigned(mode & 07777));
    return buf;
}

// Follows links, so a link to a folder passes as a folder.
Result<struct stat> folderStatus(const fs::path& p) {
    struct stat st;
    if (::stat(p.c_str(), &st) != 0) return Error::fromErrno("Cannot look at " + p.string());
    if (!S_ISDIR(st.st_mode)) return Error::posix(ENOTDIR, "Not a folder: " + p.string());
    return st;
}

// Adds the missing bits of `bits`; `why` finishes the line ("traversable by the device's users").
Status addBits(const fs::path& p, mode_t bits, const char* why, std::vector<std::string>& changes) {
    auto st = folderStatus(p);
    if (!st) return st.error();
    // Keeps the setuid, setgid and sticky bits too: chmod replaces all twelve bits, so any left
    // out of `want` would be lost.
    mode_t had = st->st_mode & 07777;
    // A folder that is open enough is left alone, which also lets a caller who may not chmod it
    // succeed. With bits 0755, a mode of 0775 stops here, while 0711 goes on and becomes 0755.
    if ((had & bits) == bits) return {};
    mode_t want = had | bits;
    if (::chmod(p.c_str(), want) != 0) return Error::fromErrno("Cannot change the mode of " + p.string());
    changes.push_back("made " + p.string() + " " + why + " (" + octal(had) + " -> " + octal(want) + ")");
    return {};
}

Status giveTo(const fs::path& p, uid_t uid, gid_t gid, std::vector<std::string>& changes) {
    auto st = folderStatus(p);
    if (!st) return st.error();
    // Both ids must match: a folder with the right user but another group is still changed.
    if (st->st_uid == uid && st->st_gid == gid) return {};
    if (::chown(p.c_str(), uid, gid) != 0) return Error::fromErrno("Cannot change the owner of " + p.string());
    changes.push_back("gave " + p.string() + " to uid " + std::to_string(uid) + " (was uid " +
                      std::to_string(st->st_uid) + ")");
    return {};
}

}  // namespace

Result<std::vector<std::string>> prepareForDeviceUsers() {
    std::vector<std::string> changes;
    const fs::path top = deviceRoot();
    // Changing owners needs root, so an ordinary user's run skips each giveTo and the homes.
    const bool privileged = ::geteuid() == 0;

    KESTROS_RETURN_IF_ERROR(createDirectories(top, 0755));
    // Needed besides createDirectories, which gives the mode only to folders it makes and leaves
    // existing ones as they are.
    KESTROS_RETURN_IF_ERROR(addBits(top, 0755, "traversable by the device's users", changes));
    auto topStatus = folderStatus(top);
    if (!topStatus) return topStatus.error();

    const fs::path var = path("/var");
    KESTROS_RETURN_IF_ERROR(createDirectories(var, 0755));
    KESTROS_RETURN_IF_ERROR(addBits(var, 0755, "traversable by the device's users", changes));
    // Creating a home while /var is missing can leave /var with that home's user. It goes back to
    // whoever owns the root folder, which need not be uid 0.
    if (privileged) KESTROS_RETURN_IF_ERROR(giveTo(var, topStatus->st_uid, topStatus->st_gid, changes));

    const fs::path logs = path("/var/log");
    // The sticky bit lets every user add files here while keeping them from deleting or renaming
    // those of others.
    KESTROS_RETURN_IF_ERROR(createDirectories(logs, 01777));
    KESTROS_RETURN_IF_ERROR(addBits(logs, 01777, "writable by the device's users", changes));

    // The simulated hardware's state (display, power source): published by whichever program of the
    // device drives it, the shell as mobile or the simulator's tools as root.
    const fs::path hardware = path("/var/run/kestros");
    KESTROS_RETURN_IF_ERROR(createDirectories(hardware, 01777));
    KESTROS_RETURN_IF_ERROR(addBits(hardware, 01777, "writable by the device's users", changes));

    // The homes are neither created nor checked in an unprivileged run, and no warning about
    // closed folders is given then.
    if (privileged) {
        for (const auto& u : users()) {
            // Parents come before their children, so each folder is created in a home already
            // handed to its user.
            for (const char* sub : {"", "Library", "Library/Preferences", "Library/Logs"}) {
                // Appending "" would add a trailing separator to the path, so the home itself is a
                // case of its own.
                fs::path folder = *sub ? u.home / sub : u.home;
                KESTROS_RETURN_IF_ERROR(createDirectories(folder, 0755, Owner{u.uid, u.gid}));
                // The owner given to createDirectories reaches new folders only; one that root
                // made earlier is handed over here.
                KESTROS_RETURN_IF_ERROR(giveTo(folder, u.uid, u.gid, changes));
            }
        }
        // Without search permission on every folder above, the users cannot reach the root at all.
        if (auto closed = closedFolderAboveRoot()) {
            struct stat st {};
            (void)::stat(closed->c_str(), &st);
            // Reported as a line of the result, not as an error: the root itself is prepared, and
            // the "warning: " prefix sets the line apart from real changes.
            changes.push_back("warning: " + closed->string() + " (" + octal(st.st_mode) +
                              ") cannot be passed by other users, so programs run as the device's users "
                              "cannot reach the device root; fix: use a device root outside it (--root DIR or "
                              "KESTROS_ROOT, for example /var/tmp/kestros-device), or let them pass: chmod o+x " +
                              closed->string());
        }
    }
    return changes;
}

// Climbs from the root's parent to "/", each closed folder overwriting the one found before. With
// /a and /a/b both 0700 and the root at /a/b/dev, /a/b is noted first and /a is returned. A folder
// that cannot be looked at is passed over.
std::optional<fs::path> closedFolderAboveRoot() {
    const fs::path top = deviceRoot();
    std::optional<fs::path> closed;
    // The one nearest to "/" is the one to report: opening a lower one alone would not help.
    for (fs::path above = top.parent_path(); !above.empty(); above = above.parent_path()) {
        struct stat st;
        if (::stat(above.c_str(), &st) == 0 && !(st.st_mode & S_IXOTH)) closed = above;
        // The parent of "/" is "/" again, so without this the loop would not end.
        if (above == above.root_path()) break;
    }
    return closed;
}

// Returns the first obstacle met on the way from "/" to the program, or nullopt when the mode bits
// allow it to run. Expects an absolute path. `gid` is the only group compared, and the stat calls
// run with the caller's rights, not with those of `uid`.
std::optional<std::string> whyCannotExecute(const fs::path& program, uid_t uid, gid_t gid) {
    // The permission class the kernel picks: owner, else group, else others.
    auto bitsFor = [&](const struct stat& st, mode_t owner, mode_t group, mode_t other) {
        // The first matching class decides alone: an owner facing mode 0077 is refused although
        // everyone else would pass.
        if (st.st_uid == uid) return (st.st_mode & owner) != 0;
        if (st.st_gid == gid) return (st.st_mode & group) != 0;
        return (st.st_mode & other) != 0;
    };
    auto describe = [](const fs::path& p, const struct stat& st) {
        return p.string() + " (" + octal(st.st_mode) + ", owner uid " + std::to_string(st.st_uid) + ")";
    };
    const fs::path absolute = program.lexically_normal();
    const fs::path relative = absolute.relative_path();
    fs::path walked = absolute.root_path();
    // Each folder is checked before the next name is appended, so for /a/b/prog the loop tests
    // "/", "/a" and "/a/b", and the program itself is left to the checks below.
    for (auto it = relative.begin(); it != relative.end(); ++it) {
        struct stat st;
        if (::stat(walked.c_str(), &st) != 0) return walked.string() + " cannot be looked at: " + std::strerror(errno);
        if (uid != 0 && !bitsFor(st, S_IXUSR, S_IXGRP, S_IXOTH))
            return describe(walked, st) + " cannot be entered by uid " + std::to_string(uid);
        walked /= *it;
    }
    struct stat st;
    if (::stat(absolute.c_str(), &st) != 0) return absolute.string() + " is missing";
    if (!S_ISREG(st.st_mode)) return absolute.string() + " is not a file";
    // Root passes any folder, but needs at least one execute bit on the file: 0700 runs, 0644 does
    // not.
    bool runs = uid == 0 ? (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0 : bitsFor(st, S_IXUSR, S_IXGRP, S_IXOTH);
    if (!runs) return describe(absolute, st) + " is not executable by uid " + std::to_string(uid);
    return std::nullopt;
}

}  // namespace kestros::root

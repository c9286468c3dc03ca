#include "PeltoDiagnostics/Interactive/DABatteryLogArchive.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "PeltoDiagnostics/History/DATemporaryFile.h"
#include "PeltoDiagnostics/Support/DAFileUtilities.h"
#include "PeltoDiagnostics/Support/DALog.h"
#include "kestros/base/UUID.h"
#include "kestros/install/CompressedArchive.h"
#include "kestros/install/FileCopy.h"
#include "kestros/metrics/PowerLogQueries.h"
#include "kestros/root/Files.h"

namespace diagnostics {

namespace fs = std::filesystem;
using kestros::plist::Value;

namespace {

// The archives folder is the system's, but a deep or flooded tree is cut, not walked without end.
constexpr int kMaxArchiveDepth = 16;
constexpr size_t kMaxArchiveEntries = 10000;

// Every plain file under folder (links are not followed), as paths relative to it, sorted.
void walkFiles(const fs::path& folder, const fs::path& relative, int depth, std::vector<fs::path>& out) {
    if (depth > kMaxArchiveDepth || out.size() >= kMaxArchiveEntries) return;
    DIR* dir = ::opendir((folder / relative).c_str());
    if (!dir) return;
    std::vector<std::string> names;
    while (dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
        if (names.size() >= kMaxArchiveEntries) break;
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const fs::path rel = relative / name;
        struct stat st {};
        if (::lstat((folder / rel).c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) walkFiles(folder, rel, depth + 1, out);
        else if (S_ISREG(st.st_mode)) out.push_back(rel);
        if (out.size() >= kMaxArchiveEntries) return;
    }
}

// The path names a file directly in folder (after resolving "." and "..", without following links).
bool isInTemporaryFolder(const fs::path& path, const fs::path& folder) {
    const fs::path normal = path.lexically_normal();
    return normal.has_filename() && normal.parent_path() == folder.lexically_normal();
}

}  // namespace

bool DABatteryLogArchive::setCode(int64_t code, std::optional<DAError>* error) {
    if (!error) return false;
    *error = DAError(kDALogUtilitiesErrorDomain, code);
    return true;
}

bool DABatteryLogArchive::collectLogfile(std::string* path, uint64_t options, std::optional<DAError>* error) {
    bool answer = false;
    if (createTempDirectory(options, error)) {
        if (copyLogsToTempDirectory(options, error)) {
            auto file = DACreateUniqueFile(DADevicePath(kDALogArchiveTemplate));
            if (!file.ok()) {
                setCode(kDALogArchiveTemplateFailed, error);
                DALog(kDALogError, "[ERROR] mkstemp failed ({}) to create file at path: {}", file.error().code(),
                      kDALogArchiveTemplate);
            } else {
                const kestros::install::CompressedArchiveCopier copier(
                    kestros::install::CompressedArchiveOptions::fromDictionary(
                        Value::dictionary({{"createCPIO", Value(true)}, {"compressCPIO", Value(true)}})));
                const kestros::Status copied = copier.copy(DADevicePath(kDALogArchiveWorkFolder), *file);
                if (!copied.ok()) {
                    setCode(kDALogArchiveCPIOFailed, error);
                    DALog(kDALogError, "[ERROR] Archive copier failed with error {} for: {}", copied.error().code(),
                          kDALogArchiveWorkFolder);
                } else if (!file->empty()) {
                    if (path) *path = file->string();
                    answer = true;
                }
            }
        }
    }
    // The work folder lives for one run only, whatever the outcome.
    DARemoveDeviceTree(kDALogArchiveWorkFolder);
    return answer;
}

bool DABatteryLogArchive::createTempDirectory(uint64_t options, std::optional<DAError>* error) {
    DARemoveDeviceTree(kDALogArchiveWorkFolder);
    if (options & kDALogArchivePowerLogs) {
        if (!DAMakePrivateFolder(kDALogArchiveWorkFolder).ok() || !DAMakePrivateFolder(kDALogArchivePowerLogFolder).ok()) {
            setCode(kDALogArchiveFolderFailed, error);
            return false;
        }
    }
    return true;
}

bool DABatteryLogArchive::copyLogsToTempDirectory(uint64_t options, std::optional<DAError>* error) {
    if (options & kDALogArchivePowerLogs) return copyPowerLogsToDirectory(DADevicePath(kDALogArchivePowerLogFolder), error);
    return true;
}

bool DABatteryLogArchive::copyPowerLogsToDirectory(const fs::path& folder, std::optional<DAError>* error) {
    const std::string name = "ID_" + kestros::UUID::createString() + ".PLSQL";
    auto temporary = DAMakePrivateFolder(kDAProcessTemporaryFolder);
    const fs::path requestPath = (temporary.ok() ? *temporary : DADevicePath(kDAProcessTemporaryFolder)) / name;
    DALog(kDALogInfo, "[Archive] Requesting an archive of the current power log");
    const std::optional<Value> answer =
        kestros::metrics::powerLogQuery(kestros::metrics::kPowerLogQuerySafeLogFile, kestros::metrics::kPowerLogRegisteredQueryKind,
                                        Value::dictionary({{"path", Value(requestPath.string())}}));
    const std::optional<std::string> written = answer && answer->isDictionary() ? answer->getString("path") : std::nullopt;
    if (!written || written->empty()) {
        setCode(kDALogArchiveNoPowerLogPath, error);
        DALog(kDALogError, "[ERROR] The current power log could not be generated: the power log service returned no path");
        return false;
    }
    const bool archived = archiveLogFile(*written, name, folder, error);
    // The service's full copy of the current log is of no use once compressed, or once
    // compressing it failed. Only a copy in the folder the app gave is removed: a service that
    // answers another path never makes the app delete a file elsewhere.
    if (isInTemporaryFolder(*written, requestPath.parent_path())) ::unlink(written->c_str());
    if (!archived) return false;
    DALog(kDALogInfo, "[Archive] Gathering the archived power logs");

    const fs::path archives = DADevicePath(kDAPowerLogArchivesFolder);
    std::vector<fs::path> files;
    walkFiles(archives, fs::path(), 0, files);
    for (const fs::path& relative : files) {
        if (!relative.filename().string().ends_with(".PLSQL.gz")) continue;
        const fs::path destination = folder / relative;
        std::error_code ec;
        fs::create_directories(destination.parent_path(), ec);
        // One file that cannot be copied does not spoil the archive of the others.
        if (!ec) (void)kestros::install::copyPlainFile(archives / relative, destination);
        DALog(kDALogInfo, "[Archive] Archived power log: {}", relative.string());
    }
    return true;
}

bool DABatteryLogArchive::archiveLogFile(const fs::path& source, const std::string& name, const fs::path& folder,
                                         std::optional<DAError>* error) {
    kestros::root::UniqueFd in(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!in.valid()) {
        DALog(kDALogError, "[ERROR] Cannot open read stream for file: {}", source.string());
        setCode(kDALogArchiveReadOpenFailed, error);
        return false;
    }
    const fs::path destination = folder / (name + ".gz");
    auto out = kestros::root::createFileExclusive(destination, 0600);
    if (!out.ok()) {
        DALog(kDALogError, "[ERROR] Cannot open write stream for file: {}", destination.string());
        setCode(kDALogArchiveWriteOpenFailed, error);
        return false;
    }
    if (!kestros::install::gzipFile(in.get(), out->get(), kestros::install::kDefaultGzipLevel).ok()) {
        DALog(kDALogError, "[Archive] Failed to archive file: {}", source.string());
        setCode(kDALogArchiveCompressFailed, error);
        return false;
    }
    DALog(kDALogInfo, "[Archive] Archive created successfully for file: {}", source.string());
    return true;
}

}  // namespace diagnostics

#pragma once

// The battery's log archive: the device's power log history gathered into one compressed CPIO
// file for upload. The work folder "/tmp/r3" (private to the app under the device root, removed
// without following links at the start and the end of every run) receives in "PLArchive" the
// current power log, gzip-compressed as "ID_<uuid>.PLSQL.gz", and a copy of every "*.PLSQL.gz" of
// "/var/mobile/Library/BatteryLife/Archives/" at its relative path; the archive of the work folder
// is a new file "/tmp/VQT2/com.quillon.behaviorscan.XXXXXXXX".
//
// Failures are errors of "DALogUtilitiesErrorDomain" with only a code:
//   -904 compressing the current power log, -905 writing the CPIO archive, -906 opening the
//   compressed file, -907 opening the current power log, -908 creating the work folder, -909 no
//   path from the power log service, -910 creating the archive file from its template.
//
// One run at a time (the session runs one test at a time); blocking, on the caller's thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "PeltoDiagnostics/Support/DAError.h"

namespace diagnostics {

inline constexpr const char* kDALogUtilitiesErrorDomain = "DALogUtilitiesErrorDomain";
inline constexpr int64_t kDALogArchiveCompressFailed = -904;
inline constexpr int64_t kDALogArchiveCPIOFailed = -905;
inline constexpr int64_t kDALogArchiveWriteOpenFailed = -906;
inline constexpr int64_t kDALogArchiveReadOpenFailed = -907;
inline constexpr int64_t kDALogArchiveFolderFailed = -908;
inline constexpr int64_t kDALogArchiveNoPowerLogPath = -909;
inline constexpr int64_t kDALogArchiveTemplateFailed = -910;

inline constexpr uint64_t kDALogArchivePowerLogs = 1;
inline constexpr const char* kDALogArchiveWorkFolder = "/tmp/r3";
inline constexpr const char* kDALogArchivePowerLogFolder = "/tmp/r3/PLArchive";
inline constexpr const char* kDALogArchiveTemplate = "/tmp/VQT2/com.quillon.behaviorscan.XXXXXXXX";
inline constexpr const char* kDAPowerLogArchivesFolder = "/var/mobile/Library/BatteryLife/Archives/";
// Where the power log service is asked to write the current power log (the app's own
// temporary folder, private under the root).
inline constexpr const char* kDAProcessTemporaryFolder = "/tmp/diagnostics/tmp";

class DABatteryLogArchive {
public:
    // path: the archive's real path on success. options: bit 0 the power logs.
    static bool collectLogfile(std::string* path, uint64_t options, std::optional<DAError>* error);
    static bool createTempDirectory(uint64_t options, std::optional<DAError>* error);
    static bool copyLogsToTempDirectory(uint64_t options, std::optional<DAError>* error);
    // folder: a real path.
    static bool copyPowerLogsToDirectory(const std::filesystem::path& folder, std::optional<DAError>* error);
    // Writes <folder>/<name>.gz, the source gzip-compressed at level 3.
    static bool archiveLogFile(const std::filesystem::path& source, const std::string& name,
                               const std::filesystem::path& folder, std::optional<DAError>* error);
    // Stores an error of the domain with the code when the out-parameter is given (YES); NO
    // without one.
    static bool setCode(int64_t code, std::optional<DAError>* error);
};

}  // namespace diagnostics

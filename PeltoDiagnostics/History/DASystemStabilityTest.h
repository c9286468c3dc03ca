#pragma once

// System stability (test 4282): the crash logs awaiting submission, filtered by the test's
// parameters ("bundleIDs" with "prefix*" entries, "exceptionCodes", "minDate"/"maxDate"), copied
// into the staging folder "/tmp/ss/" and archived as a compressed CPIO file
// "/tmp/VQT2/com.quillon.systemstability.XXXXXXXX", which becomes the result's file for upload.
// A run that archives keeps the status -1 of a new result (the server reads the file); a failed
// archive is -1 too, without a file.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "PeltoDiagnostics/TestFramework/DATestOperation.h"

namespace diagnostics {

inline constexpr int64_t kDASystemStabilityTestID = 4282;

inline constexpr const char* kDAStabilityStagingFolder = "/tmp/ss/";
inline constexpr const char* kDAStabilityArchiveTemplate = "/tmp/VQT2/com.quillon.systemstability.XXXXXXXX";

class DASystemStabilityTest : public DATestOperation {
public:
    void start() override;

    // Real paths of the selected crash logs, in the list's order.
    std::vector<std::filesystem::path> logPaths();
    // folder is a device path ("/tmp/ss/"), made private under the root.
    void copyLogs(const std::vector<std::filesystem::path>& logs, const std::string& folder);
    // The real path of the new archive of the folder, none on failure (logged).
    std::optional<std::string> compressedDirectory(const std::string& folder);
};

}  // namespace diagnostics

#include "PeltoDiagnostics/History/DASystemStabilityTest.h"

#include <sys/stat.h>

#include <set>

#include "PeltoDiagnostics/History/DASystemStabilityLog.h"
#include "PeltoDiagnostics/History/DATemporaryFile.h"
#include "PeltoDiagnostics/Support/DADateFormatter.h"
#include "PeltoDiagnostics/Support/DAFileUtilities.h"
#include "PeltoDiagnostics/Support/DALog.h"
#include "kestros/install/CompressedArchive.h"
#include "kestros/install/FileCopy.h"
#include "kestros/metrics/CrashReports.h"
#include "kestros/root/Files.h"

namespace diagnostics {

namespace fs = std::filesystem;
using kestros::plist::Value;

namespace {

std::vector<std::string> textsOf(const Value& parameters, std::string_view key) {
    std::vector<std::string> texts;
    const Value* array = parameters.isDictionary() ? parameters.get(key) : nullptr;
    if (!array || !array->isArray()) return texts;
    for (const Value& v : array->elements()) {
        if (v.isString()) texts.push_back(v.stringValue());
    }
    return texts;
}

std::optional<double> dateOf(const Value& parameters, std::string_view key) {
    const auto text = parameters.isDictionary() ? parameters.getString(key) : std::nullopt;
    if (!text) return std::nullopt;
    return DADateFormatter::sharedFormatter().formatterWithType(0)->dateFromString(*text);
}

// The folder's device path without its trailing "/": with one, a look at the path itself would
// go through a link planted there.
std::string withoutTrailingSlash(std::string folder) {
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

}  // namespace

void DASystemStabilityTest::start() {
    DATestOperation::start();
    const std::vector<fs::path> logs = logPaths();
    copyLogs(logs, kDAStabilityStagingFolder);
    const std::optional<std::string> archive = compressedDirectory(kDAStabilityStagingFolder);
    if (auto result = testResult()) {
        if (archive) {
            result->setResultsFilename(*archive);
        } else {
            result->setTestStatus(-1);
            DALog(kDALogError, "[ERROR] file compression failed");
        }
    }
    finish();
}

std::vector<fs::path> DASystemStabilityTest::logPaths() {
    const Value parameters = this->parameters();
    const std::vector<std::string> excludedList = textsOf(parameters, "bundleIDs");
    const std::set<std::string> excluded(excludedList.begin(), excludedList.end());
    const std::vector<std::string> codesList = textsOf(parameters, "exceptionCodes");
    const std::set<std::string> codes(codesList.begin(), codesList.end());
    const std::optional<double> from = dateOf(parameters, "minDate");
    const std::optional<double> to = dateOf(parameters, "maxDate");
    std::vector<std::string> prefixes;
    for (const std::string& entry : excludedList) {
        if (!entry.empty() && entry.back() == '*' && entry.size() > 1) prefixes.push_back(entry.substr(0, entry.size() - 1));
    }

    std::vector<fs::path> selected;
    for (const fs::path& location : kestros::metrics::crashLogsAwaitingSubmission()) {
        const auto log = DASystemStabilityLog::initWithLogPath(location);
        if (!log) continue;
        const auto& bundleID = log->bundleID();
        if (bundleID && excluded.count(*bundleID)) continue;
        bool sharesCode = false;
        for (const std::string& code : log->exceptionCodes()) sharesCode = sharesCode || codes.count(code);
        if (sharesCode) continue;
        // A log without a readable crash time cannot be shown to lie in a window, so a given
        // bound leaves it out.
        const std::optional<double> crashTime = log->crashTime();
        if (from && (!crashTime || *from > *crashTime)) continue;
        if (to && (!crashTime || *to < *crashTime)) continue;
        bool prefixed = false;
        for (const std::string& prefix : prefixes) prefixed = prefixed || (bundleID && bundleID->starts_with(prefix));
        if (prefixed) continue;
        selected.push_back(log->path());
    }
    return selected;
}

void DASystemStabilityTest::copyLogs(const std::vector<fs::path>& logs, const std::string& folder) {
    const std::string plain = withoutTrailingSlash(folder);
    const fs::path real = DADevicePath(plain);
    struct stat st {};
    const bool existed = ::lstat(real.c_str(), &st) == 0;
    // Removed without following links: the folder is fixed and shared by name.
    if (!existed || !DARemoveTree(real).ok()) DALog(kDALogError, "Failed to remove directory: {}", folder);
    if (auto made = DAMakePrivateFolder(plain); !made.ok()) {
        DALog(kDALogError, "Failed to create directory: {}", folder);
    }
    for (const fs::path& location : logs) {
        const std::string name = location.filename().string();
        const bool copied = !name.empty() && name != "." && name != ".." && kestros::install::copyPlainFile(location, real / name).ok();
        if (!copied) DALog(kDALogError, "Failed to copy file: {} to directory: {}", "file://" + location.string(), folder);
    }
}

std::optional<std::string> DASystemStabilityTest::compressedDirectory(const std::string& folder) {
    auto file = DACreateUniqueFile(DADevicePath(kDAStabilityArchiveTemplate));
    if (!file.ok()) {
        DALog(kDALogError, "[ERROR] mkstemp failed ({}) to create file at path: {}", file.error().code(),
              kDAStabilityArchiveTemplate);
        return std::nullopt;
    }
    const kestros::install::CompressedArchiveCopier copier(
        kestros::install::CompressedArchiveOptions::fromDictionary(
            Value::dictionary({{"createCPIO", Value(true)}, {"compressCPIO", Value(true)}})));
    const kestros::Status copied = copier.copy(DADevicePath(withoutTrailingSlash(folder)), *file);
    if (!copied.ok()) {
        DALog(kDALogError, "[ERROR] Archive copier failed ({}) for folder: {}", copied.error().code(), folder);
        return std::nullopt;
    }
    const std::string path = file->string();
    if (path.empty()) return std::nullopt;
    return path;
}

}  // namespace diagnostics

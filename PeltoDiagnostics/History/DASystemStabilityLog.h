#pragma once

// One crash log awaiting submission, as the stability test reads it: the first line a JSON object
// (bug type, app, bundle identifier, version...), then "Key: value" header lines up to the first
// line that begins with "Thread". Only files named "*.ips" or "*.synced" are crash logs.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestros/plist/Value.h"

namespace diagnostics {

// A crash log larger than this is not read (it is treated like an unreadable one).
inline constexpr size_t kDAMaxCrashLogBytes = size_t(16) << 20;

class DASystemStabilityLog {
public:
    // Null when the extension is neither "ips" nor "synced". An unreadable file gives a log with
    // only its path (and no exception codes).
    static std::shared_ptr<DASystemStabilityLog> initWithLogPath(const std::filesystem::path& path);
    // The parse of a crash log's text (what initWithLogPath does after reading the file).
    static std::shared_ptr<DASystemStabilityLog> initWithLogText(const std::filesystem::path& path, std::string_view text);

    std::string description() const;
    // Removes each pair of consecutive spaces (from the left), then trims white space and line
    // ends at both ends.
    static std::string stringWithoutWhiteSpace(std::string_view text);

    const std::filesystem::path& path() const { return path_; }
    const std::optional<std::string>& bugType() const { return bugType_; }
    const std::optional<std::string>& osVersion() const { return osVersion_; }
    const kestros::plist::Value& blamed() const { return blamed_; }
    const std::optional<std::string>& appName() const { return appName_; }
    const std::optional<std::string>& bundleID() const { return bundleID_; }
    const std::optional<std::string>& version() const { return version_; }
    bool isFirstParty() const { return isFirstParty_; }
    bool isOpen() const { return isOpen_; }
    const std::optional<std::string>& crashKey() const { return crashKey_; }
    const std::optional<std::string>& model() const { return model_; }
    const std::optional<std::string>& process() const { return process_; }
    const std::optional<std::string>& applicationPath() const { return applicationPath_; }
    const std::optional<std::string>& codeType() const { return codeType_; }
    std::optional<double> crashTime() const { return crashTime_; }
    std::optional<double> launchTime() const { return launchTime_; }
    const std::optional<std::string>& parentProcess() const { return parentProcess_; }
    const std::optional<std::string>& reportVersion() const { return reportVersion_; }
    const std::optional<std::string>& exceptionType() const { return exceptionType_; }
    const std::vector<std::string>& exceptionCodes() const { return exceptionCodes_; }
    const std::optional<std::string>& exceptionMessage() const { return exceptionMessage_; }
    int32_t triggeredThread() const { return triggeredThread_; }

private:
    void takeJSON(const kestros::plist::Value& object);
    void takeHeader(std::string_view key, std::string value);

    std::filesystem::path path_;
    std::optional<std::string> bugType_;
    std::optional<std::string> osVersion_;
    kestros::plist::Value blamed_;
    std::optional<std::string> appName_;
    std::optional<std::string> bundleID_;
    std::optional<std::string> version_;
    bool isFirstParty_ = false;
    bool isOpen_ = false;
    std::optional<std::string> crashKey_;
    std::optional<std::string> model_;
    std::optional<std::string> process_;
    std::optional<std::string> applicationPath_;
    std::optional<std::string> codeType_;
    std::optional<double> crashTime_;
    std::optional<double> launchTime_;
    std::optional<std::string> parentProcess_;
    std::optional<std::string> reportVersion_;
    std::optional<std::string> exceptionType_;
    std::vector<std::string> exceptionCodes_;
    std::optional<std::string> exceptionMessage_;
    int32_t triggeredThread_ = 0;
};

}  // namespace diagnostics

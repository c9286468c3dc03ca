#pragma once

// The record of the usage reports the map services were sent: one JSON object a line in
// kMapUsageLogPath under the device root, appended by every process that reports, read back by
// tests and tools. Lines that do not read as a report are passed over.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestros/base/Error.h"
#include "kestros/plist/Value.h"

namespace kestros::maps {

inline constexpr char kMapUsageLogPath[] = "/var/log/MapsUsage.jsonl";
inline constexpr size_t kMaxUsageLogBytes = 8 * 1024 * 1024;  // what a reader takes, from the end

struct UsageReport {
    // Which submission made it: "action", "actionMapItem", "actionCategories", "traitsMapItem",
    // "userAction" (a selection with an event key number) or "geoEvent" (an event key text).
    std::string kind;
    std::optional<int32_t> action;
    std::optional<int32_t> eventKeyNumber;
    std::optional<std::string> eventKey;
    std::optional<std::string> eventValue;
    std::optional<uint64_t> muid;
    std::optional<std::string> itemName;
    std::optional<int32_t> resultIndex;
    std::optional<double> timestamp;
    std::vector<std::string> categoriesDisplayed;  // display strings
    std::optional<std::string> categorySelected;
    std::optional<int32_t> providerId;
    int64_t pid = 0;
    plist::Value traits;  // Traits::summary()

    plist::Value value() const;
    static Result<UsageReport> fromLine(std::string_view line);
};

namespace usage {
void append(const UsageReport& report);
// The reports in the order written (of the file's last kMaxUsageLogBytes).
std::vector<UsageReport> readReports();
void clear();
}  // namespace usage

}  // namespace kestros::maps

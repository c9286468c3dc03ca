#include "velorad/Domains/VLDServiceStatistics.h"

#include <algorithm>
#include <filesystem>
#include <mutex>

#include "kestros/af/AFDevice.h"
#include "kestros/af/AFLog.h"
#include "kestros/bundle/Bundle.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"
#include "kestros/time/Clock.h"
#include "velorad/Daemon/VLDPreferences.h"

using kestros::af::AFLog;
using kestros::af::AFLogContext;
namespace fs = std::filesystem;
namespace plist = kestros::plist;

namespace {

constexpr const char* kTotalCount = "Total Count";
constexpr const char* kResponseTime = "Response Time";

// Computed once per process (per device root, so that each test root gets its own).
std::optional<fs::path> statisticsDirectory() {
    static std::mutex mutex;
    static std::optional<fs::path> forRoot;
    static std::optional<fs::path> directory;
    std::lock_guard lock(mutex);
    const fs::path root = kestros::root::deviceRoot();
    if (forRoot == root) return directory;
    forRoot = root;
    directory = kestros::af::AFSharedResourcesDirectory() / "Library/Assistant/ServiceStatistics";
    std::error_code ec;
    if (!fs::is_directory(*directory, ec)) {
        if (auto made = kestros::root::createDirectories(*directory); !made) {
            AFLog(3, AFLogContext::Service, "Couldn't create stats dir {}", made.error().description());
            directory.reset();
        }
    }
    return directory;
}

}  // namespace

std::unique_ptr<VLDServiceStatistics> VLDServiceStatistics::initWithServiceIdentifier(const std::optional<std::string>& identifier) {
    if (!VLDPreferences::sharedPreferences().statisticsRecordingEnabled() || !identifier || identifier->empty()) return nullptr;
    // The identifier comes from a plug-in's declarations and names a file.
    if (!kestros::bundle::isPlainFileName(*identifier)) {
        AFLog(3, AFLogContext::Service, "Not recording statistics for service identifier {}", *identifier);
        return nullptr;
    }
    return std::make_unique<VLDServiceStatistics>(*identifier);
}

VLDServiceStatistics::~VLDServiceStatistics() { _save(); }

std::optional<std::string> VLDServiceStatistics::statisticsPathForIdentifier(const std::string& identifier) {
    auto directory = statisticsDirectory();
    if (!directory) return std::nullopt;
    return (*directory / (identifier + ".plist")).string();
}

void VLDServiceStatistics::markIncomingCommand(const std::optional<std::string>& commandClass) {
    if (!commandClass) {
        AFLog(3, AFLogContext::Service, "Trying to mark command start for nil command");
        return;
    }
    commandTimes_[*commandClass] = kestros::time::absoluteTime();
}

void VLDServiceStatistics::markResponseForCommand(const std::optional<std::string>& commandClass) {
    if (!commandClass) {
        AFLog(3, AFLogContext::Service, "Can't mark response for nil command for service {}", identifier_);
        return;
    }
    auto start = commandTimes_.find(*commandClass);
    if (start == commandTimes_.end()) {
        AFLog(3, AFLogContext::Service, "No start time for command {} for service {}", *commandClass, identifier_);
        return;
    }
    // An unreadable file keeps nothing of this response, so that it is never overwritten.
    if (!_loadIfNeeded()) return;
    auto& counters = (*statistics_)[*commandClass];
    int64_t count = 0;
    double average = 0.0;
    if (auto c = counters.find(kTotalCount); c != counters.end() && c->second.isNumber()) count = c->second.asInt64();
    if (auto a = counters.find(kResponseTime); a != counters.end() && a->second.isNumber()) average = a->second.asDouble();
    counters[kTotalCount] = plist::Value::integer(count + 1);
    const double elapsed = kestros::time::absoluteTime() - start->second;
    const double n = static_cast<double>(std::min<int64_t>(std::max<int64_t>(count, 0), 9));
    counters[kResponseTime] = plist::Value((n * average + elapsed) / (n + 1));
    _save();
}

std::optional<plist::Value> VLDServiceStatistics::statistics() const {
    if (!statistics_) return std::nullopt;
    plist::Dictionary out;
    for (const auto& [name, counters] : *statistics_) {
        plist::Dictionary inner;
        for (const auto& [key, value] : counters) inner.set(key, value);
        out.set(name, std::move(inner).freeze());
    }
    return std::move(out).freeze();
}

bool VLDServiceStatistics::_loadIfNeeded() {
    if (statistics_) return true;
    auto path = statisticsPathForIdentifier(identifier_);
    std::error_code ec;
    if (!path || !fs::exists(*path, ec)) {
        statistics_.emplace();
        return true;
    }
    auto read = plist::readFile(*path);
    if (!read || !read->isDictionary()) {
        AFLog(3, AFLogContext::Service, "Error reading stats plist for {} {}", identifier_,
              read ? std::string("not a dictionary") : read.error().description());
        return false;
    }
    statistics_.emplace();
    for (const auto& [name, counters] : read->entries()) {
        if (!counters.isDictionary()) continue;
        auto& inner = (*statistics_)[name];
        for (const auto& [key, value] : counters.entries()) inner[key] = value;
    }
    return true;
}

void VLDServiceStatistics::_save() {
    if (!statistics_) return;
    auto path = statisticsPathForIdentifier(identifier_);
    if (!path) return;
    auto value = statistics();
    auto data = plist::encodeBinary(*value);
    if (!data) {
        AFLog(3, AFLogContext::Service, "Error serializing plist data for service {} {}", identifier_, data.error().description());
        return;
    }
    if (auto written = kestros::root::writeFileAtomically(*path, std::string_view(reinterpret_cast<const char*>(data->data()), data->size()));
        !written)
        AFLog(3, AFLogContext::Service, "Error writing stats plist for service {} {}", identifier_, written.error().description());
}

#pragma once

// Metrics commands kept until they can be sent: their dictionary forms in the property-list file
// "offlineVCOMetrics.plist" of the assistant's library folder, oldest first, at most 16, each
// with a token that names it. Everything runs on the manager's own queue
// "com.quillon.assistant.offline-metrics"; answers come on a global queue. The file is the
// state: a file that does not read as a list of tokened entries is deleted and reads as empty.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestros/dispatch/Queue.h"
#include "kestros/plist/Value.h"

class VLDOfflineVCOMetricsManager : public std::enable_shared_from_this<VLDOfflineVCOMetricsManager> {
public:
    static constexpr size_t kMaxStoredMetrics = 16;
    static constexpr const char* kTokenKey = "__token__";
    static constexpr const char* kFileName = "offlineVCOMetrics.plist";

    // The stored dictionary (without its token) and its token; none when nothing is stored.
    using FetchBlock = std::function<void(std::optional<kestros::plist::Value>, std::optional<std::string>)>;

    struct Entry {
        std::string token;
        kestros::plist::Value metrics;  // a dictionary, without the token
    };

    VLDOfflineVCOMetricsManager();

    void saveOfflineMetricsPlist(const kestros::plist::Value& metrics);
    void fetchFirstOfflineMetricsPlistUsingBlock(FetchBlock block);
    void deleteOfflineMetricsPlistWithToken(const std::string& token);

    // The entries a stored file holds, oldest first; none when the file is not a list of
    // dictionaries that each carry a token (such a file is deleted, not repaired).
    static std::optional<std::vector<Entry>> _entriesFromData(std::string_view bytes);
    static std::filesystem::path _fileURL();

private:
    std::vector<Entry> load() const;
    void store(const std::vector<Entry>& entries) const;
    void deleteFile() const;

    kestros::dispatch::QueuePtr queue_;
};

#include "velorad/Daemon/VLDOfflineVCOMetricsManager.h"

#include "kestros/af/AFLog.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Files.h"
#include "velorad/Daemon/VLDUtilities.h"

using kestros::af::AFLog;
using kestros::af::AFLogContext;
using kestros::dispatch::Priority;
using kestros::dispatch::Queue;
namespace plist = kestros::plist;

VLDOfflineVCOMetricsManager::VLDOfflineVCOMetricsManager()
    : queue_(Queue::createSerial("com.quillon.assistant.offline-metrics", Queue::global(Priority::Utility))) {}

std::filesystem::path VLDOfflineVCOMetricsManager::_fileURL() { return VLDAssistantLibraryDirectoryURL() / kFileName; }

std::optional<std::vector<VLDOfflineVCOMetricsManager::Entry>> VLDOfflineVCOMetricsManager::_entriesFromData(
    std::string_view bytes) {
    auto value = plist::decode(bytes);
    if (!value || !value->isArray()) return std::nullopt;
    std::vector<Entry> out;
    for (size_t i = 0; i < value->size(); ++i) {
        auto stored = value->getDictionary(i);
        if (!stored) return std::nullopt;
        auto token = stored->getString(kTokenKey);
        if (!token) return std::nullopt;
        plist::Dictionary metrics(*stored);
        metrics.remove(kTokenKey);
        out.push_back({*token, std::move(metrics).freeze()});
    }
    return out;
}

void VLDOfflineVCOMetricsManager::deleteFile() const {
    std::error_code ec;
    std::filesystem::remove(_fileURL(), ec);
    if (ec)
        AFLog(3, AFLogContext::Daemon, "Error {} while deleting offline VCOMetrics plist", ec.message());
    else
        AFLog(6, AFLogContext::Daemon, "Deleted offline VCOMetrics plist");
}

std::vector<VLDOfflineVCOMetricsManager::Entry> VLDOfflineVCOMetricsManager::load() const {
    std::error_code ec;
    if (!std::filesystem::exists(_fileURL(), ec)) return {};
    auto bytes = kestros::root::readFile(_fileURL());
    if (!bytes || bytes->empty()) return {};
    if (!plist::decode(*bytes)) {
        AFLog(3, AFLogContext::Daemon, "Error {} while deserializing offline VCOMetrics from plist, deleting file",
              "not a property list");
        deleteFile();
        return {};
    }
    auto entries = _entriesFromData(*bytes);
    if (!entries) {
        deleteFile();
        return {};
    }
    AFLog(6, AFLogContext::Daemon, "Read offline VCOMetrics array from disk (count = {})", entries->size());
    return std::move(*entries);
}

void VLDOfflineVCOMetricsManager::store(const std::vector<Entry>& entries) const {
    plist::Array list;
    for (const auto& e : entries) {
        plist::Dictionary stored(e.metrics);
        stored.set(kTokenKey, plist::Value(e.token));
        list.append(std::move(stored).freeze());
    }
    // Written whole and atomically: a failed write keeps the previous file.
    if (auto st = plist::writeFile(_fileURL(), std::move(list).freeze(), plist::Format::Binary); !st) {
        AFLog(3, AFLogContext::Daemon, "Error {} writing offline VCOMetrics array ({}) to disk",
              st.error().description(), entries.size());
        return;
    }
    AFLog(6, AFLogContext::Daemon, "Wrote offline VCOMetrics array to disk (count = {})", entries.size());
}

void VLDOfflineVCOMetricsManager::saveOfflineMetricsPlist(const plist::Value& metrics) {
    AFLog(6, AFLogContext::Daemon, "{}", __func__);
    if (!metrics.isDictionary()) return;
    queue_->async([self = shared_from_this(), metrics] {
        auto entries = self->load();
        plist::Dictionary clean(metrics);
        clean.remove(kTokenKey);
        entries.push_back({VLDCreateUUIDString(), std::move(clean).freeze()});
        // The oldest go first: the newest say most about how the assistant runs now.
        if (entries.size() > kMaxStoredMetrics) entries.erase(entries.begin(), entries.end() - kMaxStoredMetrics);
        self->store(entries);
    });
}

void VLDOfflineVCOMetricsManager::fetchFirstOfflineMetricsPlistUsingBlock(FetchBlock block) {
    AFLog(6, AFLogContext::Daemon, "{}", __func__);
    if (!block) return;
    queue_->async([self = shared_from_this(), block = std::move(block)] {
        auto entries = self->load();
        std::optional<plist::Value> metrics;
        std::optional<std::string> token;
        if (!entries.empty()) {
            metrics = entries.front().metrics;
            token = entries.front().token;
        }
        Queue::global(Priority::Default)->async([block, metrics, token] { block(metrics, token); });
    });
}

void VLDOfflineVCOMetricsManager::deleteOfflineMetricsPlistWithToken(const std::string& token) {
    AFLog(6, AFLogContext::Daemon, "{}", __func__);
    if (token.empty()) return;
    queue_->async([self = shared_from_this(), token] {
        auto entries = self->load();
        const size_t before = entries.size();
        std::erase_if(entries, [&](const Entry& e) { return e.token == token; });
        if (entries.size() == before) return;
        if (entries.empty())
            self->deleteFile();
        else
            self->store(entries);
    });
}

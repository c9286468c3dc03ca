#include "trailmand/Server/TRKBestAppSuggestionClientProcess.h"

#include <strings.h>

#include <chrono>

#include "kestros/dispatch/Queue.h"
#include "kestros/metrics/Metrics.h"
#include "kestros/notify/DistributedCenter.h"
#include "trailmand/Common/TRKLog.h"
#include "trailmand/Server/LSDedoZeduzedeWasContinuedInfo.h"
#include "trailmand/Server/TRKTextHelpers.h"

namespace trailmand {

namespace {

namespace act = kestros::activity;
using kestros::plist::Value;

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Percent escapes decoded; none when an escape is malformed.
std::optional<std::string> percentDecoded(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out.push_back(s[i]);
            continue;
        }
        int hi = i + 1 < s.size() ? hexDigit(s[i + 1]) : -1;
        int lo = i + 2 < s.size() ? hexDigit(s[i + 2]) : -1;
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(char(hi * 16 + lo));
        i += 2;
    }
    return out;
}

std::string preference(TRKPivantaManager& manager, const char* key, const char* fallback) {
    auto v = manager.userDefaults().stringForKey(key);
    return v && !v->empty() ? *v : std::string(fallback);
}

Value entryFor(const TRKPivantaItemPtr& item) {
    std::vector<kestros::plist::Entry> d;
    d.emplace_back(act::kBestAppItemUUIDKey, Value(item->uuid().string()));
    d.emplace_back(act::kBestAppItemTypeKey, Value(int64_t(item->actionItemType())));
    d.emplace_back(act::kBestAppItemWhenKey, Value::date(item->when()));
    auto put = [&](const char* key, const std::optional<std::string>& v) {
        if (v) d.emplace_back(key, Value(*v));
    };
    put(act::kBestAppItemBundleIdentifierKey, item->bundleIdentifier());
    put(act::kBestAppItemActivityTypeKey, item->activityType());
    put(act::kBestAppItemDynamicIdentifierKey, item->dynamicIdentifier());
    put(act::kBestAppItemDeviceNameKey, item->deviceName());
    if (auto peer = item->peerDevice(); peer && !peer->uniqueID.empty()) put(act::kBestAppItemDeviceIdentifierKey, peer->uniqueID);
    put(act::kBestAppItemDeviceTypeKey, item->deviceType());
    if (item->options() && item->options()->isDictionary()) d.emplace_back(act::kBestAppItemOptionsKey, *item->options());
    return Value::dictionary(std::move(d));
}

}  // namespace

std::optional<std::string> TRKFirstQueryItemValue(const std::string& url, const std::string& name) {
    auto q = url.find('?');
    if (q == std::string::npos) return std::nullopt;
    std::string_view query(url);
    query = query.substr(q + 1);
    query = query.substr(0, query.find('#'));
    while (!query.empty()) {
        auto amp = query.find('&');
        std::string_view item = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        auto eq = item.find('=');
        if (eq == std::string_view::npos) continue;  // a name without a value
        auto itemName = percentDecoded(item.substr(0, eq));
        if (!itemName || *itemName != name) continue;
        if (auto value = percentDecoded(item.substr(eq + 1))) return value;
    }
    return std::nullopt;
}

struct TRKBestAppSuggestionClientProcess::Private {};

TRKBestAppSuggestionClientProcess::TRKBestAppSuggestionClientProcess(Private, const std::shared_ptr<TRKPivantaManager>& manager,
                                                                     const kestros::qpc::ObjectConnection::Ptr& connection)
    : manager_(manager),
      connection_(connection),
      auditToken_(connection ? TRKAuditToken(connection->auditToken()) : TRKAuditToken()) {}

std::shared_ptr<TRKBestAppSuggestionClientProcess> TRKBestAppSuggestionClientProcess::initWithManager(
    const std::shared_ptr<TRKPivantaManager>& manager, const kestros::qpc::ObjectConnection::Ptr& connection) {
    auto client = std::make_shared<TRKBestAppSuggestionClientProcess>(Private{}, manager, connection);
    if (connection) {
        std::weak_ptr<TRKPivantaManager> weakManager = manager;
        std::weak_ptr<kestros::qpc::ObjectConnection> weakConnection = connection;
        connection->setInvalidationHandler([weakManager, weakConnection] {
            auto m = weakManager.lock();
            auto c = weakConnection.lock();
            if (m && c) m->unregisterForBestAppChangeNotification(c);
        });
        connection->setExportedInterface(act::bestAppSuggestionManagerInterface());
    }
    return client;
}

void TRKConfigureBestAppSuggestionConnection(const std::shared_ptr<TRKPivantaManager>& manager,
                                             const kestros::qpc::ObjectConnection::Ptr& connection) {
    auto client = TRKBestAppSuggestionClientProcess::initWithManager(manager, connection);
    connection->setExportedObject<act::TRKBestAppSuggestionManagerProtocol>(client);
}

TRKPivantaItemPtr TRKBestAppSuggestionClientProcess::itemFor(const std::optional<std::string>& uuid) const {
    auto m = manager();
    if (!m || !uuid) return nullptr;
    return m->pivantaItemForUUID(kestros::UUID::parse(*uuid));
}

void TRKBestAppSuggestionClientProcess::doConnected() {}

void TRKBestAppSuggestionClientProcess::doStartBestAppSuggestion(double) {}

void TRKBestAppSuggestionClientProcess::doDetermineBestAppSuggestionWithCompletionHandler(
    act::BestAppSuggestionReply reply) {
    if (!reply) return;
    auto m = manager();
    auto best = m ? m->bestPivantaItem() : nullptr;
    if (!best) {
        reply(std::nullopt, 0, std::nullopt, std::nullopt, std::nullopt, 0.0, std::nullopt, std::nullopt, std::nullopt);
        return;
    }
    auto peer = best->peerDevice();
    std::optional<std::string> deviceIdentifier;
    if (peer && !peer->uniqueID.empty()) deviceIdentifier = peer->uniqueID;
    auto activityType = best->activityType();
    reply(best->uuid().string(), best->actionItemType(), best->bundleIdentifier(),
          activityType ? activityType : best->bundleIdentifier(), TRKPivantaManager::now(), 1.0, best->deviceName(),
          deviceIdentifier, best->deviceType());
}

void TRKBestAppSuggestionClientProcess::doDetermineBestAppSuggestions(
    int64_t, std::function<void(Value, std::optional<kestros::Error>)> reply) {
    if (!reply) return;
    auto m = manager();
    std::vector<Value> entries;
    if (m) {
        auto best = m->bestPivantaItem();
        if (best) entries.push_back(entryFor(best));
        for (const auto& item : m->pivantaItems())
            if (item && item != best) entries.push_back(entryFor(item));
    }
    reply(Value::array(std::move(entries)), std::nullopt);
}

void TRKBestAppSuggestionClientProcess::doRemoveBestAppSuggestion(std::optional<std::string> uuid,
                                                                  std::optional<Value>) {
    auto m = manager();
    auto item = itemFor(uuid);
    if (!m || !item) return;
    item->setSupressedUntil(TRKPivantaManager::now() + m->settings().pivantaItemSupressionInterval());
    m->updatePivantaItem(item);
}

void TRKBestAppSuggestionClientProcess::doRegisterForBestAppChangeNotification() {
    auto m = manager();
    auto c = connection();
    if (m && c) m->registerForBestAppChangeNotification(c);
}

void TRKBestAppSuggestionClientProcess::doUnregisterForBestAppChangeNotification() {
    auto m = manager();
    auto c = connection();
    if (m && c) m->unregisterForBestAppChangeNotification(c);
}

void TRKBestAppSuggestionClientProcess::doQueueFetchOfPayloadForBestAppSuggestion(
    std::optional<std::string> uuid, std::function<void(std::optional<kestros::Error>)> reply) {
    kestros::metrics::tracePoint(kTRKTraceBestAppPayloadFetch, 0, 0, 0, 0);
    auto item = itemFor(uuid);
    if (!item) {
        if (reply) reply(std::nullopt);
        return;
    }
    item->requestPayloadWithCompletionHandler([reply](std::optional<kestros::Error> error) {
        if (reply) reply(std::move(error));
    });
}

void TRKBestAppSuggestionClientProcess::doLaunchFollowUp(std::optional<std::string> uuid, uint32_t interactionType,
                                                         bool cancelled) {
    auto m = manager();
    auto item = itemFor(uuid);
    if (!m || !item) return;
    if (auto info = item->wasContinuedInfo()) {
        info->setInteractionType(int32_t(interactionType));
        info->setCancelled(cancelled);
        kestros::dispatch::Queue::main()->after(
            std::chrono::duration_cast<kestros::time::Duration>(
                std::chrono::duration<double>(kTRKLaunchFollowUpSubmitDelaySeconds)),
            [info] { info->submit(); });
    }
    if (cancelled || item->actionItemType() != TRKSuggestedActionTypeOpenURL) return;
    auto bundle = item->bundleIdentifier();
    std::string store = preference(*m, kTRKAppStoreBundleIdentifierKey, kTRKAppStoreBundleIdentifierDefault);
    if (!bundle || strcasecmp(bundle->c_str(), store.c_str()) != 0) return;
    postAppStoreNoticeFor(m, item);
}

void TRKBestAppSuggestionClientProcess::postAppStoreNoticeFor(const TRKPivantaManagerPtr& m,
                                                              const TRKPivantaItemPtr& item) const {
    auto url = item->webpageURL();
    if (!url) {
        if (auto advertised = m->advertiseableItemForUUID(item->uuid())) url = advertised->webpageURL();
    }
    kestros::notify::UserInfo info;
    if (url) {
        if (auto ids = TRKFirstQueryItemValue(*url, "ids"))
            info = Value::dictionary(
                {{preference(*m, kTRKAppStoreApplicationIdentifierKeyKey, kTRKAppStoreApplicationIdentifierKeyDefault),
                  Value(*ids)}});
    }
    kestros::notify::DistributedCenter::defaultCenter().post(
        preference(*m, kTRKAppStoreContinuationNotificationKey, kTRKAppStoreContinuationNotificationDefault), std::nullopt,
        std::move(info));
}

}  // namespace trailmand

#include "trailmand/Server/TRKAdministrativeService.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <set>

#include "kestros/activity/ApplicationRegistry.h"
#include "kestros/activity/DebugManager.h"
#include "kestros/dispatch/Queue.h"
#include "trailmand/Common/TRKLog.h"
#include "trailmand/Server/TRKDedoZeduzedeClientProcess.h"
#include "trailmand/Server/TRKDedoZeduzedeClientProcessesController.h"
#include "trailmand/Server/TRKPivantaManagerClientService.h"
#include "trailmand/Server/TRKTextHelpers.h"

namespace trailmand {

namespace act = kestros::activity;
using kestros::plist::Value;

namespace {

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

bool equalIgnoringCase(const std::optional<std::string>& a, const std::string& b) {
    return a && a->size() == b.size() && lower(*a) == lower(b);
}

bool beginsOrEndsWith(std::string_view text, std::string_view s) { return text.starts_with(s) || text.ends_with(s); }

std::optional<std::string> uuidText(const std::optional<kestros::UUID>& u) {
    if (!u) return std::nullopt;
    return u->string();
}

std::optional<Value> pingResultsValue(const std::shared_ptr<act::KRPingResults>& results) {
    if (!results) return std::nullopt;
    return results->dictionary();
}

}  // namespace

int64_t TRKIntegerValue(const Value& value) {
    if (value.isString()) return std::strtoll(value.stringValue().c_str(), nullptr, 10);
    if (!value.isNumber() && !value.isBool()) return 0;
    const auto kind = value.numberKind();
    if (kind != kestros::plist::NumberKind::Float && kind != kestros::plist::NumberKind::Double) return value.asInt64();
    // Out of range (or not a number) would be undefined as a conversion.
    const double d = value.asDouble();
    if (!(d == d)) return 0;
    if (d >= 9.2e18) return INT64_MAX;
    if (d <= -9.2e18) return INT64_MIN;
    return int64_t(d);
}

std::optional<std::string> TRKBundleIdentifierForInjectedActivity(const std::string& identifier) {
    auto& registry = act::KRApplicationRegistry::shared();
    auto installedBundle = [&](const std::string& bundle) -> std::optional<std::string> {
        auto app = registry.applicationForBundleIdentifier(bundle);
        if (app && app->installed) return app->bundleIdentifier;
        return std::nullopt;
    };
    if (auto app = registry.applicationForActivityType(identifier)) return app->bundleIdentifier;
    const auto colon = identifier.rfind(':');
    if (colon == std::string::npos) {
        if (auto app = registry.applicationForActivityType(":" + identifier)) return app->bundleIdentifier;
        return installedBundle(lower(identifier));
    }
    return installedBundle(lower(identifier.substr(colon + 1)));
}

ActivityManagerDebuggingManager::ActivityManagerDebuggingManager(TRKPivantaManagerPtr manager)
    : manager_(std::move(manager)) {}

std::shared_ptr<ActivityManagerDebuggingManager> ActivityManagerDebuggingManager::initWithManager(
    TRKPivantaManagerPtr manager, const std::string& serviceName) {
    auto self = std::make_shared<ActivityManagerDebuggingManager>(std::move(manager));
    self->listener_ = kestros::qpc::ObjectListener::forService(serviceName);
    if (self->listener_) {
        self->listener_->setDelegate(std::weak_ptr<kestros::qpc::ListenerDelegate>(self));
    } else {
        TRKLog(kTRKLogFailure, "*** Could not listen on {}: the name is served already.", serviceName);
    }
    self->pingIsActive_.store(false);
    return self;
}

ActivityManagerDebuggingManager::~ActivityManagerDebuggingManager() {
    if (listener_) listener_->invalidate();
}

void ActivityManagerDebuggingManager::resume() {
    accepting_.store(true);
    if (listener_ && !listenerResumed_.exchange(true)) listener_->resume();
}

void ActivityManagerDebuggingManager::suspend() {
    // The listener goes on; new connections are refused until the next resume.
    accepting_.store(false);
}

std::shared_ptr<PivantaBTLEItem> ActivityManagerDebuggingManager::fakeBTLEInjectedItem() const {
    std::lock_guard l(fakeLock_);
    return fakeBTLEInjectedItem_;
}

bool ActivityManagerDebuggingManager::shouldAcceptNewConnection(kestros::qpc::ObjectListener&,
                                                               const kestros::qpc::ObjectConnection::Ptr& connection) {
    if (!accepting_.load()) {
        connection->invalidate();
        return false;
    }
    auto entitled = connection->valueForEntitlement(kTRKAdministrativeEntitlement);
    bool allowed = entitled && entitled->type() == kestros::qpc::Type::Bool && entitled->boolValue();
    // The transport, never the peer, says which user the peer runs as.
    if (!allowed && kestros::qpc::qpc_connection_get_euid(connection->qpcConnection()) == 0) allowed = true;
    if (!allowed) {
        TRKLog(kTRKLogFailure,
               "*** Attempt to access adminstrative interface fror process pid={}, which doesn't have the {} entitlement.",
               long(connection->processIdentifier()), kTRKAdministrativeEntitlement);
        connection->invalidate();
        return false;
    }
    connection->setExportedInterface(TRKResumableActivitiesAdministrativeInterface());
    connection->setExportedObject<TRKResumableActivitiesAdministrativeProtocol>(shared_from_this());
    std::weak_ptr<ActivityManagerDebuggingManager> weak = weak_from_this();
    // A tool that goes away mid-ping must not leave this device pinging.
    connection->setInterruptionHandler([weak] {
        auto self = weak.lock();
        if (!self || !self->pingIsActive()) return;
        TRKLog(kTRKLogDetail, "--Stopping Pings from interrupted handler");
        self->stopAdvertisingPing();
    });
    connection->setInvalidationHandler([weak] {
        auto self = weak.lock();
        if (!self || !self->pingIsActive()) return;
        TRKLog(kTRKLogDetail, "--Stopping Pings from invalid connection");
        self->stopAdvertisingPing();
    });
    connection->resume();
    return true;
}

// ---- The search.

std::optional<kestros::UUID> ActivityManagerDebuggingManager::findMatchingItem(const std::optional<std::string>& search) const {
    if (!search || search->empty()) return std::nullopt;
    const std::string& s = *search;
    const bool dotted = s.find('.') != std::string::npos;
    // Items are told apart by object; the answer is the UUID of the only one.
    std::set<const void*> found;
    std::optional<kestros::UUID> answer;
    auto add = [&](const void* item, const kestros::UUID& uuid) {
        if (found.insert(item).second) answer = uuid;
    };

    if (equalIgnoringCase(s, "best")) {
        if (auto best = manager_->bestPivantaItem()) add(best.get(), best->uuid());
    }
    if (found.empty()) {
        auto remote = manager_->pivantaItems();
        if (dotted)
            for (const auto& item : remote)
                if (equalIgnoringCase(item->activityType(), s)) add(item.get(), item->uuid());
        // Blanks alone decode to nothing, which would match every item without an advertisement.
        auto bytes = TRKDataFromHexString(s);
        if (bytes && !bytes->empty())
            for (const auto& item : remote)
                if (auto btle = std::dynamic_pointer_cast<PivantaBTLEItem>(item);
                    btle && btle->advertisementPayload() == *bytes)
                    add(item.get(), item->uuid());
        if (dotted)
            for (const auto& item : remote)
                if (equalIgnoringCase(item->bundleIdentifier(), s)) add(item.get(), item->uuid());
    }
    if (found.empty()) {
        for (const auto& item : manager_->advertiseableItems()) {
            const std::string text = item->uuid().string();
            const auto title = item->title();
            if (beginsOrEndsWith(text, s) || (title && (*title == s || beginsOrEndsWith(*title, s))))
                add(item.get(), item->uuid());
            if (dotted && equalIgnoringCase(item->typeIdentifier(), s)) add(item.get(), item->uuid());
        }
    }
    if (found.empty()) {
        for (const auto& item : manager_->pivantaItems()) {
            if (beginsOrEndsWith(item->uuid().string(), s)) add(item.get(), item->uuid());
            if (equalIgnoringCase(item->bundleIdentifier(), s)) add(item.get(), item->uuid());
        }
    }
    if (found.size() != 1) return std::nullopt;
    return answer;
}

// ---- The interface.

void ActivityManagerDebuggingManager::doNOP(std::string text,
                                            std::function<void(std::string, std::optional<kestros::Error>)> reply) {
    if (reply) reply(std::move(text), std::nullopt);
}

void ActivityManagerDebuggingManager::doSetDebugOption(std::string option, Value value) {
    if (option == act::KRDebugEnableDebuggingKey) {
        if (auto st = manager_->userDefaults().setObject(value, option); !st.ok())
            TRKLog(kTRKLogFailure, "doSetDebugOption: {} could not be stored: {}", option, st.error().description());
    } else if (option == "LoggingLevel") {
        act::KRDebugManager::shared().setLoggingLevel(TRKIntegerValue(value));
    }
}

void ActivityManagerDebuggingManager::doFindMatchingTrailmarkForString(std::optional<std::string> search,
                                                                       UUIDReply reply) {
    auto found = findMatchingItem(search);
    if (reply) reply(uuidText(found));
}

void ActivityManagerDebuggingManager::doCopyAdvertisedUUID(UUIDReply reply) {
    auto item = manager_->currentAdvertisedItem();
    if (reply) reply(item ? std::optional<std::string>(item->uuid().string()) : std::nullopt);
}

void ActivityManagerDebuggingManager::doCopyAllUUIDsOfType(uint32_t type, UUIDsReply reply) {
    std::vector<std::string> uuids;
    for (const auto& item : manager_->advertiseableItems())
        if (type == 0 || item->type() == type) uuids.push_back(item->uuid().string());
    if (reply) reply(std::move(uuids));
}

void ActivityManagerDebuggingManager::doCopyEnabledUUIDs(UUIDsReply reply) {
    std::vector<std::string> uuids;
    for (const auto& u : manager_->activeAdvertiseableItemsUUIDs()) uuids.push_back(u.string());
    if (reply) reply(std::move(uuids));
}

void ActivityManagerDebuggingManager::doCopyDebuggingInfo(std::optional<Value>, std::function<void(Value)> reply) {
    if (reply) reply(manager_->debuggingInfo());
}

void ActivityManagerDebuggingManager::doCopyStatusString(std::optional<Value>, TextReply reply) {
    if (reply) reply(manager_->statusString());
}

void ActivityManagerDebuggingManager::doCopyDynamicUserActivitiesString(std::optional<Value>, TextReply reply) {
    if (reply) reply(manager_->dynamicUserActivitiesString());
}

void ActivityManagerDebuggingManager::doTerminateServer() {
    TRKLog(kTRKLogFailure, "Terminating at the request of the administrative interface.");
    if (terminate_) {
        terminate_();
        return;
    }
    manager_->terminate();
}

void ActivityManagerDebuggingManager::doGetCurrentAdvertisedItemUUID(UUIDReply reply) { doCopyAdvertisedUUID(std::move(reply)); }

void ActivityManagerDebuggingManager::doInjectBTLE(std::optional<std::string> uuid, uint32_t type,
                                                   std::optional<std::string> identifier, std::optional<std::string> title,
                                                   std::optional<Bytes> activityPayload, std::optional<Bytes>,
                                                   double payloadDelay) {
    // Tools on two connections may inject at once: each replacement is whole, so that at most
    // one fake item is ever in the store.
    std::lock_guard injecting(injectLock_);
    std::shared_ptr<PivantaBTLEItem> previous;
    {
        std::lock_guard l(fakeLock_);
        previous = std::move(fakeBTLEInjectedItem_);
        fakeBTLEInjectedItem_.reset();
    }
    if (previous) manager_->removePivantaItem(previous);

    std::optional<kestros::UUID> u = uuid ? kestros::UUID::parse(*uuid) : std::nullopt;
    if (uuid && !u) TRKLog(kTRKLogFailure, "doInjectBTLE: {} is not a UUID; nothing injected.", *uuid);
    if (!u || !identifier) return;

    auto item = std::make_shared<PivantaBTLEItem>(*u, type, std::nullopt);
    {
        std::lock_guard l(fakeLock_);
        fakeBTLEInjectedItem_ = item;
    }
    const double delay = std::isfinite(payloadDelay) && payloadDelay > 0 ? payloadDelay : 0;
    item->setBundleIdentifier(TRKBundleIdentifierForInjectedActivity(*identifier));
    item->setActivityType(*identifier);
    item->setPeerDevice(std::nullopt);
    item->setPayloadRequested(true);
    item->setPayloadAvailabilityDelay(delay);
    manager_->addPivantaItem(item);

    std::weak_ptr<TRKPivantaManager> weakManager = manager_;
    auto made = std::chrono::duration_cast<kestros::time::Duration>(std::chrono::duration<double>(delay));
    kestros::dispatch::Queue::main()->after(made, [item, weakManager, title = std::move(title),
                                                   payload = std::move(activityPayload)]() mutable {
        item->providePayload(std::move(title), std::move(payload));
        if (auto m = weakManager.lock()) m->updatePivantaItem(item);
    });
}

void ActivityManagerDebuggingManager::doWillSaveDelegate(std::string uuid,
                                                         std::function<void(std::optional<kestros::Error>)> reply) {
    auto u = kestros::UUID::parse(uuid);
    auto controller = TRKClientsControllerOf(manager_->trailmarkClientsController());
    auto client = u && controller ? controller->trailmarkClientForUUID(*u) : nullptr;
    // No owner: no reply, as the interface says.
    if (!client) return;
    // A save the app failed (or whose connection broke) is not answered as done.
    client->askSourceProcessToUpdateActivityWithUUID(*u, true, [reply](std::optional<kestros::Error> error) {
        if (reply) reply(std::move(error));
    });
}

void ActivityManagerDebuggingManager::doBroadcastPing(PingResultsReply reply) {
    manager_->broadcastPingWithCompletionHandler([reply](std::shared_ptr<act::KRPingResults> results) {
        if (reply) reply(pingResultsValue(results));
    });
}

void ActivityManagerDebuggingManager::startAdvertisingPingWithTimeInterval(double interval) {
    pingIsActive_.store(true);
    std::weak_ptr<TRKPivantaManager> weak = manager_;
    manager_->mainDispatchQ()->async([weak, interval] {
        if (auto m = weak.lock()) m->startAdvertisingPingWithTimeInterval(interval);
    });
}

void ActivityManagerDebuggingManager::stopAdvertisingPing() {
    pingIsActive_.store(false);
    std::weak_ptr<TRKPivantaManager> weak = manager_;
    manager_->mainDispatchQ()->async([weak] {
        if (auto m = weak.lock()) m->stopAdvertisingPing();
    });
}

void ActivityManagerDebuggingManager::getCurrentPeersAndClear(bool clear, PingResultsReply reply) {
    std::weak_ptr<TRKPivantaManager> weak = manager_;
    manager_->mainDispatchQ()->async([weak, clear, reply] {
        auto m = weak.lock();
        if (!m) return;
        auto results = m->fetchCurrentPeersAndClear(clear);
        if (reply) reply(pingResultsValue(results));
    });
}

}  // namespace trailmand

/*
 * Keeps the calls that clients add and the service providers registered to handle them, and passes
 * status changes and requests between the two. Adding or updating a call tells all clients, while
 * answering or ending one sends a request to the matching provider. Calls are guarded by
 * listMutex_; providers and queued dial requests by providerMutex_. Where both are held,
 * listMutex_ is taken first. Messages go out from copies once the locks are released. When a
 * client's connection is invalidated, its calls and providers go with it.
 */
#include "QRM/Modules/CallModule/AlternateCallList.h"

#include <algorithm>
#include <cerrno>
#include <cmath>

#include "QRM/Modules/CallModule/CallInfo.h"
#include "QRM/Modules/CallModule/CallNotificationsHandler.h"
#include "QRM/Source/Common/QRMLogModule.h"
#include "QRM/Source/Common/QRMSharedSlot.h"
#include "QRM/Source/PlatformSpecific/QRMPlatform.h"
#include "QRM/Modules/Registration/QRMRadioModule.h"
#include "QRM/Modules/Registration/RegistrationInterface.h"
#include "QRM/Source/Common/QRMRadioModuleInstance.h"
#include "Telvane/Source/TVNQpcServer/TVNQpcServer.h"
#include "Telvane/Source/Utilities/IsoMccCache.h"
#include "kestros/notify/Notify.h"

using kestros::qpc::qpc_connection_t;

namespace {

QRMSharedSlot<AlternateCallList>& holder() { return sharedSlot<AlternateCallList>(); }

// Made per use: a logger keeps the log server it was made with.
fku::StaticLogger altLog() { return makeStaticLogger(kQRMLogModuleAlt); }

// A call's flags carry its status in the low four bits and its type in high bits: 0x10000004 is a
// video call with status 4. Code that sets a status has to clear these four bits first and keep
// the rest.
constexpr uint32_t kStatusMask = 0xf;
constexpr uint32_t kVideoBit = 0x10000000;
constexpr uint32_t kAudioConferenceBit = 0x01000000;
constexpr int32_t kAlternateCallStatusEvent = 115;
constexpr int32_t kServiceRequestDialEvent = 116;
constexpr int32_t kServiceRequestAnswerEvent = 117;
// Used only between the functions here. sendToServiceProvider replaces it with a status event
// before anything is sent.
constexpr int32_t kServiceRequestDisconnectEvent = 118;

uint64_t statusOf(uint64_t flags) { return flags & kStatusMask; }

// The serving network's country when the call is added; none without a registration model.
void setCountryCodes(AlternateCallInfo& info) {
    uint32_t mcc = kMccMncUnknown;
    if (auto* radio = getRadioModule())
        if (auto reg = radio->getRegistrationModel()) mcc = reg->getMobileCountryCode();
    // With no radio module, no registration model or an unknown code, both country fields keep
    // their defaults.
    if (mcc == kMccMncUnknown) return;
    info.mobileCountryCode = static_cast<int32_t>(mcc);
    info.isoCountryCode = IsoMccCache::instance().lookup(static_cast<unsigned>(mcc));
}

uint32_t durationOf(const AlternateCallInfo& info) {
    // Adding a half before the cast, which truncates, rounds to the nearest second: 12.4 becomes
    // 12 and 12.5 becomes 13.
    return static_cast<uint32_t>(info.end - info.start + 0.5);
}

}  // namespace

AlternateCallList::~AlternateCallList() = default;

std::shared_ptr<AlternateCallList> AlternateCallList::instance() {
    return holder().getOrCreate([] { return std::make_shared<AlternateCallList>(); });
}

void AlternateCallList::setInstance(std::shared_ptr<AlternateCallList> list) { holder().set(std::move(list)); }

// Stores a call under a fresh identifier, announces it to all clients and holds an assertion for
// the connection that added it. The identifier is written to uuid before the insertion, so a
// caller must go by the return value and not by uuid.
bool AlternateCallList::add(const std::string& address, const std::string& name, const std::string& source,
                            uint64_t flags, double start, int32_t externalId, const qpc_connection_t& connection,
                            CallUuid& uuid) {
    Entry e;
    e.info.uuid = newCallUuid();
    e.info.number = address;
    e.info.name = name;
    // Start and end are equal at first, so the duration is 0 until update brings other times.
    e.info.start = e.info.end = start;
    e.info.flags = flags;
    e.info.externalId = externalId;
    setCountryCodes(e.info);
    e.source = source;
    e.owner = connection;
    uuid = e.info.uuid;
    bool inserted;
    {
        std::lock_guard lock(listMutex_);
        // emplace leaves an existing entry alone, and its second result tells whether the call
        // went in.
        inserted = calls_.emplace(uuid, e).second;
    }
    if (connection) {
        // The callback finds the shared list through a weak pointer, so a connection that lives on
        // does not keep the list alive, and a callback that comes after the list has gone does
        // nothing.
        std::weak_ptr<AlternateCallList> weak = instance();
        TVNQpcServer::addInvalidationCallback(connection, [weak](const qpc_connection_t& c) {
            if (auto self = weak.lock()) self->removeCallsOfClient(c);
        });
    }
    if (!inserted) {
        altLog().log(fku::level::kInfo, "Failed to create new call to: {}", IsInternalBuild() ? address : "<hidden>");
        return false;
    }
    notifyAllClients(kAlternateCallStatusEvent, uuid, e);
    altLog().log(fku::level::kInfo, "Created new call [{}]", uuidToString(uuid));
    // Taken once per added call. It is given back when update disconnects the call or when
    // removeCallsOfClient drops it, so a new way of removing calls must release it too.
    if (connection)
        if (auto server = TVNQpcServer::currentInstance())
            server->addClientAssertion("jetsam", connection, "alt-call-model");
    return true;
}

// Stores the status and times reported for a call and passes them on to all clients. Status 5
// means disconnected and also removes the call. An unknown call or a status that is not accepted
// returns false and changes nothing.
bool AlternateCallList::update(const CallUuid& uuid, int64_t status, double start, double end) {
    Entry copy;
    bool removed = false;
    {
        std::lock_guard lock(listMutex_);
        auto it = calls_.find(uuid);
        if (it == calls_.end()) {
            altLog().log(fku::level::kInfo, "Update failed for invalid call [{}]", uuidToString(uuid));
            return false;
        }
        // 7, the waiting status that the answer functions look for, is not accepted here, nor are
        // 2, 6 or anything above 7. This check must come before the flags are touched, as a larger
        // value would spill out of the four status bits.
        if (status != 0 && status != 1 && status != 3 && status != 4 && status != 5) return false;
        auto& info = it->second.info;
        // Only the low four bits change: 0x10000004 updated to status 1 becomes 0x10000001.
        info.flags = (info.flags & ~static_cast<uint64_t>(kStatusMask)) | static_cast<uint64_t>(status);
        info.start = start;
        info.end = end;
        // Copied before the erase below, which makes the iterator invalid. Clients are thus told
        // of the final status of a call that is no longer in the list.
        copy = it->second;
        if (status == 5) {
            altLog().log(fku::level::kInfo, "Disconnected call [{}]", uuidToString(uuid));
            calls_.erase(it);
            removed = true;
        } else {
            altLog().log(fku::level::kInfo, "Updating call [{}] to {}", uuidToString(uuid), status);
        }
    }
    // A call added without a connection has no owner, and add took no assertion for it.
    if (removed && copy.owner)
        if (auto server = TVNQpcServer::currentInstance()) server->removeClientAssertion("jetsam", copy.owner);
    notifyAllClients(kAlternateCallStatusEvent, uuid, copy);
    return true;
}

// Takes the entry by value, so what is masked off here is missing from the message but stays in
// the list.
void AlternateCallList::notifyAllClients(int32_t event, const CallUuid& uuid, Entry entry) {
    // Clears bits 8 to 15 for clients: 0x10000a04 goes out as 0x10000004. Messages to a provider
    // keep them.
    entry.info.flags &= ~static_cast<uint64_t>(0xff00);
    CallNotificationsHandler::create()->sendAlternateCallUpdate(nullptr, event, entry.info, entry.source, uuid,
                                                                durationOf(entry.info));
}

// Returns the first provider that overlaps the given pair. The caller must hold providerMutex_ and
// use the pointer only while holding it, since it points into providers_.
const AlternateCallList::Provider* AlternateCallList::findProvider(uint32_t callType, uint32_t provider) const {
    // Neither before nor after the probe in the set's order: the pairs overlap.
    for (const auto& p : providers_) {
        // A provider is passed over only if both of its numbers are smaller or both are larger.
        // With (4, 1) registered, a probe for (16, 2) finds nothing, but (4, 2) and (16, 1) both
        // match because one number is equal.
        bool before = p.callType < callType && p.provider < provider;
        bool after = callType < p.callType && provider < p.provider;
        if (!before && !after) return &p;
    }
    return nullptr;
}

// Picks the provider by the call's type bits and sends it the request. The caller must not hold
// providerMutex_, which is taken here.
void AlternateCallList::sendToServiceProvider(int32_t event, const CallUuid& uuid, Entry entry) {
    uint64_t flags = entry.info.flags;
    qpc_connection_t owner;
    {
        std::lock_guard lock(providerMutex_);
        const Provider* p = nullptr;
        // Video is looked at first, so a call with both bits set goes to the video provider or to
        // none. markEndedLocked makes the same choice, and the two have to stay in step.
        if (flags & kVideoBit) p = findProvider(4, 1);
        else if (flags & kAudioConferenceBit) p = findProvider(16, 2);
        // The connection is copied out because the provider may be unregistered as soon as the
        // lock is released.
        if (p) owner = p->owner;
    }
    // A provider that was registered without a connection ends up here too, as there is nobody to
    // send to.
    if (!owner) {
        altLog().log(fku::level::kInfo, "No service provider for call [{}]", uuidToString(uuid));
        return;
    }
    if (event == kServiceRequestDisconnectEvent) {
        // A request to disconnect reaches the provider as a status event with status 5. Only the
        // copy is changed, so the list keeps its own status.
        entry.info.flags = (entry.info.flags & ~static_cast<uint64_t>(kStatusMask)) | 5;
        event = kAlternateCallStatusEvent;
    }
    CallNotificationsHandler::create()->sendAlternateCallUpdate(owner, event, entry.info, entry.source, uuid,
                                                                durationOf(entry.info));
}

// Asks the provider to answer. The stored status is left as it is and changes only when update
// reports it. The result says whether the call exists, not whether a provider was found: 0 is
// returned in both cases.
int AlternateCallList::answer(const CallUuid& uuid, const std::string& source) {
    Entry copy;
    {
        std::lock_guard lock(listMutex_);
        auto it = calls_.find(uuid);
        if (it == calls_.end()) {
            altLog().log(fku::level::kInfo, "Failed to answer invalid call [{}]", uuidToString(uuid));
            return ENOENT;
        }
        // An empty source means no change, so the one given when the call was added stays.
        if (!source.empty()) it->second.source = source;
        copy = it->second;
    }
    altLog().log(fku::level::kInfo, "Requesting to answer call [{}]", uuidToString(uuid));
    sendToServiceProvider(kServiceRequestAnswerEvent, uuid, copy);
    return 0;
}

// Asks the provider to end the call but leaves the entry in the list, unmarked. It goes when
// update reports status 5 or when its owner's connection is invalidated.
int AlternateCallList::end(const CallUuid& uuid) {
    Entry copy;
    {
        std::lock_guard lock(listMutex_);
        auto it = calls_.find(uuid);
        if (it == calls_.end()) {
            altLog().log(fku::level::kInfo, "Failed to end invalid call [{}]", uuidToString(uuid));
            return ENOENT;
        }
        copy = it->second;
    }
    altLog().log(fku::level::kInfo, "Requesting to end call [{}]", uuidToString(uuid));
    sendToServiceProvider(kServiceRequestDisconnectEvent, uuid, copy);
    return 0;
}

// Sends an end request for every call in the list and returns ENOENT if there was none. The
// entries stay until they are reported as disconnected.
int AlternateCallList::endAllCalls() {
    std::vector<std::pair<CallUuid, Entry>> all;
    {
        std::lock_guard lock(listMutex_);
        for (auto& [u, e] : calls_) {
            // The requests are gathered first and sent after the lock is released. The copy keeps
            // the old status, which does not matter, as sendToServiceProvider puts 5 into the
            // message.
            all.emplace_back(u, e);
            markEndedLocked(e);
        }
    }
    for (auto& [u, e] : all) sendToServiceProvider(kServiceRequestDisconnectEvent, u, e);
    altLog().log(fku::level::kInfo, "Ended total of {} calls", all.size());
    return all.empty() ? ENOENT : 0;
}

// Sets status 5 in the list, but only if a provider exists that can be asked to end the call;
// otherwise the status stays. The caller holds listMutex_, and providerMutex_ is taken inside it,
// so nothing may take them the other way round.
void AlternateCallList::markEndedLocked(Entry& entry) {
    uint64_t flags = entry.info.flags;
    bool provider;
    {
        std::lock_guard lock(providerMutex_);
        // For a call with both type bits, 0x11000000, only the video provider counts: with just
        // (16, 2) registered it is not marked.
        provider = ((flags & kVideoBit) && findProvider(4, 1)) ||
                   (!(flags & kVideoBit) && (flags & kAudioConferenceBit) && findProvider(16, 2));
    }
    if (provider) entry.info.flags = (flags & ~static_cast<uint64_t>(kStatusMask)) | 5u;
}

// Answers every waiting call and ends the calls in status 0, 1, 3 or 4. With calls in status 7, 1
// and 5, the first is answered, the second ended and the third left alone, so a call already
// marked as ended gets no second request.
int AlternateCallList::answerWaitingEndingActive(const std::string& source) {
    // Calls answered and calls ended, each with its entry as it was handed over.
    std::vector<std::pair<CallUuid, Entry>> answer, end;
    bool any;
    {
        std::lock_guard lock(listMutex_);
        any = !calls_.empty();
        for (auto& [u, e] : calls_) {
            auto status = statusOf(e.info.flags);
            if (status == 7) {
                altLog().log(fku::level::kInfo, "Requesting to answer waiting call [{}] (ending active)", uuidToString(u));
                if (!source.empty()) e.source = source;
                answer.emplace_back(u, e);
            } else if (status == 0 || status == 1 || status == 3 || status == 4) {
                altLog().log(fku::level::kInfo, "Ending active call [{}]", uuidToString(u));
                end.emplace_back(u, e);
                markEndedLocked(e);
            }
        }
    }
    // Answer requests go out before end requests; answerWaitingEndingHeld sends them the other way
    // round.
    for (auto& [u, e] : answer) sendToServiceProvider(kServiceRequestAnswerEvent, u, e);
    for (auto& [u, e] : end) sendToServiceProvider(kServiceRequestDisconnectEvent, u, e);
    // Success means that the list held some call, even if none was waiting or active.
    return any ? 0 : ENOENT;
}

// Ends only the calls in status 1 and answers those in status 7. Statuses 0, 3 and 4 are left
// alone, unlike in answerWaitingEndingActive, and the answered calls keep their source.
int AlternateCallList::answerWaitingEndingHeld() {
    std::vector<std::pair<CallUuid, Entry>> answer, end;
    bool any;
    {
        std::lock_guard lock(listMutex_);
        any = !calls_.empty();
        for (auto& [u, e] : calls_) {
            auto status = statusOf(e.info.flags);
            if (status == 1) {
                altLog().log(fku::level::kInfo, "Ending held call [{}]", uuidToString(u));
                end.emplace_back(u, e);
                markEndedLocked(e);
            } else if (status == 7) {
                altLog().log(fku::level::kInfo, "Requesting to answer waiting call [{}] (ending held)", uuidToString(u));
                answer.emplace_back(u, e);
            }
        }
    }
    for (auto& [u, e] : end) sendToServiceProvider(kServiceRequestDisconnectEvent, u, e);
    for (auto& [u, e] : answer) sendToServiceProvider(kServiceRequestAnswerEvent, u, e);
    return any ? 0 : ENOENT;
}

// Changes the status in the list itself and tells all clients; no provider is asked.
int AlternateCallList::moveWaitingToRinging() {
    std::vector<std::pair<CallUuid, Entry>> changed;
    bool any;
    {
        std::lock_guard lock(listMutex_);
        any = !calls_.empty();
        for (auto& [u, e] : calls_)
            if ((e.info.flags & kStatusMask) == static_cast<uint64_t>(CallStatus::kWaiting)) {
                altLog().log(fku::level::kInfo, "Moving waiting to ringing for call [{}]", uuidToString(u));
                e.info.flags = (e.info.flags & ~static_cast<uint64_t>(kStatusMask)) | 4;
                // Copied after the change, so that the clients get the new status.
                changed.emplace_back(u, e);
            }
    }
    for (auto& [u, e] : changed) notifyAllClients(kAlternateCallStatusEvent, u, e);
    return any ? 0 : ENOENT;
}

// Keeps a mark in the list only: neither clients nor a provider hear of it, and the status bits
// are not touched.
int AlternateCallList::setAnswered(const CallUuid& uuid, bool answered) {
    std::lock_guard lock(listMutex_);
    auto it = calls_.find(uuid);
    if (it == calls_.end()) {
        altLog().log(fku::level::kInfo, "Failed to set answered on invalid call [{}]", uuidToString(uuid));
        return ENOENT;
    }
    it->second.answered = answered;
    altLog().log(fku::level::kInfo, "Setting answered on call [{}] to [{}]", uuidToString(uuid), answered ? 1 : 0);
    return 0;
}

// The return value says whether the call is known, and answered carries the mark. For an unknown
// call answered is set to false, so it never keeps an old value.
bool AlternateCallList::isAnswered(const CallUuid& uuid, bool& answered) {
    std::lock_guard lock(listMutex_);
    auto it = calls_.find(uuid);
    answered = it != calls_.end() && it->second.answered;
    if (it != calls_.end())
        altLog().log(fku::level::kInfo, "Getting answered on call [{}]. Value is [{}]", uuidToString(uuid), answered ? 1 : 0);
    return it != calls_.end();
}

// Adds a provider and writes its identifier to uuid on success only. Dial requests that are
// already queued are not sent from here; that takes a call to servicePendingDialRequests.
int AlternateCallList::registerServiceProvider(uint32_t callTypes, uint32_t provider, const qpc_connection_t& connection,
                                               CallUuid& uuid) {
    if (callTypes == 0 || provider == 0) return EINVAL;
    {
        std::lock_guard lock(providerMutex_);
        // Any overlap counts, not just an equal pair: once (4, 1) is registered, (4, 2) is refused
        // as well. Checking and adding under one lock keeps two overlapping registrations from
        // both getting through.
        if (findProvider(callTypes, provider)) {
            altLog().log(fku::level::kInfo, "Failed to register service provider - reason: {}", EEXIST);
            return EEXIST;
        }
        uuid = newCallUuid();
        providers_.push_back(Provider{uuid, callTypes, provider, connection});
    }
    if (connection) {
        std::weak_ptr<AlternateCallList> weak = instance();
        // The captured pair serves only the log line. Removal goes by connection and takes all
        // providers of that client.
        TVNQpcServer::addInvalidationCallback(connection, [weak, callTypes, provider](const qpc_connection_t& c) {
            altLog().log(fku::level::kInfo, "Unregistering service provider [{}, {}]", callTypes, provider);
            if (auto self = weak.lock()) self->removeProvidersOfClient(c);
        });
    }
    altLog().log(fku::level::kInfo, "Registered service provider [{}, {}]", callTypes, provider);
    return 0;
}

int AlternateCallList::unregisterServiceProvider(const CallUuid& uuid) {
    std::lock_guard lock(providerMutex_);
    auto it = std::find_if(providers_.begin(), providers_.end(), [&](const Provider& p) { return p.uuid == uuid; });
    if (it == providers_.end()) {
        altLog().log(fku::level::kInfo, "Failed to unregister service provider - reason: {}]", ENOENT);
        return ENOENT;
    }
    altLog().log(fku::level::kInfo, "Unregistered service provider [{}, {}]", it->callType, it->provider);
    // Must come before the erase, since it reads the pair through the iterator.
    dropPendingDialRequestsLocked(it->callType, it->provider);
    providers_.erase(it);
    return 0;
}

// Compares the pair exactly, unlike findProvider: dropping a provider for (4, 2) leaves a queued
// request for (4, 1) in place. The caller holds providerMutex_.
void AlternateCallList::dropPendingDialRequestsLocked(uint32_t callType, uint32_t provider) {
    pending_.remove_if([&](const Pending& p) { return p.callType == callType && p.provider == provider; });
}

void AlternateCallList::removeProvidersOfClient(const qpc_connection_t& connection) {
    std::lock_guard lock(providerMutex_);
    for (auto it = providers_.begin(); it != providers_.end();) {
        if (it->owner == connection) {
            dropPendingDialRequestsLocked(it->callType, it->provider);
            it = providers_.erase(it);
        } else {
            ++it;
        }
    }
}

// Runs when a client's connection is invalidated. The calls are taken out under the lock and
// announced afterwards from copies, so a client that reacts by asking for the list no longer finds
// them.
void AlternateCallList::removeCallsOfClient(const qpc_connection_t& connection) {
    std::vector<std::pair<CallUuid, Entry>> removed;
    {
        std::lock_guard lock(listMutex_);
        for (auto it = calls_.begin(); it != calls_.end();) {
            if (it->second.owner == connection) {
                removed.emplace_back(it->first, it->second);
                it = calls_.erase(it);
            } else {
                ++it;
            }
        }
    }
    altLog().log(fku::level::kInfo, "Connection invalidated, call found: {}", removed.empty() ? "false" : "true");
    // Other clients would otherwise keep calls that no longer exist: each leaves as disconnected.
    for (auto& [uuid, entry] : removed) {
        entry.info.flags = (entry.info.flags & ~static_cast<uint64_t>(kStatusMask)) | 5u;
        // One release for each removed call, matching the one assertion that add took for it.
        if (auto server = TVNQpcServer::currentInstance()) server->removeClientAssertion("jetsam", connection);
        notifyAllClients(kAlternateCallStatusEvent, uuid, entry);
    }
}

// Hands the request to a registered provider, or queues it and posts a notification to launch one.
// A return of 0 means that the request was sent or queued, not that a call exists. A zero type or
// provider gives EINVAL.
int AlternateCallList::dial(const std::string& destination, const std::string& source, uint32_t callTypes,
                            uint32_t provider, DialCompletion completion) {
    if (callTypes == 0 || provider == 0) return EINVAL;
    bool found;
    {
        std::lock_guard lock(providerMutex_);
        found = findProvider(callTypes, provider) != nullptr;
    }
    if (found) {
        // The provider learns of the request through the requesting client's reply.
        CallNotificationsHandler::create()->sendCallServiceDialRequest(destination, source, callTypes, provider,
                                                                       completion);
        altLog().log(fku::level::kInfo, "Requested dial request for destination: {}",
                     IsInternalBuild() ? destination : "<hidden>");
        return 0;
    }
    // Only the exact pairs (4, 1) and (16, 2) have a launch notification. For any other pair
    // without a provider nothing is queued and ENOENT is returned.
    const char* launch = nullptr;
    if (callTypes == 4 && provider == 1) launch = kVideoLaunchNotification;
    else if (callTypes == 16 && provider == 2) launch = kAudioLaunchNotification;
    if (!launch) {
        altLog().log(fku::level::kInfo, "No service provider for [{}, {}]", callTypes, provider);
        return ENOENT;
    }
    {
        std::lock_guard lock(providerMutex_);
        // Queued before the notification is posted, so that a provider which starts at once
        // already finds the request waiting.
        pending_.push_back(Pending{destination, source, callTypes, provider, std::move(completion)});
        altLog().log(fku::level::kInfo, "Adding pending call for service provider [{}, {}]", callTypes, provider);
    }
    kestros::notify::notify_post(launch);
    altLog().log(fku::level::kInfo, "Posting notification: {}, and processing any pending dial requests", launch);
    // Catches a provider that registered between the first lookup and the queueing; otherwise the
    // request would wait for the next call.
    servicePendingDialRequests();
    return 0;
}

// Takes out the queued requests that now have a provider and dials them again. The others stay in
// their order.
void AlternateCallList::servicePendingDialRequests() {
    std::list<Pending> ready;
    {
        std::lock_guard lock(providerMutex_);
        for (auto it = pending_.begin(); it != pending_.end();) {
            if (findProvider(it->callType, it->provider)) {
                altLog().log(fku::level::kInfo, "Found service provider [{}, {}], for pending dial request", it->callType,
                             it->provider);
                // The iterator steps on before its node is moved. Otherwise it would go along into
                // ready, and the loop would leave pending_.
                ready.splice(ready.end(), pending_, it++);
            } else {
                altLog().log(fku::level::kInfo, "Found no service provider: [{}, {}] for pending dial request",
                             it->callType, it->provider);
                ++it;
            }
        }
    }
    // Done after the lock is released, because dial takes providerMutex_ itself. If the provider
    // has gone in the meantime, dial queues the request again.
    for (auto& p : ready) dial(p.destination, p.source, p.callType, p.provider, std::move(p.completion));
}

size_t AlternateCallList::pendingDialRequestCount() {
    std::lock_guard lock(providerMutex_);
    return pending_.size();
}

// Walks the calls one per step, with the position kept in the cookie above its low 16 bits. A
// cookie of 0 gives the first call and becomes 0x10000, which gives the second. Past the end it
// returns false and leaves both arguments alone.
bool AlternateCallList::getCallInfo(int64_t& cookie, AlternateCallInfo& info) {
    std::lock_guard lock(listMutex_);
    // Shifting as unsigned turns a negative cookie into a very large index, which the size check
    // then refuses.
    auto index = static_cast<size_t>(static_cast<uint64_t>(cookie) >> 16);
    if (index >= calls_.size()) return false;
    auto it = std::next(calls_.begin(), static_cast<std::ptrdiff_t>(index));
    info = it->second.info;
    cookie = static_cast<int64_t>((index + 1) << 16);
    return true;
}

// Copies all entries under one lock, so the result shows the list at a single moment, which
// stepping with getCallInfo cannot promise.
std::vector<AlternateCallInfo> AlternateCallList::copyCallInfos() {
    std::lock_guard lock(listMutex_);
    std::vector<AlternateCallInfo> out;
    for (const auto& [u, e] : calls_) out.push_back(e.info);
    return out;
}

size_t AlternateCallList::callCount() {
    std::lock_guard lock(listMutex_);
    return calls_.size();
}

// Looks at the type bit and not at the status, so a video call marked as ended still counts until
// it is removed.
bool AlternateCallList::hasVideoCall() {
    std::lock_guard lock(listMutex_);
    return std::any_of(calls_.begin(), calls_.end(), [](const auto& kv) { return kv.second.info.flags & kVideoBit; });
}

// False both for an unknown call and for one that another connection added; the two cannot be told
// apart here.
bool AlternateCallList::isCallOwnedBy(const CallUuid& uuid, const qpc_connection_t& connection) {
    std::lock_guard lock(listMutex_);
    auto it = calls_.find(uuid);
    return it != calls_.end() && it->second.owner == connection;
}

bool AlternateCallList::isProviderOwnedBy(const CallUuid& uuid, const qpc_connection_t& connection) {
    std::lock_guard lock(providerMutex_);
    return std::any_of(providers_.begin(), providers_.end(),
                       [&](const Provider& p) { return p.uuid == uuid && p.owner == connection; });
}

void AlternateCallList::dumpState() {
    std::lock_guard lock(listMutex_);
    altLog().logf(fku::level::kInfo, "Current call count=%lu", static_cast<unsigned long>(calls_.size()));
    for (const auto& [u, e] : calls_)
        altLog().logf(fku::level::kInfo, "call [%s]: flags= 0x%x", uuidToString(u).c_str(),
                      static_cast<unsigned>(e.info.flags));
    // Taken while listMutex_ is still held, in the same order as in markEndedLocked. It guards the
    // pending requests below as well as the providers.
    std::lock_guard providers(providerMutex_);
    altLog().logf(fku::level::kInfo, "Total providers: [%lu]", static_cast<unsigned long>(providers_.size()));
    for (const auto& p : providers_)
        altLog().logf(fku::level::kInfo, "Provider [%s]: callType=%u, provider=%u", uuidToString(p.uuid).c_str(),
                      p.callType, p.provider);
    for (const auto& p : pending_)
        altLog().logf(fku::level::kInfo, "Pending call request: callType=%u, provider=%u", p.callType, p.provider);
}

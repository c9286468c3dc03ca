#include "kestros/telephony/CallSource.h"

#include <errno.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>

#include "kestros/base/UUID.h"
#include "kestros/log/Log.h"
#include "kestros/qpc/Convert.h"
#include "kestros/telephony/TelephonyCenter.h"
#include "kestros/time/Clock.h"

using namespace kestros::qpc;
using kestros::plist::Value;

namespace {

// Never destroyed: calls are placed and read on queue threads, which may still run while the
// process exits.
std::mutex& gSourceMutex = *new std::mutex;
std::shared_ptr<FNKCallSource>& gSource = *new std::shared_ptr<FNKCallSource>;

std::string newUuidText() {
    std::string s = kestros::UUID::random().string();
    std::string out;
    for (char c : s)
        if (c != '-') out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    return out;
}

int64_t nowSeconds() {
    return kestros::time::wallNanoseconds() / 1000000000;
}

}  // namespace

void FNKSetCallSource(std::shared_ptr<FNKCallSource> source) {
    std::lock_guard lock(gSourceMutex);
    gSource = std::move(source);
}

std::shared_ptr<FNKCallSource> FNKCurrentCallSource() {
    std::lock_guard lock(gSourceMutex);
    if (!gSource) gSource = FNKTelvaneCallSource::create(program_invocation_short_name);
    return gSource;
}

// ---- scripted -----------------------------------------------------------------------------------

void FNKCallSource::disconnectActiveAndResumeHeld() {
    auto calls = copyCurrentCalls(false);
    for (const auto& c : calls)
        if (c->fields().status == kFNKCallStatusActive) disconnect(c);
    for (const auto& c : calls)
        if (c->fields().status == kFNKCallStatusHeld) {
            resume(c);
            break;
        }
}

void FNKCallSource::answerEndingActive(const FNKCallRef& call, const std::string& audioSource) {
    for (const auto& c : copyCurrentCalls(false))
        if (c->fields().status == kFNKCallStatusActive) disconnect(c);
    answer(call, audioSource);
}

void FNKCallSource::answerEndingHeld(const FNKCallRef& call, const std::string& audioSource) {
    for (const auto& c : copyCurrentCalls(false))
        if (c->fields().status == kFNKCallStatusHeld) disconnect(c);
    answer(call, audioSource);
}

void FNKScriptedCallSource::change(const FNKCallRef& call, const std::function<void(FNKCallFields&)>& edit,
                                   const std::string& action, const std::string& argument) {
    if (!call) return;
    bool statusChanged = false;
    {
        std::lock_guard lock(m_);
        if (!action.empty()) actions_.push_back({action, call->uuid(), argument});
        FNKCallFields f = call->fields();
        int before = f.status;
        if (edit) edit(f);
        statusChanged = f.status != before;
        call->update(f);
        if (f.status == kFNKCallStatusDisconnected) std::erase(calls_, call);
    }
    if (statusChanged) {
        auto f = call->fields();
        Value info = kestros::plist::Dictionary().set(kFNKCallSource, f.audioSource).freeze();
        FNKTelephonyCenterPost(kFNKCallStatusChangeNotification, call, info);
    }
}

FNKCallRef FNKScriptedCallSource::incomingCall(const std::string& number, const std::string& name) {
    FNKCallFields f;
    f.uuid = newUuidText();
    f.status = kFNKCallStatusIncoming;
    f.number = number;
    f.name = name;
    f.startTime = nowSeconds();
    auto call = std::make_shared<FNKCall>(f);
    {
        std::lock_guard lock(m_);
        calls_.push_back(call);
    }
    FNKTelephonyCenterPost(kFNKCallStatusChangeNotification, call);
    return call;
}

void FNKScriptedCallSource::remoteAnswer(const FNKCallRef& call) {
    change(call, [](FNKCallFields& f) { if (f.status == kFNKCallStatusSending) f.status = kFNKCallStatusActive; }, "");
}

void FNKScriptedCallSource::remoteHangUp(const FNKCallRef& call, const std::string& cause) {
    change(call, [&](FNKCallFields& f) {
        f.status = kFNKCallStatusDisconnected;
        f.disconnectCause = cause;
    }, "");
}

void FNKScriptedCallSource::setStatus(const FNKCallRef& call, int status) {
    change(call, [status](FNKCallFields& f) { f.status = status; }, "");
}

void FNKScriptedCallSource::setHardPauseDigits(std::optional<std::string> digits, bool readyToSend) {
    {
        std::lock_guard lock(m_);
        hardPauseDigits_ = std::move(digits);
        readyToSend_ = readyToSend;
    }
    FNKTelephonyCenterPost(kFNKDTMFDigitsChangedNotification);
}

void FNKScriptedCallSource::setMediaStatusActive(bool active) {
    {
        std::lock_guard lock(m_);
        mediaActive_ = active;
    }
    FNKTelephonyCenterPost(active ? kFNKCallMediaStatusActiveNotification : kFNKCallMediaStatusInactiveNotification);
}

void FNKScriptedCallSource::setCallManagementState(Value state) {
    FNKTelephonyCenterPost(kFNKCallManagementStateChangeNotification, nullptr, std::move(state));
}

void FNKScriptedCallSource::setCallRelavoPossible(bool possible) {
    {
        std::lock_guard lock(m_);
        if (relavoPossible_ == possible) return;
        relavoPossible_ = possible;
    }
    FNKTelephonyCenterPost(kFNKPullCallIsPossibleChangeNotification, nullptr,
                           kestros::plist::Dictionary().set(kFNKPullCallIsPossible, possible).freeze());
}

bool FNKScriptedCallSource::isCallRelavoPossible() {
    std::lock_guard lock(m_);
    return relavoPossible_;
}

std::vector<FNKScriptedCallSource::Action> FNKScriptedCallSource::actions() const {
    std::lock_guard lock(m_);
    return actions_;
}

std::vector<FNKCallRef> FNKScriptedCallSource::copyCurrentCalls(bool) {
    std::lock_guard lock(m_);
    return calls_;
}

FNKCallRef FNKScriptedCallSource::dial(const std::string& number, const FNKDialOptions& options) {
    FNKCallRef call;
    {
        std::lock_guard lock(m_);
        actions_.push_back({"dial", "", number});
        if (failNextDial_) {
            failNextDial_ = false;
            return nullptr;
        }
        FNKCallFields f;
        f.uuid = newUuidText();
        f.status = kFNKCallStatusSending;
        f.number = number;
        f.outgoing = true;
        f.emergency = options.emergency;
        f.voicemail = options.voicemail;
        f.audioSource = options.audioSource;
        f.startTime = nowSeconds();
        call = std::make_shared<FNKCall>(f);
        calls_.push_back(call);
    }
    FNKTelephonyCenterPost(kFNKCallStatusChangeNotification, call,
                           kestros::plist::Dictionary().set(kFNKCallSource, options.audioSource).freeze());
    return call;
}

void FNKScriptedCallSource::answer(const FNKCallRef& call, const std::string& audioSource) {
    change(call, [&](FNKCallFields& f) {
        if (f.status != kFNKCallStatusIncoming) return;
        f.status = kFNKCallStatusActive;
        f.audioSource = audioSource;
    }, "answer", audioSource);
}

void FNKScriptedCallSource::hold(const FNKCallRef& call) {
    change(call, [](FNKCallFields& f) { if (f.status == kFNKCallStatusActive) f.status = kFNKCallStatusHeld; }, "hold");
}

void FNKScriptedCallSource::resume(const FNKCallRef& call) {
    change(call, [](FNKCallFields& f) { if (f.status == kFNKCallStatusHeld) f.status = kFNKCallStatusActive; }, "resume");
}

void FNKScriptedCallSource::disconnect(const FNKCallRef& call) {
    change(call, [](FNKCallFields& f) {
        f.status = kFNKCallStatusDisconnected;
        f.disconnectCause = "kFNKCallDisconnectNoError";
        f.deviceOriginatedEnd = true;
    }, "disconnect");
}

void FNKScriptedCallSource::disconnectAll() {
    std::vector<FNKCallRef> calls;
    {
        std::lock_guard lock(m_);
        actions_.push_back({"disconnectAll", "", ""});
        calls = calls_;
    }
    for (const auto& c : calls)
        change(c, [](FNKCallFields& f) {
            f.status = kFNKCallStatusDisconnected;
            f.disconnectCause = "kFNKCallDisconnectNoError";
        f.deviceOriginatedEnd = true;
        }, "");
}

void FNKScriptedCallSource::endCallsWithStatus(int status) {
    std::vector<FNKCallRef> calls;
    {
        std::lock_guard lock(m_);
        calls = calls_;
    }
    for (const auto& c : calls)
        if (c->fields().status == status)
            change(c, [](FNKCallFields& f) {
                f.status = kFNKCallStatusDisconnected;
                f.disconnectCause = "kFNKCallDisconnectNoError";
                f.deviceOriginatedEnd = true;
            }, "");
}

void FNKScriptedCallSource::disconnectActiveAndResumeHeld() {
    {
        std::lock_guard lock(m_);
        actions_.push_back({"listDisconnect", "", ""});
    }
    endCallsWithStatus(kFNKCallStatusActive);
    std::vector<FNKCallRef> calls;
    {
        std::lock_guard lock(m_);
        calls = calls_;
    }
    for (const auto& c : calls)
        if (c->fields().status == kFNKCallStatusHeld) {
            change(c, [](FNKCallFields& f) { f.status = kFNKCallStatusActive; }, "");
            break;
        }
}

void FNKScriptedCallSource::answerEndingActive(const FNKCallRef& call, const std::string& audioSource) {
    if (!call || call->fields().status != kFNKCallStatusIncoming) return;
    {
        std::lock_guard lock(m_);
        actions_.push_back({"answerEndingActive", call->uuid(), audioSource});
    }
    endCallsWithStatus(kFNKCallStatusActive);
    change(call, [&](FNKCallFields& f) {
        f.status = kFNKCallStatusActive;
        f.audioSource = audioSource;
    }, "");
}

void FNKScriptedCallSource::answerEndingHeld(const FNKCallRef& call, const std::string& audioSource) {
    if (!call || call->fields().status != kFNKCallStatusIncoming) return;
    {
        std::lock_guard lock(m_);
        actions_.push_back({"answerEndingHeld", call->uuid(), audioSource});
    }
    endCallsWithStatus(kFNKCallStatusHeld);
    change(call, [&](FNKCallFields& f) {
        f.status = kFNKCallStatusActive;
        f.audioSource = audioSource;
    }, "");
}

void FNKScriptedCallSource::dtmfStart(const FNKCallRef& call, unsigned char key) {
    std::lock_guard lock(m_);
    actions_.push_back({"dtmfStart", call->uuid(), std::string(1, static_cast<char>(key))});
}

void FNKScriptedCallSource::dtmfStop(const FNKCallRef& call) {
    std::lock_guard lock(m_);
    actions_.push_back({"dtmfStop", call->uuid(), ""});
}

std::optional<std::string> FNKScriptedCallSource::hardPauseDigits(bool* readyToSend) {
    std::lock_guard lock(m_);
    if (readyToSend) *readyToSend = readyToSend_;
    return hardPauseDigits_;
}

void FNKScriptedCallSource::sendHardPauseDigitsNow() {
    {
        std::lock_guard lock(m_);
        actions_.push_back({"sendHardPauseDigits", "", hardPauseDigits_.value_or("")});
        hardPauseDigits_.reset();
        readyToSend_ = false;
    }
    FNKTelephonyCenterPost(kFNKDTMFDigitsChangedNotification);
}

bool FNKScriptedCallSource::mediaStatusActive() {
    std::lock_guard lock(m_);
    return mediaActive_;
}

FNKCallRef FNKScriptedCallSource::callWithUUID(const std::string& uuid) {
    std::lock_guard lock(m_);
    for (const auto& c : calls_)
        if (c->uuid() == uuid) return c;
    return nullptr;
}

// ---- the telephony daemon ---------------------------------------------------------------------

namespace {

constexpr const char* kTelvaneService = "com.quillon.telvane.qpc";
constexpr auto kReplyTimeout = std::chrono::seconds(3);
// The client events whose arrival changes the call list.
constexpr int64_t kCallEvents[] = {1, 2, 3, 4, 6, 8, 9, 10};
// A call silenced by do-not-disturb and ended by the telephony daemon; its record is the payload.
constexpr int64_t kCallEndedInDoNotDisturbEvent = 158;
// The call-management state changed (the state is the payload), and whether a call can be pulled.
constexpr int64_t kCallManagementStateChangedEvent = 122;
constexpr int64_t kPullCallIsPossibleEvent = 166;

std::string hexOf(const uint8_t* b, size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out.push_back(digits[b[i] >> 4]);
        out.push_back(digits[b[i] & 15]);
    }
    return out;
}

bool uuidBytes(const std::string& hex, uint8_t out[16]) {
    if (hex.size() != 32) return false;
    for (size_t i = 0; i < 16; ++i) {
        auto nib = [](char c) -> int {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            return -1;
        };
        int hi = nib(hex[2 * i]), lo = nib(hex[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        out[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    return true;
}

// The telephony daemon's call status in the low bits of "kCallFlags" to the client numbering.
int statusFromFlags(int64_t flags) {
    switch (flags & 0xf) {
        case 1: return kFNKCallStatusActive;
        case 2: return kFNKCallStatusHeld;
        case 3: return kFNKCallStatusSending;
        case 4:
        case 7: return kFNKCallStatusIncoming;
        case 5: return kFNKCallStatusDisconnecting;
        case 6: return kFNKCallStatusDisconnected;
        default: return kFNKCallStatusIdle;
    }
}

}  // namespace

std::shared_ptr<FNKTelvaneCallSource> FNKTelvaneCallSource::create(const std::string& clientName) {
    auto self = std::shared_ptr<FNKTelvaneCallSource>(new FNKTelvaneCallSource());
    self->clientName_ = clientName;
    self->start();
    return self;
}

FNKTelvaneCallSource::~FNKTelvaneCallSource() {
    if (connection_) qpc_connection_cancel(connection_);
}

void FNKTelvaneCallSource::start() {
    queue_ = kestros::dispatch::Queue::createSerial("com.quillon.telephony.client");
    replyQueue_ = kestros::dispatch::Queue::createSerial("com.quillon.telephony.client.replies");
    connection_ = qpc_connection_create_mach_service(kTelvaneService, queue_, 0);
    std::weak_ptr<FNKTelvaneCallSource> weak = weak_from_this();
    qpc_connection_set_event_handler(connection_, [weak](qpc_object_t event) {
        if (auto self = weak.lock()) self->handleEvent(event);
    });
    qpc_connection_resume(connection_);
    auto whois = qpc_dictionary_create();
    qpc_dictionary_set_string(whois, "kRequest", "kWhois");
    qpc_dictionary_set_string(whois, "kName", clientName_.c_str());
    qpc_dictionary_set_string(whois, "kProgName", clientName_.c_str());
    send(whois);
    std::vector<int64_t> events(std::begin(kCallEvents), std::end(kCallEvents));
    events.push_back(kCallEndedInDoNotDisturbEvent);
    events.push_back(kCallManagementStateChangedEvent);
    events.push_back(kPullCallIsPossibleEvent);
    for (int64_t event : events) {
        auto r = qpc_dictionary_create();
        qpc_dictionary_set_string(r, "kRequest", "kRegisterNotification");
        qpc_dictionary_set_int64(r, "kEvent", event);
        send(r);
    }
}

void FNKTelvaneCallSource::send(const qpc_object_t& request) { qpc_connection_send_message(connection_, request); }

qpc_object_t FNKTelvaneCallSource::sendSync(const qpc_object_t& request) {
    // Bounded: a telephony daemon that cannot be started must not stall the caller's queue.
    struct Wait {
        std::mutex m;
        std::condition_variable cv;
        qpc_object_t reply;
        bool done = false;
    };
    auto wait = std::make_shared<Wait>();
    qpc_connection_send_message_with_reply(connection_, request, replyQueue_, [wait](qpc_object_t reply) {
        std::lock_guard lock(wait->m);
        wait->reply = std::move(reply);
        wait->done = true;
        wait->cv.notify_all();
    });
    std::unique_lock lock(wait->m);
    if (!wait->cv.wait_for(lock, kReplyTimeout, [&] { return wait->done; })) {
        const char* name = qpc_dictionary_get_string(request, "kRequest");
        kestros::log::message(kestros::log::kWarning, "The telephony daemon did not answer {} in time", name ? name : "?");
        return nullptr;
    }
    return wait->reply;
}

bool FNKTelvaneCallSource::ping() {
    auto r = qpc_dictionary_create();
    qpc_dictionary_set_string(r, "kRequest", "kPing");
    auto reply = sendSync(r);
    return qpc_get_type(reply) == QPC_TYPE_DICTIONARY;
}

qpc_object_t FNKTelvaneCallSource::requestFor(const char* name, const FNKCallRef& call) {
    auto r = qpc_dictionary_create();
    qpc_dictionary_set_string(r, "kRequest", name);
    uint8_t bytes[16];
    if (call && uuidBytes(call->uuid(), bytes)) qpc_dictionary_set_data(r, "kUuid", bytes, 16);
    return r;
}

std::optional<FNKCallFields> FNKTelvaneCallSource::fieldsFromRecord(const qpc_object_t& record) {
    if (qpc_get_type(record) != QPC_TYPE_DICTIONARY) return std::nullopt;
    size_t length = 0;
    const void* uuid = qpc_dictionary_get_data(record, "kUuid", &length);
    if (!uuid || length != 16) return std::nullopt;
    FNKCallFields f;
    f.uuid = hexOf(static_cast<const uint8_t*>(uuid), 16);
    auto flagsObject = qpc_dictionary_get_value_of_type(record, "kCallFlags", QPC_TYPE_INT64);
    int64_t flags = flagsObject ? qpc_int64_get_value(flagsObject) : 0;
    f.status = statusFromFlags(flags);
    f.outgoing = (flags & (int64_t(1) << 31)) == 0;
    if (const char* n = qpc_dictionary_get_string(record, "kPhoneNumber")) f.number = n;
    if (const char* n = qpc_dictionary_get_string(record, "kCallName")) f.name = n;
    auto start = qpc_dictionary_get_value(record, "kCallStartTime");
    if (qpc_get_type(start) == QPC_TYPE_INT64) f.startTime = qpc_int64_get_value(start);
    else if (qpc_get_type(start) == QPC_TYPE_DOUBLE) f.startTime = static_cast<int64_t>(qpc_double_get_value(start));
    return f;
}

std::optional<std::vector<FNKCallFields>> FNKTelvaneCallSource::fetch() {
    auto r = requestFor("kCallModelGetAllCallInfo");
    qpc_dictionary_set_int64(r, "kCallTypes", 0x1f);
    auto reply = sendSync(r);
    if (qpc_get_type(reply) != QPC_TYPE_DICTIONARY) return std::nullopt;
    std::vector<FNKCallFields> out;
    auto array = qpc_dictionary_get_array(reply, "kCallArray");
    for (size_t i = 0; array && i < qpc_array_get_count(array); ++i)
        if (auto f = fieldsFromRecord(qpc_array_get_value(array, i))) out.push_back(std::move(*f));
    return out;
}

void FNKTelvaneCallSource::refresh(const std::optional<std::vector<FNKCallFields>>& fetched) {
    // No answer: the list stays as it was and the cache stays stale.
    if (!fetched) return;
    const auto& records = *fetched;
    std::vector<FNKCallRef> changed;
    {
        std::lock_guard lock(m_);
        std::vector<FNKCallRef> next;
        for (const auto& f : records) {
            FNKCallRef call;
            for (const auto& c : calls_)
                if (c->uuid() == f.uuid) call = c;
            if (!call) {
                call = std::make_shared<FNKCall>(f);
                changed.push_back(call);
            } else if (call->fields().status != f.status) {
                call->update(f);
                changed.push_back(call);
            } else {
                call->update(f);
            }
            next.push_back(call);
        }
        // A call that left the list has ended.
        for (const auto& c : calls_) {
            bool kept = false;
            for (const auto& n : next) kept = kept || n == c;
            if (kept) continue;
            auto f = c->fields();
            f.status = kFNKCallStatusDisconnected;
            c->update(f);
            changed.push_back(c);
        }
        calls_ = std::move(next);
        cacheValid_ = true;
    }
    for (const auto& c : changed) FNKTelephonyCenterPost(kFNKCallStatusChangeNotification, c);
}

void FNKTelvaneCallSource::handleEvent(const qpc_object_t& event) {
    if (event == QPC_ERROR_CONNECTION_INTERRUPTED) {
        // The telephony daemon went away (it ends itself when idle); the next message reconnects.
        {
            std::lock_guard lock(m_);
            cacheValid_ = false;
            // A restarted daemon decides afresh whether a call can be pulled.
            relavoPossible_.reset();
        }
        FNKTelephonyCenterPost(kFNKTelephonyCenterDaemonRestartNotification);
        return;
    }
    if (qpc_get_type(event) != QPC_TYPE_DICTIONARY || !qpc_dictionary_get_bool(event, "kEvent")) return;
    int64_t number = qpc_dictionary_get_int64(event, "kNotificationEvent");
    if (number == 9 || number == 10) {
        FNKTelephonyCenterPost(number == 9 ? kFNKCallMediaStatusActiveNotification : kFNKCallMediaStatusInactiveNotification);
        return;
    }
    if (number == kCallEndedInDoNotDisturbEvent) {
        postCallEndedInDoNotDisturb(qpc_dictionary_get_value(event, "kNotificationDict"));
        return;
    }
    if (number == kCallManagementStateChangedEvent || number == kPullCallIsPossibleEvent) {
        // These say nothing about the call list.
        std::optional<std::pair<std::string, Value>> notification;
        if (auto details = qpc_dictionary_get_value(event, "kNotificationDict")) {
            auto decoded = toPlist(details);
            if (decoded.ok()) notification = callModelNotificationForEvent(number, decoded.value());
        }
        if (!notification) {
            kestros::log::message(kestros::log::kWarning, "Dropped telephony event {} without its details dictionary", number);
            return;
        }
        if (number == kPullCallIsPossibleEvent) {
            std::lock_guard lock(m_);
            relavoPossible_ = notification->second.getBool(kFNKPullCallIsPossible).value_or(false);
        }
        FNKTelephonyCenterPost(notification->first, nullptr, std::move(notification->second));
        return;
    }
    // The event says something changed; the list says what. Fetched off the connection's queue.
    std::weak_ptr<FNKTelvaneCallSource> weak = weak_from_this();
    kestros::dispatch::Queue::global()->async([weak] {
        if (auto self = weak.lock()) self->refresh(self->fetch());
    });
}

std::optional<std::pair<std::string, Value>> FNKTelvaneCallSource::callModelNotificationForEvent(int64_t number,
                                                                                                const Value& details) {
    if (!details.isDictionary()) return std::nullopt;
    if (number == kCallManagementStateChangedEvent) return std::make_pair(std::string(kFNKCallManagementStateChangeNotification), details);
    if (number != kPullCallIsPossibleEvent) return std::nullopt;
    // Only the answer travels on; a value of another type reads as "not possible".
    bool possible = details.getBool(kFNKPullCallIsPossible).value_or(false);
    return std::make_pair(std::string(kFNKPullCallIsPossibleChangeNotification),
                          kestros::plist::Dictionary().set(kFNKPullCallIsPossible, possible).freeze());
}

void FNKTelvaneCallSource::postCallEndedInDoNotDisturb(const qpc_object_t& record) {
    auto fields = fieldsFromRecord(record);
    if (!fields) {
        kestros::log::message(kestros::log::kWarning, "Dropped a do-not-disturb call end without a call record");
        return;
    }
    // A call the list never showed (silenced before it rang) gets a handle of its own from the
    // record; the list's handle stays as the list says.
    FNKCallRef call = callWithUUID(fields->uuid);
    if (!call) call = std::make_shared<FNKCall>(*fields);
    auto info = kestros::plist::Dictionary().set(kFNKCallSerialized, kestros::plist::Value::data(FNKCallCopySerializedData(call))).freeze();
    FNKTelephonyCenterPost(kFNKCallEndedInDoNotDisturbNotification, call, std::move(info));
}

std::vector<FNKCallRef> FNKTelvaneCallSource::copyCurrentCalls(bool useCache) {
    if (useCache) {
        std::lock_guard lock(m_);
        if (!cacheValid_ && !refreshing_) {
            // The cached list now; the fresh one arrives as status notifications.
            refreshing_ = true;
            std::weak_ptr<FNKTelvaneCallSource> weak = weak_from_this();
            kestros::dispatch::Queue::global()->async([weak] {
                if (auto self = weak.lock()) {
                    self->refresh(self->fetch());
                    std::lock_guard lock(self->m_);
                    self->refreshing_ = false;
                }
            });
        }
        return calls_;
    }
    refresh(fetch());
    std::lock_guard lock(m_);
    return calls_;
}

FNKCallRef FNKTelvaneCallSource::dial(const std::string& number, const FNKDialOptions& options) {
    auto r = requestFor("kCallModelDial");
    qpc_dictionary_set_string(r, "kPhoneNumber", number.c_str());
    qpc_dictionary_set_string(r, "kSource", options.audioSource.c_str());
    qpc_dictionary_set_int64(r, "kCallTypes", options.voicemail ? 1 : options.emergency ? 2 : 0);
    auto reply = sendSync(r);
    if (!qpc_dictionary_get_bool(reply, "kValid")) return nullptr;
    auto f = fieldsFromRecord(reply);
    if (!f) return nullptr;
    f->status = kFNKCallStatusSending;
    f->outgoing = true;
    f->number = number;
    auto call = std::make_shared<FNKCall>(*f);
    {
        std::lock_guard lock(m_);
        calls_.push_back(call);
    }
    FNKTelephonyCenterPost(kFNKCallStatusChangeNotification, call);
    return call;
}

void FNKTelvaneCallSource::answer(const FNKCallRef& call, const std::string& audioSource) {
    auto r = requestFor("kCallModelAnswer", call);
    qpc_dictionary_set_string(r, "kSource", audioSource.c_str());
    send(r);
}

void FNKTelvaneCallSource::hold(const FNKCallRef& call) { send(requestFor("kCallHoldActive", call)); }
void FNKTelvaneCallSource::resume(const FNKCallRef& call) { send(requestFor("kCallResumeHeld", call)); }
void FNKTelvaneCallSource::disconnect(const FNKCallRef& call) { send(requestFor("kCallModelEnd", call)); }
void FNKTelvaneCallSource::disconnectAll() { send(requestFor("kCallModelEnd")); }
// The end request with a source and no call answers the waiting call, ending the active one.
void FNKTelvaneCallSource::answerEndingActive(const FNKCallRef&, const std::string& audioSource) {
    auto r = requestFor("kCallModelEnd");
    qpc_dictionary_set_string(r, "kSource", audioSource.c_str());
    send(r);
}
void FNKTelvaneCallSource::answerEndingHeld(const FNKCallRef&, const std::string& audioSource) {
    auto r = requestFor("kCallModelAnswerWaitingCallEndingHeld");
    qpc_dictionary_set_string(r, "kSource", audioSource.c_str());
    send(r);
}

void FNKTelvaneCallSource::dtmfStart(const FNKCallRef& call, unsigned char key) {
    auto r = requestFor("kCallDtmfStart", call);
    qpc_dictionary_set_int64(r, "kCallDtmfType", key);
    send(r);
}

void FNKTelvaneCallSource::dtmfStop(const FNKCallRef& call) { send(requestFor("kCallDtmfStop", call)); }

std::optional<std::string> FNKTelvaneCallSource::hardPauseDigits(bool* readyToSend) {
    auto reply = sendSync(requestFor("kCallDtmfPauseDigits"));
    if (readyToSend) *readyToSend = qpc_dictionary_get_bool(reply, "kCallDtmfPauseReadyToSend");
    const char* digits = qpc_dictionary_get_string(reply, "kCallDtmfPauseDigits");
    if (!digits || !*digits) return std::nullopt;
    return std::string(digits);
}

void FNKTelvaneCallSource::sendHardPauseDigitsNow() { send(requestFor("kCallDtmfSendNow")); }

bool FNKTelvaneCallSource::mediaStatusActive() {
    auto reply = sendSync(requestFor("kCallMediaStatus"));
    return qpc_dictionary_get_bool(reply, "kCallMediaStatus");
}

void FNKTelvaneCallSource::setVoiceMute(bool muted) {
    auto r = requestFor("kAudioSetVoiceMute");
    qpc_dictionary_set_bool(r, "kAudioMuteState", muted);
    send(r);
}

bool FNKTelvaneCallSource::isCallRelavoPossible() {
    {
        std::lock_guard lock(m_);
        if (relavoPossible_) return *relavoPossible_;
    }
    auto reply = sendSync(requestFor("kPullCallIsPossible"));
    if (qpc_get_type(reply) != QPC_TYPE_DICTIONARY) return false;
    bool possible = qpc_dictionary_get_bool(reply, "kPullCallIsPossible");
    kestros::log::message(kestros::log::kInfo, "The telephony daemon answers that a call can be pulled: {}", possible ? 1 : 0);
    std::lock_guard lock(m_);
    // An announcement that came meanwhile is at least as new as this answer.
    if (!relavoPossible_) relavoPossible_ = possible;
    return *relavoPossible_;
}

FNKCallRef FNKTelvaneCallSource::callWithUUID(const std::string& uuid) {
    std::lock_guard lock(m_);
    for (const auto& c : calls_)
        if (c->uuid() == uuid) return c;
    return nullptr;
}

#include "velorad/Daemon/VLDClientConnection.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <utility>

#include "kestros/af/AFConstants.h"
#include "kestros/af/AFLog.h"
#include "kestros/af/AFServiceValues.h"
#include "kestros/af/AFServices.h"
#include "kestros/metrics/Metrics.h"
#include "kestros/notify/Notify.h"
#include "kestros/qpc/Api.h"
#include "velorad/Daemon/VLDAccount.h"
#include "velorad/Daemon/VLDCommandCenter.h"
#include "velorad/Daemon/VLDService.h"
#include "velorad/Daemon/VLDUtilities.h"

namespace af = kestros::af;
namespace q = kestros::qpc;
namespace vco = kestros::vco;
using kestros::Error;
using kestros::af::AFLog;
using kestros::af::AFLogContext;
using kestros::dispatch::Priority;
using kestros::dispatch::Queue;
using kestros::plist::Value;

namespace {

constexpr const char* kPowerLogEventName = "ClientConnection";
constexpr const char* kRingerStateNotification = "com.quillon.leapdeck.ringerstate";
constexpr uint32_t kTraceStopSpeech = 0x2b10053c;
constexpr uint32_t kTraceRecordingDidBegin = 0x2b10054c;
constexpr uint32_t kTraceRecordingDidBeginClient = 0x2b100540;
// The client is gone, and no service serves the command.
constexpr int64_t kAFErrorConnectionGone = 12;
constexpr int64_t kAFErrorNoService = 100;

VLDCommandCenter& commandCenter() { return VLDCommandCenter::sharedCommandCenter(); }

Value errorValue(const Error& e) { return af::AFErrorToPlist(e); }

Value noServiceError() { return errorValue(Error(af::kAFAssistantErrorDomain, kAFErrorNoService, "No service for the command")); }

}  // namespace

// ---- level memory ---------------------------------------------------------------------------------

std::unique_ptr<VLDLevelsSharedMemory> VLDLevelsSharedMemory::create() {
    int fd = ::memfd_create("VLDLevelsSharedMemory", MFD_CLOEXEC);
    if (fd < 0) return nullptr;
    if (::ftruncate(fd, 8) != 0) {
        ::close(fd);
        return nullptr;
    }
    void* mapping = ::mmap(nullptr, 8, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (mapping == MAP_FAILED) {
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<VLDLevelsSharedMemory>(new VLDLevelsSharedMemory(fd, mapping));
}

VLDLevelsSharedMemory::~VLDLevelsSharedMemory() {
    ::munmap(mapping_, 8);
    ::close(fd_);
}

void VLDLevelsSharedMemory::write(float averagePower, float peakPower) {
    // One 8-byte store, so that the reader never sees one level of one update with the other of the next.
    uint32_t halves[2];
    std::memcpy(&halves[0], &averagePower, 4);
    std::memcpy(&halves[1], &peakPower, 4);
    uint64_t word;
    std::memcpy(&word, halves, 8);
    __atomic_store_n(static_cast<uint64_t*>(mapping_), word, __ATOMIC_RELEASE);
}

q::ObjectPtr VLDLevelsSharedMemory::qpcObject() const { return q::Object::fd(fd_); }

// ---- creation and the client's proxy -----------------------------------------------------------------

VLDClientConnection::VLDClientConnection(const q::ObjectConnection::Ptr& connection)
    : connection_(connection),
      _queue(connection ? connection->queue() : Queue::createSerial("VLDClientConnection")),
      _pendingListenerQueue(Queue::createSerial("VLDClientConnectionPendingListener", Queue::global(Priority::UserInteractive))) {}

VLDClientConnection::~VLDClientConnection() {
    _unregisterForRingerState();
    _levelsSharedMemory.reset();
    continuePendingSpeechRequest();
}

void VLDClientConnection::connectionDisconnected() {
    std::weak_ptr<VLDClientConnection> weak = weak_from_this();
    _queue->async([weak] {
        if (auto self = weak.lock()) self->continuePendingSpeechRequest();
    });
    std::lock_guard l(connectionLock_);
    connected_ = false;
    connection_.reset();
}

bool VLDClientConnection::isConnected() const {
    std::lock_guard l(connectionLock_);
    return connected_ && !connection_.expired();
}

std::optional<VLDClientConnection::ClientProxy> VLDClientConnection::_serviceDelegate() const {
    return _serviceDelegateWithErrorHandler(nullptr);
}

std::optional<VLDClientConnection::ClientProxy> VLDClientConnection::_serviceDelegateWithErrorHandler(
    q::ErrorHandler handler) const {
    q::ObjectConnection::Ptr c;
    {
        std::lock_guard l(connectionLock_);
        if (connected_) c = connection_.lock();
    }
    if (!c) {
        if (handler) handler(Error(af::kAFAssistantErrorDomain, kAFErrorConnectionGone, "The client connection is gone"));
        return std::nullopt;
    }
    if (handler) return c->remoteObjectProxyWithErrorHandler<af::AFClientServiceDelegate>(std::move(handler));
    return c->remoteObjectProxy<af::AFClientServiceDelegate>();
}

void VLDClientConnection::powerLog(const std::string& text) const {
    VLDPowerLogEvent(kPowerLogEventName, Value::dictionary({{VLDPowerLogEventName, Value(text)}}));
}

std::optional<af::AFSpeechRequestOptions> VLDClientConnection::readSpeechOptions(const AFPlist& options,
                                                                                 const char* operation) const {
    auto read = af::AFSpeechRequestOptionsFromPlist(options);
    if (!read) {
        AFLog(3, AFLogContext::Daemon, "Dropping {} with bad speech options: {}", operation, read.error().description());
        return std::nullopt;
    }
    return *read;
}

void VLDClientConnection::keepRequestOptions(const af::AFSpeechRequestOptions& options) { _requestOptions = options; }

// ---- served operations -------------------------------------------------------------------------------

void VLDClientConnection::preheatWithStyle(int64_t style) { commandCenter().preheatWithStyle(style); }
void VLDClientConnection::forceAudioSessionActive() { commandCenter().forceAudioSessionActive(); }
void VLDClientConnection::forceAudioSessionInactive() { commandCenter().forceAudioSessionInactive(); }
void VLDClientConnection::setLockState(bool isLocked, bool showingLockScreen) {
    commandCenter().setLockState(isLocked, showingLockScreen);
}
void VLDClientConnection::setIsIronel(bool isIronel) { commandCenter().setIsIronel(isIronel); }
void VLDClientConnection::setSpokelIsActive(bool active) { commandCenter().setSpokelIsActive(active); }

void VLDClientConnection::willPresentUIWithReply(std::function<void()> reply) {
    ++_numberOfPresentedUIs;
    AFLog(6, AFLogContext::Daemon, "{} (_numberOfPresentedUIs = {})", __func__, _numberOfPresentedUIs);
    if (_numberOfPresentedUIs == 1) {
        // Held until the last interface goes: the client keeps its first reply outstanding while shown.
        _presentedUIReply = std::move(reply);
        q::qpc_transaction_begin();
        _presentedUITransactionOpen = true;
        return;
    }
    if (reply) reply();
}

void VLDClientConnection::didDismissUI() {
    // A dismissal without a presented interface leaves the count at 0 and closes nothing.
    if (_numberOfPresentedUIs > 0) --_numberOfPresentedUIs;
    AFLog(6, AFLogContext::Daemon, "{} (_numberOfPresentedUIs = {})", __func__, _numberOfPresentedUIs);
    if (_numberOfPresentedUIs != 0) return;
    if (_presentedUITransactionOpen) {
        _presentedUITransactionOpen = false;
        q::qpc_transaction_end();
    }
    if (auto reply = std::exchange(_presentedUIReply, nullptr)) reply();
}

void VLDClientConnection::endSession() {
    powerLog("ClientConnection endSession");
    commandCenter().endSessionForDelegate(this);
}

void VLDClientConnection::startRequestWithInfo(AFPlist info) {
    auto read = af::AFRequestInfoFromPlist(info);
    if (!read) {
        AFLog(3, AFLogContext::Daemon, "Dropping a request with bad request information: {}", read.error().description());
        return;
    }
    commandCenter().startRequest(std::move(*read), self());
}

void VLDClientConnection::startSpeechRequestWithOptions(AFPlist options) {
    powerLog("ClientConnection startSpeechRequest");
    auto read = readSpeechOptions(options, "a speech request");
    if (!read) return;
    keepRequestOptions(*read);
    commandCenter().startSpeechRequestWithDelegate(self(), *read);
}

void VLDClientConnection::startRecordingForPendingSpeechRequestWithOptions(AFPlist options,
                                                                           std::function<void(q::ObjectPtr)> reply) {
    powerLog("ClientConnection startRecordingForPendingSpeechRequest");
    auto read = readSpeechOptions(options, "a pending speech request");
    if (!read) {
        if (reply) reply(nullptr);
        return;
    }
    keepRequestOptions(*read);
    std::weak_ptr<VLDClientConnection> weak = weak_from_this();
    auto queue = _queue;
    commandCenter().startRecordingForPendingSpeechRequestForDelegate(
        self(), *read, [weak, queue, reply = std::move(reply)](std::function<void()> continuation) {
            queue->async([weak, reply, continuation] {
                auto self = weak.lock();
                if (!self) {
                    if (reply) reply(nullptr);
                    if (continuation) continuation();
                    return;
                }
                self->_installPendingContinuation(continuation, reply);
            });
        });
}

void VLDClientConnection::_installPendingContinuation(std::function<void()> continuation,
                                                      std::function<void(q::ObjectPtr)> reply) {
    _queue->assertCurrent();
    if (hasPendingSpeechRequest()) {
        AFLog(3, AFLogContext::Daemon, "Shouldn't have a pending request, continuing and canceling it now.");
        continuePendingSpeechRequest();
    }
    if (!isConnected()) {
        if (reply) reply(nullptr);
        if (continuation) continuation();
        return;
    }
    auto listener = q::ObjectListener::anonymous();
    listener->setDelegate(weak_from_this());
    listener->queue()->setTarget(_pendingListenerQueue);
    listener->resume();
    auto endpoint = listener->endpoint();
    {
        std::lock_guard l(pendingLock_);
        _pendingSpeechRequestContinue = std::move(continuation);
        _pendingSpeechRequestListener = std::move(listener);
    }
    if (reply) reply(endpoint);
}

bool VLDClientConnection::hasPendingSpeechRequest() const {
    std::lock_guard l(pendingLock_);
    return static_cast<bool>(_pendingSpeechRequestContinue);
}

bool VLDClientConnection::shouldAcceptNewConnection(q::ObjectListener& listener, const q::ObjectConnection::Ptr& connection) {
    AFLog(6, AFLogContext::Daemon, "{}", __func__);
    {
        std::lock_guard l(pendingLock_);
        // Only the listener of the request pending now hands it over, and only once.
        if (&listener != _pendingSpeechRequestListener.get() || _pendingSpeechRequestConnection) return false;
        _pendingSpeechRequestConnection = connection;
    }
    connection->setExportedInterface(af::AFPendingSpeechRequestServiceInterface());
    connection->setExportedObject<af::AFPendingSpeechRequestService>(shared_from_this());
    connection->queue()->setTarget(_pendingListenerQueue);
    connection->resume();
    return true;
}

void VLDClientConnection::continuePendingSpeechRequest() {
    std::function<void()> continuation;
    q::ObjectListener::Ptr listener;
    q::ObjectConnection::Ptr connection;
    {
        std::lock_guard l(pendingLock_);
        continuation = std::exchange(_pendingSpeechRequestContinue, nullptr);
        listener = std::exchange(_pendingSpeechRequestListener, nullptr);
        connection = std::exchange(_pendingSpeechRequestConnection, nullptr);
    }
    if (continuation) {
        AFLog(6, AFLogContext::Daemon, "{}", __func__);
        continuation();
    }
    if (listener) {
        listener->setDelegate({});
        listener->invalidate();
    }
    if (connection) connection->invalidate();
}

void VLDClientConnection::startSpeechPronunciationRequestWithOptions(AFPlist options, AFPlist pronunciationContext) {
    auto read = readSpeechOptions(options, "a pronunciation request");
    if (!read) return;
    std::shared_ptr<vco::VCOSPronunciationContext> context;
    if (!pronunciationContext.isNull()) {
        auto made = vco::VCOSPronunciationContext::initWithDictionary(pronunciationContext);
        if (!made) {
            AFLog(3, AFLogContext::Daemon, "Dropping a pronunciation request: {}", made.error().description());
            return;
        }
        context = *made;
    }
    keepRequestOptions(*read);
    commandCenter().startSpeechPronunciationRequestWithDelegate(self(), *read, std::move(context));
}

void VLDClientConnection::startAcousticIDRequestWithOptions(AFPlist options, AFPlist context) {
    auto read = readSpeechOptions(options, "an acoustic identification request");
    if (!read) return;
    keepRequestOptions(*read);
    std::optional<Value> kept;
    if (context.isDictionary()) kept = context;
    commandCenter().startAcousticIDRequestWithDelegate(self(), *read, std::move(kept));
}

void VLDClientConnection::updateSpeechOptions(AFPlist options) {
    auto read = readSpeechOptions(options, "a speech options update");
    if (!read) return;
    keepRequestOptions(*read);
    commandCenter().updateSpeechOptions(*read, this);
}

void VLDClientConnection::cancelRequest() {
    powerLog("ClientConnection cancelRequest");
    commandCenter().cancelRequestForDelegate(this);
    continuePendingSpeechRequest();
}

void VLDClientConnection::rollbackRequest() { commandCenter().rollbackRequestForDelegate(this); }

void VLDClientConnection::cancelSpeech() {
    commandCenter().cancelSpeechForDelegate(this);
    continuePendingSpeechRequest();
}

void VLDClientConnection::stopSpeechWithOptions(AFPlist options) {
    kestros::metrics::tracePoint(kTraceStopSpeech);
    auto read = readSpeechOptions(options, "a stop of speech");
    if (!read) return;
    commandCenter().stopSpeechWithOptions(*read, this);
}

void VLDClientConnection::requestStateUpdateWithReply(std::function<void(bool, int64_t)> reply) {
    // The audio session has no identifier of its own on this device.
    if (reply) reply(_combinedShouldSpeakState, 0);
}

void VLDClientConnection::performGenericAceCommand(AFPlist command, bool interruptOutstandingRequest,
                                                   std::function<void(AFPlist, AFPlist)> reply) {
    // A client names only commands the device side takes; never one of the session's own replies.
    vco::AceObjectContext context;
    context.policy = vco::AceObjectContext::Policy::KnownOnly;
    auto object = vco::AceObject::newAceObjectWithDictionary(command, &context);
    if (object && !(*object)->isClientBound()) {
        object = Error(vco::VCOAceObjectErrorDomain, vco::kVCODisallowedClass, "not a client-bound command");
    }
    if (!object) {
        AFLog(3, AFLogContext::Daemon, "Refusing a generic ACE command: {}", object.error().description());
        if (reply) reply(Value(), errorValue(object.error()));
        return;
    }
    // The answer tells only whether a request was outstanding as the command came.
    commandCenter().handleGenericAceCommand(*object, self(), interruptOutstandingRequest, [reply](bool requestWasOutstanding) {
        if (reply) reply(Value(requestWasOutstanding), Value());
    });
}

void VLDClientConnection::clearContext() {
    _setServerForcedTTS(false);
    commandCenter().clearContext();
}
void VLDClientConnection::rollbackClearContext() { commandCenter().rollbackClearContext(); }
void VLDClientConnection::setAlertContextDirty() { commandCenter().setAlertContextDirty(); }
void VLDClientConnection::prepareForPhoneCall() { commandCenter().prepareForPhoneCall(); }
void VLDClientConnection::telephonyRequestCompleted() { commandCenter().telephonyRequestCompleted(); }
void VLDClientConnection::recordCancellationMetrics() { commandCenter().recordCancellationMetrics(); }
void VLDClientConnection::recordRequestMetric(std::string metric, double timestamp) {
    commandCenter().recordRequestMetric(metric, timestamp);
}
void VLDClientConnection::willSetApplicationContextWithRefId(std::string refId) {
    commandCenter().willSetApplicationContextWithRefId(std::move(refId));
}
void VLDClientConnection::setApplicationContext(AFPlist context) { commandCenter().setApplicationContext(std::move(context)); }
void VLDClientConnection::setApplicationContextForApplicationInfos(AFPlist applicationInfos, std::string refId) {
    commandCenter().setApplicationContextForApplicationInfos(std::move(applicationInfos), std::move(refId));
}
void VLDClientConnection::setOverriddenApplicationContext(std::string overriddenContext, AFPlist context) {
    commandCenter().setOverriddenApplicationContext(std::move(overriddenContext), std::move(context));
}

void VLDClientConnection::recordUIMetrics(AFPlist metrics) {
    // Interface metrics that hold no metrics command go on as none, so the command centre says so;
    // only a form that does not read is dropped here.
    if (metrics.isNull() || (metrics.isDictionary() && metrics.size() == 0)) {
        commandCenter().recordUIMetrics(nullptr);
        return;
    }
    auto made = vco::VCOMetrics::initWithDictionary(metrics);
    if (!made) {
        AFLog(3, AFLogContext::Daemon, "Dropping interface metrics: {}", made.error().description());
        return;
    }
    commandCenter().recordUIMetrics(*made);
}

void VLDClientConnection::getDeferredObjectsWithIdentifiers(std::vector<std::string> identifiers,
                                                            std::function<void(AFPlist, AFPlist)> completion) {
    commandCenter().getDeferredObjectsWithIdentifiers(
        std::move(identifiers), [completion](std::vector<vco::AceObjectPtr> objects, std::optional<Error> error) {
            if (!completion) return;
            std::vector<Value> forms;
            for (const auto& o : objects)
                if (o) forms.push_back(o->dictionary());
            completion(Value::array(std::move(forms)), error ? errorValue(*error) : Value());
        });
}

void VLDClientConnection::recordFailureMetricsForError(AFPlist error) {
    auto read = af::AFErrorFromPlist(error);
    if (!read || !*read) {
        AFLog(3, AFLogContext::Daemon, "Dropping failure metrics without a readable error");
        return;
    }
    commandCenter().recordFailureMetricsForError(**read);
}

void VLDClientConnection::_listInstalledServicesWithReply(std::function<void(AFPlist)> reply) {
    commandCenter()._listInstalledServicesWithCompletion([reply](Value services) {
        if (reply) reply(std::move(services));
    });
}

void VLDClientConnection::_pingServiceForIdentifier(std::string identifier, std::function<void(AFPlist)> reply) {
    auto service = commandCenter().serviceForIdentifier(identifier);
    if (!service) {
        if (reply) reply(Value());
        return;
    }
    auto ping = vco::VCOPing::create();
    ping->setAceId(VLDCreateUUIDString());
    service->handleCommand(ping, ping->groupIdentifier(), [reply](vco::AceObjectPtr response, std::optional<Error>) {
        if (reply) reply(response ? response->dictionary() : Value());
    });
}

void VLDClientConnection::_sendLargeData(q::Bytes data, std::function<void(std::string, q::Bytes)> reply) {
    if (reply) reply("Large Data Returned to sender", std::move(data));
}

void VLDClientConnection::performDirectCommand(const AFPlist& command, const std::string& bundleIdentifier, bool task,
                                               std::function<void(AFPlist, AFPlist)> reply) {
    const auto group = command.getString(vco::AceObjectGroupPListKey).value_or("");
    const auto className = command.getString(vco::AceObjectClassPListKey).value_or("");
    auto service = commandCenter().serviceForIdentifier(bundleIdentifier);
    if (!service) service = commandCenter().serviceForDomain(group, className);
    if (!service) {
        if (reply) reply(Value(), noServiceError());
        return;
    }
    auto generic = vco::VCOGenericCommand::initWithDictionary(command);
    if (!generic) {
        AFLog(3, AFLogContext::Daemon, "Dropping a direct command: {}", generic.error().description());
        if (reply) reply(Value(), errorValue(generic.error()));
        return;
    }
    vco::AceObjectPtr object = *generic;
    if (task) {
        // Only a class of the fixed table of client task commands is ever made from a client's dictionary.
        auto typed = vco::VCOClientBoundCommandWithDictionary(command);
        if (!typed) {
            AFLog(3, AFLogContext::Daemon, "Dropping a direct task command: {}", typed.error().description());
            if (reply) reply(Value(), errorValue(typed.error()));
            return;
        }
        object = *typed;
    }
    service->handleCommand(object, (*generic)->groupIdentifier(), [reply](vco::AceObjectPtr response, std::optional<Error>) {
        const Value answer = response ? response->dictionary() : Value();
        AFLog(6, AFLogContext::Daemon, "returning bundle reply {}", response ? response->description() : "(null)");
        if (reply) reply(answer, Value());
    });
}

void VLDClientConnection::_performCommandDictionary(AFPlist command, std::string bundleIdentifier,
                                                    std::function<void(AFPlist, AFPlist)> reply) {
    performDirectCommand(command, bundleIdentifier, false, std::move(reply));
}

void VLDClientConnection::_performTaskCommandDictionary(AFPlist command, std::string bundleIdentifier,
                                                        std::function<void(AFPlist, AFPlist)> reply) {
    performDirectCommand(command, bundleIdentifier, true, std::move(reply));
}

void VLDClientConnection::_broadcastCommandDictionary(AFPlist command) {
    AFLog(6, AFLogContext::Daemon, "Got Broadcast Command on connection {} {}", static_cast<const void*>(this),
          command.getString(vco::AceObjectClassPListKey).value_or("(no class)"));
    auto object = vco::AceObject::newAceObjectWithDictionary(command);
    if (!object) {
        AFLog(3, AFLogContext::Daemon, "Dropping a broadcast command: {}", object.error().description());
        return;
    }
    vco::AceObjectPtr broadcast = *object;
    if (!broadcast->isClientBound() || !broadcast->isCommand()) {
        auto views = vco::VCOUIAddViews::create();
        views->setAceId(VLDCreateUUIDString());
        views->setObjectsProperty("views", {broadcast});
        broadcast = views;
    }
    commandCenter()._broadcastCommand(broadcast);
}

void VLDClientConnection::_fetchAppContextWithReply(std::function<void(AFPlist)> reply) {
    commandCenter().fetchContext([reply](Value context) {
        AFLog(6, AFLogContext::Daemon, "Sending context to tool {}", context.size());
        if (reply) reply(std::move(context));
    });
}

void VLDClientConnection::_clearAssistantInfoForAccountIdentifier(std::string identifier) {
    auto account = VLDAccount::accountForIdentifier(identifier);
    if (!account) {
        AFLog(4, AFLogContext::Daemon, "No account {} to clear", identifier);
        return;
    }
    account->clearDezuzuzuzAata();
    account->save();
}

void VLDClientConnection::_barrierWithReply(std::function<void()> reply) {
    if (reply) reply();
}

void VLDClientConnection::_requestBarrierWithReply(std::function<void()> reply) {
    commandCenter().requestBarrier([reply] {
        if (reply) reply();
    });
}

void VLDClientConnection::_startSpeechWithURL(std::string url, bool isNarrowBand) {
    // Speech from a file skips the microphone, so it needs the pre-recorded right even on internal
    // installs, and the file must be one of the daemon's own speech logs.
    q::ObjectConnection::Ptr connection = q::ObjectConnection::current();
    if (!connection) {
        std::lock_guard l(connectionLock_);
        if (connected_) connection = connection_.lock();
    }
    if (!connection || !af::AFConnectionHasEntitlement(*connection, af::kDezuzuzuzAictationPrerecordedEntitlement)) {
        AFLog(3, AFLogContext::Daemon, "Connection ({}) requires {} entitlement to start speech from a file",
              static_cast<const void*>(connection.get()), af::kDezuzuzuzAictationPrerecordedEntitlement);
        return;
    }
    auto file = VLDSpeechLogFileForURL(url, "_startSpeechWithURL");
    if (!file) return;
    commandCenter().startSpeechRequestWithURL(file->string(), isNarrowBand, self());
}

// ---- callbacks to the client ---------------------------------------------------------------------------

void VLDClientConnection::vldRequestDidFinish() {
    if (auto p = _serviceDelegate()) p->call<&af::AFClientServiceDelegate::requestDidFinish>();
}

void VLDClientConnection::vldRequestDidReceiveCommand(const vco::AceObjectPtr& command, CommandReply reply) {
    if (!command) return;
    if (!reply) reply = [](vco::AceObjectPtr, std::optional<Error>) {};
    // The reply runs once, whether the client answers or the delivery fails.
    auto once = std::make_shared<std::once_flag>();
    auto answer = [once, reply](vco::AceObjectPtr r, std::optional<Error> e) {
        std::call_once(*once, [&] { reply(std::move(r), std::move(e)); });
    };
    auto p = _serviceDelegateWithErrorHandler([answer](const Error& e) {
        AFLog(3, AFLogContext::Daemon, "{} Failure sending ace command to client {}", "vldRequestDidReceiveCommand",
              e.description());
        answer(nullptr, std::nullopt);
    });
    if (!p) return;
    p->call<&af::AFClientServiceDelegate::requestDidReceiveCommand>(command->dictionary(), [answer](Value r) {
        if (r.isNull()) {
            answer(nullptr, std::nullopt);
            return;
        }
        auto object = vco::AceObject::newAceObjectWithDictionary(r);
        if (!object) {
            AFLog(3, AFLogContext::Daemon, "Dropping a client's unreadable answer: {}", object.error().description());
            answer(nullptr, object.error());
            return;
        }
        answer(*object, std::nullopt);
    });
}

void VLDClientConnection::vldRequestDidFailWithError(const Error& error, const std::optional<std::string>& requestClass) {
    AFLog(6, AFLogContext::Daemon, "Sending request failed {}", error.description());
    if (auto p = _serviceDelegate())
        p->call<&af::AFClientServiceDelegate::requestDidFailWithError>(errorValue(error), requestClass.value_or(""));
}

void VLDClientConnection::vldRequestRequestedDismissAssistant() {
    if (auto p = _serviceDelegate()) p->call<&af::AFClientServiceDelegate::requestRequestedDismissAssistant>();
}

void VLDClientConnection::vldAceConnectionWillRetryOnError(const Error& error) {
    if (auto p = _serviceDelegate()) p->call<&af::AFClientServiceDelegate::aceConnectionWillRetryOnError>(errorValue(error));
}

void VLDClientConnection::vldServerRequestsTTSStateUnmuted(bool unmuted) {
    std::weak_ptr<VLDClientConnection> weak = weak_from_this();
    _queue->async([weak, unmuted] {
        if (auto self = weak.lock()) self->_setServerForcedTTS(unmuted);
    });
}

void VLDClientConnection::vldRequestRequestedOpenApplicationWithBundleID(const std::string& bundleID,
                                                                        const std::optional<std::string>& url,
                                                                        BoolCompletion completion) {
    auto once = std::make_shared<std::once_flag>();
    auto done = [once, completion](bool ok) {
        std::call_once(*once, [&] {
            if (completion) completion(ok);
        });
    };
    auto p = _serviceDelegateWithErrorHandler([done](const Error& e) {
        AFLog(3, AFLogContext::Daemon, "{} failed with Error {}", "vldRequestRequestedOpenApplicationWithBundleID", e.description());
        done(false);
    });
    if (p) p->call<&af::AFClientServiceDelegate::requestRequestedOpenApplicationWithBundleID>(bundleID, url.value_or(""), done);
}

void VLDClientConnection::vldRequestRequestedOpenURL(const std::string& url, BoolCompletion completion) {
    auto once = std::make_shared<std::once_flag>();
    auto done = [once, completion](bool ok) {
        std::call_once(*once, [&] {
            if (completion) completion(ok);
        });
    };
    auto p = _serviceDelegateWithErrorHandler([done](const Error&) { done(false); });
    if (p) p->call<&af::AFClientServiceDelegate::requestRequestedOpenURL>(url, done);
}

void VLDClientConnection::vldGetBulletinContext(std::function<void(Value)> completion) {
    auto once = std::make_shared<std::once_flag>();
    auto done = [once, completion](Value v) {
        std::call_once(*once, [&] {
            if (completion) completion(std::move(v));
        });
    };
    auto p = _serviceDelegateWithErrorHandler([done](const Error&) { done(Value()); });
    if (p) p->call<&af::AFClientServiceDelegate::getBulletinContext>(done);
}

bool VLDClientConnection::vldTextToSpeechIsMuted() { return !_combinedShouldSpeakState; }

void VLDClientConnection::vldShouldSpeakStateDidChange(bool shouldSpeak) {
    std::weak_ptr<VLDClientConnection> weak = weak_from_this();
    _queue->async([weak, shouldSpeak] {
        if (auto self = weak.lock()) self->_setVLDShouldSpeak(shouldSpeak);
    });
}

void VLDClientConnection::vldAcousticIDRequestWillStart() {
    if (auto p = _serviceDelegate()) p->call<&af::AFClientServiceDelegate::acousticIDRequestWillStart>();
}
void VLDClientConnection::vldMusicWasDetected() {
    if (auto p = _serviceDelegate()) p->call<&af::AFClientServiceDelegate::musicWasDetected>();
}
void VLDClientConnection::vldAcousticIDRequestDidFinishSuccessfully(bool success) {
    if (auto p = _serviceDelegate()) p->call<&af::AFClientServiceDelegate::acousticIDRequestDidFinishWithSuccess>(success);
}

void VLDClientConnection::vldSetTrailmarkInfo(const Value& info, const std::optional<std::string>& webpageURL) {
    if (auto p = _serviceDelegate()) p->call<&af::AFClientServiceDelegate::setTrailmarkInfo>(info, webpageURL.value_or(""));
}
void VLDClientConnection::vldInvalidateCurrentTrailmark() {
    if (auto p = _serviceDelegate()) p->call<&af::AFClientServiceDelegate::invalidateCurrentTrailmark>();
}

// The level memory and the kept options belong to _queue, like the client's calls that keep them.
void VLDClientConnection::onQueue(std::function<void(VLDClientConnection&)> step) {
    std::weak_ptr<VLDClientConnection> weak = weak_from_this();
    _queue->async([weak, step = std::move(step)] {
        if (auto self = weak.lock()) step(*self);
    });
}

void VLDClientConnection::vldSpeechRecordingWillBeginWithSessionUUID(const SessionUUID&) {
    onQueue([](VLDClientConnection& self) {
        self._levelsSharedMemory = VLDLevelsSharedMemory::create();
        if (!self._levelsSharedMemory) AFLog(3, AFLogContext::Daemon, "Could not map the level meter memory");
        q::ObjectPtr wrapper = self._levelsSharedMemory ? self._levelsSharedMemory->qpcObject() : nullptr;
        if (auto p = self._serviceDelegate())
            p->call<&af::AFClientServiceDelegate::speechRecordingWillBeginWithLevelsSharedMem>(wrapper);
    });
}

void VLDClientConnection::vldSpeechRecordingDidBeginOnAVRecordRoute(const std::string& route, const SessionUUID&) {
    kestros::metrics::tracePoint(kTraceRecordingDidBegin);
    kestros::metrics::tracePoint(kTraceRecordingDidBeginClient);
    powerLog("ClientConnection speechRecordingDidBegin");
    if (auto p = _serviceDelegate()) p->call<&af::AFClientServiceDelegate::speechRecordingDidBeginOnAVRecordRoute>(route);
}

void VLDClientConnection::vldSpeechRecordingDidChangeAVRecordRoute(const std::string& route, const SessionUUID&) {
    if (auto p = _serviceDelegate()) p->call<&af::AFClientServiceDelegate::speechRecordingDidChangeAVRecordRoute>(route);
}

void VLDClientConnection::vldSpeechRecordingDidUpdateAveragePower(float averagePower, float peakPower) {
    onQueue([averagePower, peakPower](VLDClientConnection& self) {
        if (self._levelsSharedMemory) self._levelsSharedMemory->write(averagePower, peakPower);
    });
}

void VLDClientConnection::recordingFinished() {
    _queue->assertCurrent();
    _levelsSharedMemory.reset();
    if (_requestOptions && _requestOptions->releaseAudioSessionOnRecordingCompletion) commandCenter().forceAudioSessionInactive();
    _requestOptions.reset();
}

void VLDClientConnection::vldSpeechRecordingDidEndWithSessionUUID(const SessionUUID&) {
    powerLog("speechRecordingDidEnd");
    onQueue([](VLDClientConnection& self) {
        self.recordingFinished();
        if (auto p = self._serviceDelegate()) p->call<&af::AFClientServiceDelegate::speechRecordingDidEnd>();
    });
}

void VLDClientConnection::vldSpeechRecordingDidCancelWithSessionUUID(const SessionUUID&) {
    powerLog("ClientConnection speechRecordingDidCancel");
    onQueue([](VLDClientConnection& self) {
        self.recordingFinished();
        if (auto p = self._serviceDelegate()) p->call<&af::AFClientServiceDelegate::speechRecordingDidCancel>();
    });
}

void VLDClientConnection::vldSpeechRecordingDidFail(const Error& error, const SessionUUID&) {
    powerLog("ClientConnection speechRecordingDidFail");
    AFLog(6, AFLogContext::Daemon, "Sending recording failed {}", error.description());
    onQueue([error](VLDClientConnection& self) {
        self.recordingFinished();
        if (auto p = self._serviceDelegate()) p->call<&af::AFClientServiceDelegate::speechRecordingDidFail>(errorValue(error));
    });
}

void VLDClientConnection::vldSpeechRecognized(const std::shared_ptr<vco::VCOSSpeechRecognized>& recognition,
                                              const std::string&, const SessionUUID&) {
    if (!recognition) return;
    if (auto p = _serviceDelegate()) p->call<&af::AFClientServiceDelegate::speechRecognized>(recognition->dictionary());
}

void VLDClientConnection::vldSpeechRecognizedPartialResult(const std::shared_ptr<vco::VCOSSpeechPartialResult>& result,
                                                           const std::string&) {
    if (!result) return;
    if (auto p = _serviceDelegate()) p->call<&af::AFClientServiceDelegate::speechRecognizedPartialResult>(result->dictionary());
}

void VLDClientConnection::vldSpeechRecognitionDidFail(const Error& error, const SessionUUID&) {
    AFLog(6, AFLogContext::Daemon, "Sending recognition failed {}", error.description());
    if (auto p = _serviceDelegate()) p->call<&af::AFClientServiceDelegate::speechRecognitionDidFail>(errorValue(error));
}

void VLDClientConnection::vldSpeechRecordingDidDetectStartPointWithSessionUUID(const SessionUUID&) {
    if (auto p = _serviceDelegate()) p->call<&af::AFClientServiceDelegate::speechRecordingStartpointDetected>();
}

// ---- should-speak state ----------------------------------------------------------------------------------

void VLDClientConnection::_setVLDShouldSpeak(bool shouldSpeak) {
    _cachedVLDShouldSpeak = shouldSpeak;
    _hasCachedVLDShouldSpeak = true;
    _updateShouldSpeak();
}

void VLDClientConnection::_setRequestOptionsRequireTTS(bool requireTTS) {
    _requestOptionsRequireTTS = requireTTS;
    _updateShouldSpeak();
}

void VLDClientConnection::_setServerForcedTTS(bool forced) {
    _serverIsForcingTTS = forced;
    if (forced)
        _registerForRingerState();
    else
        _unregisterForRingerState();
    _updateShouldSpeak();
}

void VLDClientConnection::_updateShouldSpeak() {
    const bool state = _computeShouldSpeak();
    if (state == _combinedShouldSpeakState) return;
    _combinedShouldSpeakState = state;
    AFLog(6, AFLogContext::Daemon, "Sending should speak update: {} to current client {}", state ? "YES" : "NO",
          static_cast<const void*>(this));
    if (auto p = _serviceDelegate()) p->call<&af::AFClientServiceDelegate::shouldSpeakChanged>(state);
}

void VLDClientConnection::_registerForRingerState() {
    if (_ringerStateToken != -1) return;
    std::weak_ptr<VLDClientConnection> weak = weak_from_this();
    int token = -1;
    const uint32_t status = kestros::notify::notify_register_dispatch(kRingerStateNotification, &token, _queue, [weak](int) {
        // A ringer change ends what the server forced.
        if (auto self = weak.lock()) self->_setServerForcedTTS(false);
    });
    if (status != kestros::notify::NOTIFY_STATUS_OK) {
        AFLog(3, AFLogContext::Daemon, "{} failed registering for ringer state token {}", "_setServerForcedTTS", status);
        _ringerStateToken = -1;
        return;
    }
    _ringerStateToken = token;
}

void VLDClientConnection::_unregisterForRingerState() {
    if (_ringerStateToken == -1) return;
    kestros::notify::notify_cancel(_ringerStateToken);
    _ringerStateToken = -1;
}

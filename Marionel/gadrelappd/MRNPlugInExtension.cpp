#include "Marionel/gadrelappd/MRNPlugInExtension.h"

#include <fmt/format.h>

#include "Marionel/MarionelCommon/MRNLogs.h"
#include "Marionel/gadrelappd/MRNPlugInDebugLogging.h"

namespace marionel {

using kestros::dispatch::Queue;
using kestros::scene::ProcessAssertion;
using kestros::scene::ProcessAssertionPtr;
using namespace std::chrono_literals;

namespace {

constexpr const char* kNativeComplications = "NativeComplications";

// One queue guards the client sets of every record; its blocks are short and call nothing else.
const kestros::dispatch::QueuePtr& activeClientIdentifiersQueue() {
    static kestros::dispatch::QueuePtr queue = Queue::createSerial(kMRNActiveClientIdentifiersQueueLabel);
    return queue;
}

std::string describe(const ProcessAssertionPtr& a) {
    if (!a) return "(null)";
    return fmt::format("<ProcessAssertion: {:p}; {} flags {} reason {} pid {} valid {}>", static_cast<const void*>(a.get()),
                       a->name(), a->flags(), a->reason(), a->pid(), a->isValid() ? 1 : 0);
}

}  // namespace

std::shared_ptr<MRNPlugInExtension> MRNPlugInExtension::create(kestros::bundle::PlugInPtr plugin,
                                                               std::string serverIdentifier) {
    activeClientIdentifiersQueue();  // made once, with the first record
    return std::make_shared<MRNPlugInExtension>(std::move(plugin), std::move(serverIdentifier));
}

MRNPlugInExtension::MRNPlugInExtension(kestros::bundle::PlugInPtr plugin, std::string serverIdentifier)
    : Extension(std::move(plugin)),
      serverIdentifier_(std::move(serverIdentifier)),
      processAssertionQueue_(Queue::createSerial(kMRNProcessAssertionQueueLabel)) {}

MRNPlugInExtension::~MRNPlugInExtension() {
    // Only weak handlers point here; the timer itself must not outlive its record.
    if (processAssertionTimer_) processAssertionTimer_->cancel();
}

std::string MRNPlugInExtension::description() const {
    return fmt::format("<MRNPlugInExtension: {:p}; {} plugin {}>", static_cast<const void*>(this), serverIdentifier_,
                       plugin() ? plugin()->identifier() : std::string("(null)"));
}

kestros::bundle::ExtensionHostContextPtr MRNPlugInExtension::extensionVendor() {
    kestros::bundle::ExtensionServiceConnectionPtr connection;
    {
        std::lock_guard l(connectionMutex_);
        if (!connection_) {
            connection_ = bareExtensionServiceConnection();
            if (connection_) {
                auto forget = [weak = weakRecord(), made = std::weak_ptr(connection_)] {
                    auto self = weak.lock();
                    if (!self) return;
                    std::lock_guard l(self->connectionMutex_);
                    // A newer connection made since stays.
                    if (self->connection_ == made.lock()) self->connection_ = nullptr;
                };
                connection_->setInterruptionHandler(forget);
                connection_->setInvalidationHandler(forget);
                connection_->resume();
            }
        }
        connection = connection_;
    }
    return connection ? connection->remoteObjectProxy() : nullptr;
}

void MRNPlugInExtension::addActiveClientIdentifier(const std::string& clientIdentifier) {
    activeClientIdentifiersQueue()->sync([&] { activeClientIdentifiers_.insert(clientIdentifier); });
}

void MRNPlugInExtension::removeActiveClientIdentifier(const std::string& clientIdentifier) {
    activeClientIdentifiersQueue()->sync([&] { activeClientIdentifiers_.erase(clientIdentifier); });
}

void MRNPlugInExtension::removeAllActiveClientIdientifiers() {
    activeClientIdentifiersQueue()->sync([&] { activeClientIdentifiers_.clear(); });
}

uint32_t MRNPlugInExtension::activeClientIdentifierCount() const {
    return activeClientIdentifiersQueue()->syncValue(
        [&] { return static_cast<uint32_t>(activeClientIdentifiers_.size()); });
}

void MRNPlugInExtension::notifyActive() {
    auto vendor = extensionVendor();
    if (!vendor) return;
    vendor->hostWillEnterForeground(std::nullopt, [] {});
    vendor->hostDidBecomeActive(std::nullopt, [] {});
}

void MRNPlugInExtension::notifyInactiveWithCompletion(Completion completion) {
    auto vendor = extensionVendor();
    if (!vendor) {
        if (completion) completion();
        return;
    }
    vendor->hostWillResignActive(std::nullopt, [] {});
    vendor->hostDidEnterBackground(std::nullopt, std::move(completion));
}

void MRNPlugInExtension::applicationActivate() {
    setApplicationIsActive(true);
    takeProcessAssertion();
    notifyActive();
}

void MRNPlugInExtension::applicationDeactivate() {
    setApplicationIsActive(false);
    notifyInactiveWithCompletion([weak = weakRecord()] {
        if (auto self = weak.lock()) self->takeProcessAssertion();
    });
}

MRNAssertionKind MRNPlugInExtension::chosenKind() const {
    bool active = applicationIsActive(), debugging = applicationDebugging();
    bool glance = glanceBackgroundLoading(), awake = keepComplicationExtensionAwake();
    if (active || debugging || (!glance && !awake)) return kMRNStandardAssertion;
    if (glance) return kMRNGlanceAssertion;
    return kMRNComplicationProcessAssertion;
}

kestros::time::Duration MRNPlugInExtension::chosenExpiry() const {
    if (applicationIsActive()) return 1000000s;
    if (applicationDebugging()) return 1000000s;
    if (glanceBackgroundLoading()) return 25s;
    if (keepComplicationExtensionAwake()) return 100ms;
    if (applicationHasStarted()) return 10s;
    return 45s;
}

void MRNPlugInExtension::dropAssertion(ProcessAssertionPtr& assertion) {
    if (!assertion) return;
    // Our own invalidation is not the platform's: the handler would release what replaces it.
    assertion->setInvalidationHandler(nullptr);
    assertion->invalidate();
    assertion = nullptr;
}

void MRNPlugInExtension::takeProcessAssertion() {
    bool active = applicationIsActive();
    MRN_PLUGIN_DEBUG(
        "### takeProcessAssertion:{}, active:{:d}, keepComplicationExtensionAwake:{:d}, _glanceBackgroundLoading={:d}, "
        "_applicationDebugging={:d}, _applicationIsActive={:d}",
        serverIdentifier_, active ? 1 : 0, keepComplicationExtensionAwake() ? 1 : 0, glanceBackgroundLoading() ? 1 : 0,
        applicationDebugging() ? 1 : 0, active ? 1 : 0);
    processAssertionQueue_->async([self = strongSelf()] { self->takeProcessAssertionOnQueue(); });
}

void MRNPlugInExtension::takeProcessAssertionOnQueue() {
    processAssertionQueue_->assertCurrent();
    MRNAssertionKind kind = chosenKind();
    bool wantsComplicationAssertion = false;
    if (kind == kMRNComplicationProcessAssertion) {
        MRNLog(kMRNLogDebug, "{} Requesting complication flags from takeProcessAssertion for {} _complicationAssertion {}",
               kNativeComplications, serverIdentifier_, describe(complicationAssertion_));
        dropAssertion(complicationAssertion_);
        wantsComplicationAssertion = true;
    }
    if (processAssertion_ &&
        !(processAssertion_->flags() == kind.flags && processAssertion_->reason() == kind.reason)) {
        cancelProcessAssertionTimer();
        dropAssertion(processAssertion_);
    }
    if (processAssertion_) {
        startProcessAssertionTimer();
        return;
    }
    auto plug = plugin();
    int32_t pid = plug && plug->hasConnection() ? plug->pid() : 0;
    if (pid != 0) {
        auto assertion = ProcessAssertion::createForProcess(pid, kind.flags, kind.reason, serverIdentifier_);
        processAssertion_ = assertion;
        assertion->acquire([weak = weakRecord(), made = std::weak_ptr(assertion), wantsComplicationAssertion](bool granted) {
            auto self = weak.lock();
            auto assertionNow = made.lock();
            if (!self || !assertionNow) return;
            self->processAssertionAcquired(assertionNow, granted, wantsComplicationAssertion);
        });
    }
    startProcessAssertionTimer();
    applicationHasStarted_.store(true);
}

void MRNPlugInExtension::processAssertionAcquired(const ProcessAssertionPtr& assertion, bool granted,
                                                  bool wantsComplicationAssertion) {
    const std::string plugInIdentifier = plugin() ? plugin()->identifier() : std::string();
    int32_t pid = assertion->pid();
    if (!granted) {
        MRNLog(kMRNLogError, "Failed to acquire process assertion for application {} pluginIdentifier {} pid {}",
               serverIdentifier_, plugInIdentifier, pid);
    } else {
        MRNLog(kMRNLogDebug, "Acquired process assertion for application {} pluginIdentifier {} pid {}",
               serverIdentifier_, plugInIdentifier, pid);
        MRN_PLUGIN_DEBUG("### acquired assertion:{}, active:{:d}", serverIdentifier_, applicationIsActive() ? 1 : 0);
        assertion->setInvalidationHandler([weak = weakRecord()] {
            if (auto self = weak.lock()) self->releaseProcessAssertion();
        });
        processAssertionQueue_->async([weak = weakRecord(), pid, wantsComplicationAssertion] {
            auto self = weak.lock();
            if (!self) return;
            if (wantsComplicationAssertion && !self->complicationAssertion_) self->takeComplicationAssertionOnQueue(pid);
        });
    }
    Queue::main()->async([weak = weakRecord()] {
        if (auto self = weak.lock()) self->releaseBringUpAssertion();
    });
}

void MRNPlugInExtension::takeComplicationAssertionOnQueue(int32_t pid) {
    auto assertion = ProcessAssertion::createForProcess(pid, kMRNComplicationAssertion.flags,
                                                        kMRNComplicationAssertion.reason, serverIdentifier_);
    complicationAssertion_ = assertion;
    assertion->acquire([weak = weakRecord(), made = std::weak_ptr(assertion)](bool granted) {
        auto self = weak.lock();
        if (!self) return;
        self->processAssertionQueue_->async([weak = std::weak_ptr(self), made, granted] {
            auto self = weak.lock();
            auto assertion = made.lock();
            if (!self || !assertion) return;
            const std::string plugInIdentifier = self->plugin() ? self->plugin()->identifier() : std::string();
            if (!granted) {
                MRNLog(kMRNLogError, "{} Failed to acquire complication assertion for application {} pluginIdentifier {} pid {}",
                       kNativeComplications, self->serverIdentifier_, plugInIdentifier, assertion->pid());
                return;
            }
            MRNLog(kMRNLogDebug, "{} Acquired complication assertion for application {} pluginIdentifier {} pid {}",
                   kNativeComplications, self->serverIdentifier_, plugInIdentifier, assertion->pid());
            assertion->setInvalidationHandler([weak] {
                if (auto self = weak.lock()) self->releaseProcessAssertionOnComplicationEndWake();
            });
        });
    });
}

void MRNPlugInExtension::startProcessAssertionTimer() {
    processAssertionQueue_->assertCurrent();
    if (!processAssertionTimer_) {
        processAssertionTimer_ = kestros::dispatch::TimerSource::create(processAssertionQueue_);
        processAssertionTimer_->setHandler([weak = weakRecord(), timer = std::weak_ptr(processAssertionTimer_)] {
            auto self = weak.lock();
            if (!self) return;
            MRN_PLUGIN_DEBUG("### timeout assertion:{}, create timer:{:p}", self->serverIdentifier_,
                             static_cast<const void*>(timer.lock().get()));
            self->releaseProcessAssertion();
        });
    } else {
        processAssertionTimer_->suspend();
    }
    auto expiry = chosenExpiry();
    MRN_PLUGIN_DEBUG(
        "### timeout assertionExpiry:{:.1f} sec, timer:{:p}, active:{:d}, debugging:{:d}, started:{:d}, "
        "glanceBkgLoading:{:d}, keepComplicationExtensionAwake:{:d}",
        std::chrono::duration<double>(expiry).count(), static_cast<const void*>(processAssertionTimer_.get()),
        applicationIsActive() ? 1 : 0, applicationDebugging() ? 1 : 0, applicationHasStarted() ? 1 : 0,
        glanceBackgroundLoading() ? 1 : 0, keepComplicationExtensionAwake() ? 1 : 0);
    processAssertionTimer_->setTimer(expiry, kestros::time::Duration::zero(), kMRNProcessAssertionLeeway);
    processAssertionTimer_->resume();
}

void MRNPlugInExtension::cancelProcessAssertionTimer() {
    processAssertionQueue_->assertCurrent();
    MRN_PLUGIN_DEBUG("### cancelProcessAssertionTimer:{}, release timer:{:p}", serverIdentifier_,
                     static_cast<const void*>(processAssertionTimer_.get()));
    if (processAssertionTimer_) {
        processAssertionTimer_->cancel();
        processAssertionTimer_ = nullptr;
    }
}

void MRNPlugInExtension::releaseProcessAssertion() {
    processAssertionQueue_->async([self = strongSelf()] { self->releaseProcessAssertionOnQueue(); });
}

void MRNPlugInExtension::releaseProcessAssertionOnQueue() {
    MRN_PLUGIN_DEBUG("### releaseProcessAssertion:{}, _processAssertion:{:p}", serverIdentifier_,
                     static_cast<const void*>(processAssertion_.get()));
    cancelProcessAssertionTimer();
    if (!processAssertion_) return;
    MRNLog(kMRNLogDebug, "Released process assertion for application {} pluginIdentifier {}", serverIdentifier_,
           plugin() ? plugin()->identifier() : std::string());
    dropAssertion(processAssertion_);
}

void MRNPlugInExtension::releaseProcessAssertionOnComplicationEndWake() {
    processAssertionQueue_->async([self = strongSelf()] {
        MRNLog(kMRNLogDebug, "{} releaseProcessAssertionOnComplicationEndWake {} _complicationAssertion {}",
               kNativeComplications, self->serverIdentifier_, describe(self->complicationAssertion_));
        dropAssertion(self->complicationAssertion_);
    });
}

void MRNPlugInExtension::takeBringUpAssertionForPID(int32_t pid) {
    std::lock_guard l(bringupMutex_);
    if (bringupAssertion_) {
        MRNLog(kMRNLogDebug, "Asked to take bringup assertion for {} with pid {}, but we already have one, so doing nothing",
               serverIdentifier_, pid);
        return;
    }
    MRNLog(kMRNLogDebug, "Taking bringup assertion for {} with pid {}", serverIdentifier_, pid);
    auto assertion = ProcessAssertion::createForProcess(pid, kMRNBringUpAssertion.flags, kMRNBringUpAssertion.reason,
                                                        serverIdentifier_);
    bringupAssertion_ = assertion;
    assertion->acquire([weak = weakRecord(), made = std::weak_ptr(assertion), pid](bool granted) {
        auto self = weak.lock();
        if (!self) return;
        if (!granted) {
            MRNLog(kMRNLogWarning,
                   "failed to acquire bring-up assertion for extension {} with pid {}. This may just be because the "
                   "process isn't running anymore",
                   self->serverIdentifier_, pid);
            std::lock_guard l(self->bringupMutex_);
            // Only this answer's own assertion: a newer one taken meanwhile stays.
            if (self->bringupAssertion_ == made.lock()) self->bringupAssertion_ = nullptr;
            return;
        }
        MRNLog(kMRNLogDebug, "acquired bring-up assertion for extension {} with pid {}", self->serverIdentifier_, pid);
        Queue::main()->after(kMRNBringUpAssertionLimit, [weak] {
            if (auto self = weak.lock()) self->releaseBringUpAssertion();
        });
    });
}

void MRNPlugInExtension::releaseBringUpAssertion() {
    ProcessAssertionPtr assertion;
    {
        std::lock_guard l(bringupMutex_);
        if (!bringupAssertion_) return;
        MRNLog(kMRNLogDebug, "releasing bring-up assertion for extension {}", serverIdentifier_);
        assertion = std::move(bringupAssertion_);
        bringupAssertion_ = nullptr;
    }
    dropAssertion(assertion);
}

ProcessAssertionPtr MRNPlugInExtension::processAssertion() const {
    return processAssertionQueue_->syncValue([this] { return processAssertion_; });
}

ProcessAssertionPtr MRNPlugInExtension::complicationAssertion() const {
    return processAssertionQueue_->syncValue([this] { return complicationAssertion_; });
}

ProcessAssertionPtr MRNPlugInExtension::bringupAssertion() const {
    std::lock_guard l(bringupMutex_);
    return bringupAssertion_;
}

int64_t MRNPlugInExtension::processAssertionDeadline() const {
    return processAssertionQueue_->syncValue(
        [this] { return processAssertionTimer_ ? processAssertionTimer_->deadline() : INT64_MAX; });
}

}  // namespace marionel

#include "meshold/Broker/NETPACWrapper.h"

#include "kestros/dispatch/Queue.h"
#include "kestros/dispatch/Source.h"
#include "kestros/net/NetError.h"
#include "kestros/net/PacEngine.h"
#include "kestros/runloop/RunLoop.h"
#include "kestros/runloop/Source.h"

namespace net = kestros::net;

std::shared_ptr<NETPACWrapper> NETPACWrapper::initWithURL(const std::string& pacURL, const std::string& targetURL) {
    if (pacURL.empty() || targetURL.empty()) return nullptr;
    std::shared_ptr<NETPACWrapper> w(new NETPACWrapper());
    w->pacURL = pacURL;
    w->targetURL = targetURL;
    return w->makeSource() ? w : nullptr;
}

std::shared_ptr<NETPACWrapper> NETPACWrapper::initWithScript(const std::string& pacScript,
                                                             const std::string& targetURL) {
    if (pacScript.empty() || targetURL.empty()) return nullptr;
    std::shared_ptr<NETPACWrapper> w(new NETPACWrapper());
    w->pacScript = pacScript;
    w->targetURL = targetURL;
    return w->makeSource() ? w : nullptr;
}

bool NETPACWrapper::makeSource() {
    // The source holds the wrapper weakly: whoever started the evaluation keeps it alive, and a
    // wrapper nobody keeps ends its evaluation.
    std::weak_ptr<NETPACWrapper> weak = weak_from_this();
    auto callback = [weak](std::optional<kestros::plist::Value> proxies, std::optional<kestros::Error> error) {
        if (auto self = weak.lock()) self->handlePACResolution(proxies, error);
    };
    runLoopSource_ = pacScript ? net::pacCreateRunLoopSourceForScript(*pacScript, targetURL, callback)
                               : net::pacCreateRunLoopSourceForURL(*pacURL, targetURL, callback);
    return runLoopSource_ != nullptr;
}

NETPACWrapper::~NETPACWrapper() { cancel(); }

void NETPACWrapper::start() {
    if (!runLoopSource_ || timeoutTimer_) return;
    kestros::runloop::RunLoop::main()->addSource(runLoopSource_, kestros::runloop::kCommonModes);
    timeoutTimer_ = kestros::dispatch::TimerSource::create(kestros::dispatch::Queue::main());
    timeoutTimer_->setTimer(kTimeout, kestros::dispatch::Duration::zero(), kTimeoutLeeway);
    std::weak_ptr<NETPACWrapper> weak = weak_from_this();
    timeoutTimer_->setHandler([weak] {
        if (auto self = weak.lock())
            self->handlePACResolution(std::nullopt, kestros::Error(net::kNetErrorDomain, net::kPacErrorTimedOut,
                                                                   "the proxy configuration did not answer in time"));
    });
    timeoutTimer_->resume();
}

void NETPACWrapper::handlePACResolution(const std::optional<kestros::plist::Value>& proxies,
                                        const std::optional<kestros::Error>& error) {
    auto self = shared_from_this();  // the delegate may drop its last reference
    if (auto d = delegate.lock()) d->pacLookupComplete(self, proxies, error);
    cancel();
}

void NETPACWrapper::cancel() {
    if (timeoutTimer_) {
        timeoutTimer_->cancel();
        timeoutTimer_.reset();
    }
    if (runLoopSource_) {
        kestros::runloop::RunLoop::main()->removeSource(runLoopSource_, kestros::runloop::kCommonModes);
        runLoopSource_->invalidate();
        runLoopSource_.reset();
    }
}

bool NETPACWrapper::isTimeoutError(const std::optional<kestros::Error>& error) {
    return error && error->domain() == net::kNetErrorDomain && error->code() == net::kPacErrorTimedOut;
}

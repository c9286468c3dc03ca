/*
 * Spreads the daemon's calls over four providers and answers for them as one: a call is filed with
 * the provider for its concrete type, and lookups and lists walk the providers in a fixed order.
 * The controller keeps no calls of its own, so a list is rebuilt from the providers on each
 * request. It also stores one call model state, and comparing a new state with it decides whether
 * clients need to hear of a change.
 */
#include "ringwardd/DWXRingwardDaemon/RWDCallController.h"
#include "ringwardd/DWXRingwardDaemon/Relay/RWDLKSCall.h"
#include "ringwardd/DWXRingwardDaemon/Relay/RWDRelayCall.h"

#include "kestros/dwx/DWXLogging.h"
#include "ringwardd/DWXRingwardDaemon/RWDCallCapabilities.h"
#include "kestros/plist/Serialization.h"

using kestros::plist::Value;

namespace {
// Serves the log lines below; a value that cannot be encoded shows as "?" and does not stop the
// update.
std::string text(const Value& v) {
    auto j = kestros::plist::encodeJson(v, false);
    return j ? *j : std::string("?");
}
}  // namespace

Value DWXCallModelStateWithAllPropertiesAllowed() {
    return kestros::plist::Dictionary()
        .set("swappable", true)
        .set("mergeable", true)
        .set("holdAllowed", true)
        .set("addCallAllowed", true)
        .set("endAndAnswerAllowed", true)
        .set("hardPauseAvailable", true)
        .freeze();
}

std::shared_ptr<RWDCallController> RWDCallController::create() {
    // The constructor is private, so make_shared cannot reach it. The object must have its
    // shared_ptr before the loop below hands out weak references to it.
    auto self = std::shared_ptr<RWDCallController>(new RWDCallController());
    self->callModelState_ = DWXCallModelStateWithAllPropertiesAllowed();
    self->telephonyCallDataSource_ = RWDTelephonyCallDataSource::create();
    // The two hosting flags are a snapshot taken at creation.
    auto capabilities = RWDCallCapabilities::sharedInstance()->state();
    self->visoralCallDataSource_ = RWDVisoralCallDataSource::create(capabilities.supportsHostingVisoralAudioCalls,
                                                                     capabilities.supportsHostingVisoralVideoCalls);
    self->lksCallDataSource_ = std::make_shared<RWDCallDataSource>();
    self->relayCallDataSource_ = RWDRelayCallDataSource::create();
    // This order is the order in which lookups search and in which currentCalls joins the lists.
    self->callDataSources_ = {self->telephonyCallDataSource_, self->visoralCallDataSource_, self->lksCallDataSource_,
                              self->relayCallDataSource_};
    for (const auto& s : self->callDataSources_) s->setCallController(self);
    return self;
}

// Goes by dynamic type, not by service number. A null call, or one of none of these four types,
// matches no cast and is dropped. The chosen provider then decides from the status whether to
// start or stop tracking.
void RWDCallController::registerCall(const RWDCallPtr& call) {
    if (std::dynamic_pointer_cast<RWDTelephonyCall>(call)) telephonyCallDataSource_->registerCall(call);
    else if (std::dynamic_pointer_cast<RWDVisoralCall>(call)) visoralCallDataSource_->registerCall(call);
    else if (std::dynamic_pointer_cast<RWDLKSCall>(call)) lksCallDataSource_->registerCall(call);
    else if (std::dynamic_pointer_cast<RWDRelayCall>(call)) relayCallDataSource_->registerCall(call);
}

RWDCallPtr RWDCallController::callWithUniqueProxyIdentifier(const std::string& identifier) const {
    for (const auto& s : callDataSources_)
        if (auto c = s->callWithUniqueProxyIdentifier(identifier)) return c;
    return nullptr;
}

// Searches one provider, so the identifier of a cellular call gives null here although
// callWithUniqueProxyIdentifier would find it.
RWDCallPtr RWDCallController::lksCallWithUniqueProxyIdentifier(const std::string& identifier) const {
    return lksCallDataSource_->callWithUniqueProxyIdentifier(identifier);
}

RWDCallPtr RWDCallController::relayCallWithUniqueProxyIdentifier(const std::string& identifier) const {
    return relayCallDataSource_->callWithUniqueProxyIdentifier(identifier);
}

RWDCallPtr RWDCallController::relayCallWithProxyCall(const DWXProxyCall& proxyCall) const {
    return relayCallWithUniqueProxyIdentifier(proxyCall.uniqueProxyIdentifier);
}

std::vector<RWDCallPtr> RWDCallController::currentCalls() const {
    std::vector<RWDCallPtr> out;
    for (const auto& s : callDataSources_) {
        auto calls = s->calls();
        out.insert(out.end(), calls.begin(), calls.end());
    }
    return out;
}

std::vector<DWXProxyCall> RWDCallController::currentProxyCalls() const {
    std::vector<DWXProxyCall> out;
    for (const auto& c : currentCalls()) out.push_back(DWXProxyCall::proxyCallWithCall(*c));
    return out;
}

// A true answer is the signal to tell clients; with an equal state the caller can stop there.
bool RWDCallController::updateProxyCallModelStateWithCallModelState(const Value& state) {
    if (state == callModelState_) {
        RWDLog("CallController", 2, "Not updating proxy call model state. Was {} and still is {}", text(callModelState_),
               text(state));
        return false;
    }
    RWDLog("CallController", 2, "Updating proxy call model state. Was {} and is now {}", text(callModelState_), text(state));
    callModelState_ = state;
    return true;
}

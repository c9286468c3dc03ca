#include "HandrosSystemShell/Workspace/HDRSHLPresentationContext.h"

#include <fmt/format.h>

HDRSHLPresentationContextPtr HDRSHLPresentationContext::contextFromPresentation(const HDRSHLPresentationContext& p) {
    auto c = std::make_shared<HDRSHLPresentationContext>(p.presentationIdentifier_, p.presentationName_);
    c->setActivationSettings(p.activation_.get());
    c->setDeactivationSettings(p.deactivation_.get());
    c->setStateSettings(p.state_.get());
    return c;
}

// A holder is made only for a write that stores something.
void HDRSHLPresentationContext::setFlagForActivationSetting(int64_t flag, uint32_t s) {
    if (!activation_ && flag == kHDRSHLFlagNotSet) return;
    if (!activation_) activation_ = std::make_shared<HDRSHLActivationSettings>();
    activation_->setFlag(flag, s);
}

void HDRSHLPresentationContext::setObjectForActivationSetting(std::optional<kestros::plist::Value> o, uint32_t s) {
    if (!activation_ && (!o || o->isNull())) return;
    if (!activation_) activation_ = std::make_shared<HDRSHLActivationSettings>();
    activation_->setObject(std::move(o), s);
}

void HDRSHLPresentationContext::applyActivationSettings(const HDRSHLActivationSettings* other) {
    if (!other) return;
    if (!activation_) activation_ = std::make_shared<HDRSHLActivationSettings>();
    activation_->apply(other);
}

void HDRSHLPresentationContext::setFlagForDeactivationSetting(int64_t flag, uint32_t s) {
    if (!deactivation_ && flag == kHDRSHLFlagNotSet) return;
    if (!deactivation_) deactivation_ = std::make_shared<HDRSHLDeactivationSettings>();
    deactivation_->setFlag(flag, s);
}

void HDRSHLPresentationContext::setObjectForDeactivationSetting(std::optional<kestros::plist::Value> o, uint32_t s) {
    if (!deactivation_ && (!o || o->isNull())) return;
    if (!deactivation_) deactivation_ = std::make_shared<HDRSHLDeactivationSettings>();
    deactivation_->setObject(std::move(o), s);
}

void HDRSHLPresentationContext::applyDeactivationSettings(const HDRSHLDeactivationSettings* other) {
    if (!other) return;
    if (!deactivation_) deactivation_ = std::make_shared<HDRSHLDeactivationSettings>();
    deactivation_->apply(other);
}

void HDRSHLPresentationContext::setFlagForStateSetting(int64_t flag, uint32_t s) {
    if (!state_ && flag == kHDRSHLFlagNotSet) return;
    if (!state_) state_ = std::make_shared<HDRSHLStateSettings>();
    state_->setFlag(flag, s);
}

void HDRSHLPresentationContext::setObjectForStateSetting(std::optional<kestros::plist::Value> o, uint32_t s) {
    if (!state_ && (!o || o->isNull())) return;
    if (!state_) state_ = std::make_shared<HDRSHLStateSettings>();
    state_->setObject(std::move(o), s);
}

void HDRSHLPresentationContext::applyStateSettings(const HDRSHLStateSettings* other) {
    if (!other) return;
    if (!state_) state_ = std::make_shared<HDRSHLStateSettings>();
    state_->apply(other);
}

std::string HDRSHLPresentationContext::description() const {
    auto d = [](auto& p) { return p ? p->description() : std::string("(null)"); };
    return fmt::format("<HDRSHLPresentationContext:{}> {} presentation: <{}> activate: <{}> deactivate: <{}>",
                       static_cast<const void*>(this), presentationIdentifier_, d(state_), d(activation_), d(deactivation_));
}

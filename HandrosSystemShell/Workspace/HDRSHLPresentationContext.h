#pragma once

// What the workspace knows about one presentation (an application): identifier, name and the
// activation, deactivation and state settings, each holder created on the first write that needs
// it. Holders given to setters are copied, never shared.

#include <memory>
#include <optional>
#include <string>

#include "HandrosSystemShell/Workspace/HDRSHLSettings.h"

class HDRSHLPresentationContext;
using HDRSHLPresentationContextPtr = std::shared_ptr<HDRSHLPresentationContext>;

class HDRSHLPresentationContext {
public:
    HDRSHLPresentationContext(std::string identifier, std::string name)
        : presentationIdentifier_(std::move(identifier)), presentationName_(std::move(name)) {}
    static HDRSHLPresentationContextPtr contextFromPresentation(const HDRSHLPresentationContext& presentation);
    HDRSHLPresentationContextPtr copy() const { return contextFromPresentation(*this); }

    const std::string& presentationIdentifier() const { return presentationIdentifier_; }
    const std::string& presentationName() const { return presentationName_; }

    const HDRSHLActivationSettingsPtr& activationSettings() const { return activation_; }
    void setActivationSettings(const HDRSHLActivationSettings* s) { activation_ = s ? s->copy() : nullptr; }
    const HDRSHLDeactivationSettingsPtr& deactivationSettings() const { return deactivation_; }
    void setDeactivationSettings(const HDRSHLDeactivationSettings* s) { deactivation_ = s ? s->copy() : nullptr; }
    const HDRSHLStateSettingsPtr& stateSettings() const { return state_; }
    void setStateSettings(const HDRSHLStateSettings* s) { state_ = s ? s->copy() : nullptr; }

    void clearActivationSettings() { activation_.reset(); }
    void setFlagForActivationSetting(int64_t flag, uint32_t s);
    int64_t flagForActivationSetting(uint32_t s) const { return activation_ ? activation_->flag(s) : kHDRSHLFlagNotSet; }
    bool boolForActivationSetting(uint32_t s) const { return activation_ && activation_->boolFor(s); }
    void setObjectForActivationSetting(std::optional<kestros::plist::Value> o, uint32_t s);
    std::optional<kestros::plist::Value> objectForActivationSetting(uint32_t s) const {
        return activation_ ? activation_->object(s) : std::nullopt;
    }
    void applyActivationSettings(const HDRSHLActivationSettings* other);

    void clearDeactivationSettings() { deactivation_.reset(); }
    void setFlagForDeactivationSetting(int64_t flag, uint32_t s);
    int64_t flagForDeactivationSetting(uint32_t s) const {
        return deactivation_ ? deactivation_->flag(s) : kHDRSHLFlagNotSet;
    }
    bool boolForDeactivationSetting(uint32_t s) const { return deactivation_ && deactivation_->boolFor(s); }
    void setObjectForDeactivationSetting(std::optional<kestros::plist::Value> o, uint32_t s);
    std::optional<kestros::plist::Value> objectForDeactivationSetting(uint32_t s) const {
        return deactivation_ ? deactivation_->object(s) : std::nullopt;
    }
    void applyDeactivationSettings(const HDRSHLDeactivationSettings* other);

    void clearStateSettings() { state_.reset(); }
    void setFlagForStateSetting(int64_t flag, uint32_t s);
    int64_t flagForStateSetting(uint32_t s) const { return state_ ? state_->flag(s) : kHDRSHLFlagNotSet; }
    bool boolForStateSetting(uint32_t s) const { return state_ && state_->boolFor(s); }
    void setObjectForStateSetting(std::optional<kestros::plist::Value> o, uint32_t s);
    std::optional<kestros::plist::Value> objectForStateSetting(uint32_t s) const {
        return state_ ? state_->object(s) : std::nullopt;
    }
    void applyStateSettings(const HDRSHLStateSettings* other);

    std::string description() const;

private:
    std::string presentationIdentifier_;
    std::string presentationName_;
    HDRSHLActivationSettingsPtr activation_;
    HDRSHLDeactivationSettingsPtr deactivation_;
    HDRSHLStateSettingsPtr state_;
};

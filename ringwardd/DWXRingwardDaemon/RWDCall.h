#pragma once

// The daemon's call: a platform call with its dial request, a status computed from an override
// or the kind's own source, and an announcement to its delegate at every real change.

#include <memory>
#include <optional>

#include "kestros/dwx/DWXCall.h"

class RWDCall;

class RWDCallDelegate {
public:
    virtual ~RWDCallDelegate() = default;
    virtual void propertiesChangedForCall(const std::shared_ptr<RWDCall>& call) = 0;
};

class RWDCall : public DWXCall {
public:
    explicit RWDCall(std::string uniqueProxyIdentifier) : DWXCall(std::move(uniqueProxyIdentifier)) {}

    virtual void dialWithRequest(const DWXDialRequest& request);
    void disconnectWithReason(int reason) override { DWXCall::disconnectWithReason(reason); }
    virtual void updateForDisconnection() {}
    void updateWithProxyCall(const DWXProxyCall& proxy);

    int callStatus() const final;
    virtual int callStatusFromUnderlyingSource() const { return 0; }
    virtual bool shouldOverrideCallStatus() const;
    virtual int callStatusFromOverride() const { return DWXCallStatusDisconnected; }

    std::string destinationID() const override;
    int callIdentifier() const override;
    bool isOutgoing() const override;
    bool isVoicemail() const override;
    bool isEmergencyCall() const override;

    // Tells the delegate (nothing without one).
    void propertiesChanged();

    std::shared_ptr<RWDCallDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<RWDCallDelegate> d) { delegate_ = std::move(d); }
    const std::optional<DWXDialRequest>& dialRequest() const { return dialRequest_; }
    void setDialRequest(std::optional<DWXDialRequest> r) { dialRequest_ = std::move(r); }
    // The other device silenced this call's ringtone (so telling it back would be an echo).
    bool ringtoneSuppressedRemotely() const { return ringtoneSuppressedRemotely_; }
    void setRingtoneSuppressedRemotely(bool v) { ringtoneSuppressedRemotely_ = v; }

    std::string description() const override;
    virtual const char* className() const { return "RWDCall"; }

protected:
    void propertyDidChange() override { propertiesChanged(); }

private:
    std::weak_ptr<RWDCallDelegate> delegate_;
    std::optional<DWXDialRequest> dialRequest_;
    bool ringtoneSuppressedRemotely_ = false;
};

using RWDCallPtr = std::shared_ptr<RWDCall>;

#pragma once

// The UI-trigger relay for the paired phone on the identity-services service
// "com.quillon.private.alvorn.whirlex.uitrigger": type 1 lists the triggers, type 2 fires one;
// each is answered with its response message (priority 300, 30 s). Requests are accepted only
// from the default paired device and only on internal installs.

#include <memory>
#include <string>

#include "kestros/lks/Service.h"

namespace whirlex {

inline constexpr const char* kWLXUITriggerLKSServiceName = "com.quillon.private.alvorn.whirlex.uitrigger";
inline constexpr int64_t kWLXUITriggerResponsePriority = 300;
inline constexpr double kWLXUITriggerResponseTimeout = 30;

class WLXUIUITriggerLKSService : public kestros::lks::ServiceDelegate,
                                 public std::enable_shared_from_this<WLXUIUITriggerLKSService> {
public:
    static std::shared_ptr<WLXUIUITriggerLKSService> sharedInstance();
    static std::shared_ptr<WLXUIUITriggerLKSService> create(bool internalInstall);

    void serviceAccountIncomingUnhandledProtobufFromIDContext(kestros::lks::Service& service,
                                                              const kestros::lks::Account& account,
                                                              const kestros::lks::Protobuf& protobuf,
                                                              const std::string& fromID,
                                                              const kestros::lks::MessageContext& context) override;

    uint64_t refusedRequests() const { return refused_; }

    explicit WLXUIUITriggerLKSService(bool internalInstall) : internal_(internalInstall) {}

private:
    void lksUIProviders(const kestros::lks::Protobuf& request, const kestros::lks::MessageContext& context);
    void lksRequestUITrigger(const kestros::lks::Protobuf& request, const kestros::lks::MessageContext& context);
    std::string sendProtobufResponse(const std::vector<uint8_t>& response, uint16_t type,
                                     const kestros::lks::Protobuf& request,
                                     const kestros::lks::MessageContext& context, const char* errorText);
    bool fromPairedDevice(const std::string& fromID) const;

    kestros::lks::ServicePtr service_;
    bool internal_;
    uint64_t refused_ = 0;
};

}  // namespace whirlex

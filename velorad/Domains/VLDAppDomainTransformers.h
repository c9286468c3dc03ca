#pragma once

// The domains the wrist device's apps carry out: workouts, the activity rings, maps, mail and
// messages. Each transformer turns the server's command into the app's task request (a record
// whose "class" names its kind, handed to the app's taskmaster) and the outcome into the reply.

#include <optional>
#include <string>

#include "kestros/af/AFTaskRequests.h"
#include "kestros/plist/Value.h"
#include "kestros/vco/VCOConstants.h"
#include "velorad/Domains/VLDVeloraTaskService.h"

// The goal types, by the kind of quantity the goal is.
enum VLDGoalType : int64_t { kVLDGoalTypeNone = 0, kVLDGoalTypeEnergy = 1, kVLDGoalTypeDistance = 2, kVLDGoalTypeTime = 3 };

// The request of a command of these domains; none for any other command.
std::optional<VLDVeloraRequest> vld_transformedWorkoutRequest(const kestros::vco::AceObject& command);
std::optional<VLDVeloraRequest> vld_transformedShowActivityRequest(const kestros::vco::AceObject& command);
std::optional<VLDVeloraRequest> vld_transformedMapsRequest(const kestros::vco::AceObject& command);
std::optional<VLDVeloraRequest> vld_transformedSendEmailRequest(const kestros::vco::AceObject& command);
std::optional<VLDVeloraRequest> vld_messagesRequest(const kestros::vco::AceObject& command);
// The reply of a carried-out command; none for a command of no domain here.
kestros::vco::AceObjectPtr vld_transformedSuccessResponse(const kestros::vco::AceObjectPtr& command);

class VLDAppDomainTransformer : public VLDAceRequestTransformer, public VLDAceResponseTransformer {
public:
    void getVeloraRequestForClientBoundAceCommand(const kestros::vco::AceObjectPtr& command,
                                                  VLDVeloraRequestCompletion completion) override;
    // An error: the command's generic error reply; otherwise its success reply.
    kestros::vco::AceObjectPtr aceCommandForVeloraResponse(const std::optional<kestros::plist::Value>& response,
                                                           const std::optional<kestros::Error>& error,
                                                           const kestros::vco::AceObjectPtr& requestCommand) override;

protected:
    virtual std::optional<VLDVeloraRequest> representation(const kestros::vco::AceObject& command) const = 0;
};

class VLDWorkoutTransformer : public VLDAppDomainTransformer {
public:
    // Errors of the workout app's domain first become the failure of the workout error table.
    kestros::vco::AceObjectPtr aceCommandForVeloraResponse(const std::optional<kestros::plist::Value>& response,
                                                           const std::optional<kestros::Error>& error,
                                                           const kestros::vco::AceObjectPtr& requestCommand) override;

protected:
    std::optional<VLDVeloraRequest> representation(const kestros::vco::AceObject& c) const override {
        return vld_transformedWorkoutRequest(c);
    }
};
class VLDHealthTransformer : public VLDAppDomainTransformer {
protected:
    std::optional<VLDVeloraRequest> representation(const kestros::vco::AceObject& c) const override {
        return vld_transformedShowActivityRequest(c);
    }
};
class VLDMapsTransformer : public VLDAppDomainTransformer {
protected:
    std::optional<VLDVeloraRequest> representation(const kestros::vco::AceObject& c) const override {
        return vld_transformedMapsRequest(c);
    }
};
class VLDMailTransformer : public VLDAppDomainTransformer {
protected:
    std::optional<VLDVeloraRequest> representation(const kestros::vco::AceObject& c) const override {
        return vld_transformedSendEmailRequest(c);
    }
};
class VLDMessagesTransformer : public VLDAppDomainTransformer {
protected:
    std::optional<VLDVeloraRequest> representation(const kestros::vco::AceObject& c) const override { return vld_messagesRequest(c); }
};

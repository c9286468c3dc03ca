#pragma once
// The entitlement client's transport answered from a script: requests are kept until a test
// answers all of them at once, each action with success, every named entitlement allowed and
// whatever a subclass adds for its actions.
#include <memory>
#include <string>
#include <vector>

#include "Telvane/Source/Entitlements/HttpCommandDriver.h"

namespace phone_services_testing {

class ScriptedEntitlementServer : public entitlements::EntitlementTransport {
public:
    struct Sent {
        entitlements::Json body;
        Completion completion;
        kestros::dispatch::QueuePtr queue;
    };
    std::vector<Sent> sent;
    std::shared_ptr<void> send(const Request& request, kestros::dispatch::QueuePtr queue, Completion completion) override;
    size_t count(const std::string& action) const;
    void answerAll();

protected:
    virtual void answer(const std::string& action, entitlements::Json& response) const = 0;
};

}  // namespace phone_services_testing

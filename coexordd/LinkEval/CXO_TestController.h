#pragma once

// The test tool's controller (kind 6, internal builds only). Through it the tool makes the daemon
// believe that radio clients have registered: for a kind the tool names, it reuses the controller
// of a real client already connected, or creates one of that kind bound to the tool's own
// connection (so that whatever the simulated client is sent goes to the tool) and announces it to
// the coexistence policy manager and, for the kinds the link evaluation takes, to the hand-over
// manager. The tool can also feed link-preference messages to the simulated telephony client.
// Everything runs on the server queue.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "coexordd/Coex/CXN_Controller.h"

class CXO_TestController : public CXN_Controller {
public:
    // 0 registers a kind, 400 and 401 go to the simulated telephony client; anything else is
    // logged as not handled.
    void handleMessage(const kestros::qpc::qpc_object_t& message) override;
    void handleProcessRegistration(const kestros::qpc::qpc_object_t& message);
    // The first controller of that kind among the reused ones, then among the created ones.
    std::shared_ptr<CXN_Controller> getControllerForProcessId(int64_t kind) const;
    void sendMessageToController(const kestros::qpc::qpc_object_t& message, int64_t kind);

    void addConrollerToExisitngList(const std::shared_ptr<CXN_Controller>& controller);
    void removeControllerFromExistingList(const std::shared_ptr<CXN_Controller>& controller);
    void addConrollerToNewList(std::shared_ptr<CXN_Controller> controller);
    void removeControllerFromNewList(const std::shared_ptr<CXN_Controller>& controller);
    // The tool's session ends: each controller made for it is taken back from the managers it was
    // announced to, as the session of a real client would on leaving; otherwise they would keep
    // serving the simulated clients on a closed connection.
    void releaseNewControllers();

    size_t existingControllerCount() const { return existingControllersList.size(); }
    const std::vector<std::shared_ptr<CXN_Controller>>& newControllers() const { return newControllersList; }
    // The most recently simulated telephony client, which 400 and 401 reach.
    std::shared_ptr<CXN_Controller> simulatedTelephonyClient() const;
    std::string description() const override { return "CXO_TestController"; }

private:
    // Real clients' controllers stay their sessions': the list does not keep them alive.
    std::vector<std::weak_ptr<CXN_Controller>> existingControllersList;
    std::vector<std::shared_ptr<CXN_Controller>> newControllersList;
};

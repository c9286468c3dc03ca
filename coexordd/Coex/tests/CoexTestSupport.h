#pragma once

// A fresh device root with the coexistence service on the in-process transport, recording
// stand-ins for the policy manager and the link-evaluation managers, every log category on and
// written to the captured system log, and clients that present chosen entitlements.

#include <memory>
#include <string>
#include <vector>

#include "coexordd/Coex/CXN_PolicyManager.h"
#include "coexordd/LinkEval/CXO_LinkEvalManagers.h"
#include "kestros/qpc/Api.h"
#include "kestros/testing/DeviceTest.h"

namespace coexordd_testing {

struct ControllerUpdate {
    std::string manager;
    std::shared_ptr<CXN_Controller> controller;
    int64_t kind = 0;
    // At a disconnection: the controller of the client that left.
    std::shared_ptr<CXN_Controller> released;
};

// The real manager (platform and policy loaded) whose session entry points only record.
class RecordingPolicyManager : public CXN_PolicyManager {
public:
    RecordingPolicyManager() = default;
    bool coexSupported() override { return coex; }
    bool iRATSupported() override { return irat; }
    void updateControllerSession(std::shared_ptr<CXN_Controller> controller, int64_t kind) override {
        if (apply) handleUpdateControllerSession(controller, kind);
        updates.push_back({"policy", std::move(controller), kind, nullptr});
    }
    void releaseControllerSession(std::shared_ptr<CXN_Controller> controller, int64_t kind) override {
        if (apply) handleReleaseControllerSession(controller, kind);
        updates.push_back({"policy", nullptr, kind, std::move(controller)});
    }
    void handleSessionNotification(uint64_t messageId) override { notifications.push_back(messageId); }
    void updateControllerState(uint64_t event) override { states.push_back(event); }
    void handleErrorReport(int32_t condition) override { errorReports.push_back(condition); }

    bool coex = true;
    bool irat = true;
    // Also hold the controllers as the real manager does (on the server queue, where sessions call).
    bool apply = false;
    std::vector<ControllerUpdate> updates;
    std::vector<uint64_t> notifications;
    std::vector<uint64_t> states;
    std::vector<int32_t> errorReports;
};

class RecordingLinkEvalManager : public CXO_HandoverManagerInterface {
public:
    RecordingLinkEvalManager(std::string name, std::vector<ControllerUpdate>* log) : name_(std::move(name)), log_(log) {}
    void updateControllerSession(std::shared_ptr<CXN_Controller> controller, int64_t kind) override {
        log_->push_back({name_, std::move(controller), kind, nullptr});
    }
    void setHOAlertUI(bool on) override { alertUI = on; }
    void updateControllerState(const kestros::plist::Value& message) override { states.push_back(message); }
    bool needWiFiLQM() override { return false; }
    kestros::dispatch::QueuePtr getQueue() override { return nullptr; }
    void setWiFiLinkDown(bool) override {}
    bool alertUI = false;
    std::vector<kestros::plist::Value> states;

private:
    std::string name_;
    std::vector<ControllerUpdate>* log_;
};

// One client of the service: what it received, in order, and whether its connection ended.
struct Client {
    kestros::qpc::qpc_connection_t connection;
    std::shared_ptr<std::vector<kestros::qpc::qpc_object_t>> received;
    std::shared_ptr<bool> closed;

    void send(uint64_t id, const kestros::qpc::qpc_object_t& args = nullptr) const;
    void sendRaw(const kestros::qpc::qpc_object_t& message) const;
    void registerAs(int64_t kind) const;
    std::vector<uint64_t> receivedIds() const;
};

class CoexTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // The service listening on its name.
    void startServer();
    // A client whose entitlements grant these kinds.
    Client connect(const std::vector<int64_t>& kinds);
    void setInternalBuild(bool internal);
    // The managers' updates other than the policy manager's, in order.
    std::vector<ControllerUpdate> linkEvalUpdates() const;

    std::shared_ptr<RecordingPolicyManager> policy;
    std::vector<ControllerUpdate> managerUpdates;
    // The installed link-evaluation managers, for the messages each was handed.
    std::shared_ptr<RecordingLinkEvalManager> handoverRecorder, lksRecorder, bandwidthRecorder;
    std::vector<Client> clients;

private:
    int previousMask_ = 0;
};

}  // namespace coexordd_testing

#pragma once

// Doubles of what the Wi-Fi manager client talks to: the Wi-Fi controller (its delegate), the
// policy manager and the three link-evaluation managers, each recording what it was given.

#include <memory>
#include <string>
#include <vector>

#include "coexordd/WiFi/CXN_WiFiServiceEnvironment.h"
#include "kestros/dispatch/Queue.h"

namespace coexordd::testing {

struct FakeWifiDelegate final : CXN_WifiDelegate {
    void powerStateChanged(bool powered) override {
        calls.push_back(std::string("power ") + (powered ? "on" : "off"));
        onServerQueue = serverQueue && serverQueue->isCurrent();
    }
    void WiFiStateChanged(int32_t state, int32_t channel) override {
        calls.push_back("state " + std::to_string(state) + " channel " + std::to_string(channel));
    }
    void WiFiErrorReport() override { calls.push_back("error"); }

    std::vector<std::string> calls;
    kestros::dispatch::QueuePtr serverQueue;
    bool onServerQueue = false;
};

template <class Interface>
struct RecordingManager : Interface {
    explicit RecordingManager(std::string label) : queue(kestros::dispatch::Queue::createSerial(std::move(label))) {}
    void updateControllerState(const kestros::plist::Value& message) override { messages.push_back(message); }
    bool needWiFiLQM() override { return needLQM; }
    void updateControllerSession(std::shared_ptr<CXN_Controller>, int64_t) override {}

    kestros::dispatch::QueuePtr queue;
    bool needLQM = false;
    std::vector<kestros::plist::Value> messages;
};

using FakeLinkEvalManager = RecordingManager<CXO_LinkEvalManagerInterface>;

struct FakeHandoverManager final : RecordingManager<CXO_HandoverManagerInterface> {
    FakeHandoverManager() : RecordingManager("test.handover") {}
    kestros::dispatch::QueuePtr getQueue() override { return queue; }
    void setWiFiLinkDown(bool down) override { linkDown.push_back(down); }
    void setHOAlertUI(bool) override {}

    std::vector<bool> linkDown;
};

struct FakeEnvironment final : CXN_WiFiServiceEnvironment {
    bool coexSupported() override { return coex; }
    bool iRATSupported() override { return iRAT; }
    std::shared_ptr<CXN_WifiDelegate> getWiFiController() override { return controller; }
    kestros::dispatch::QueuePtr serverQueue() override { return server; }
    std::shared_ptr<CXO_HandoverManagerInterface> handoverManager() override { return iRAT ? handover : nullptr; }
    std::shared_ptr<CXO_LinkEvalManagerInterface> lksLinkEvalManager() override { return iRAT ? lks : nullptr; }
    std::shared_ptr<CXO_LinkEvalManagerInterface> bwEvalManager() override { return iRAT ? bw : nullptr; }

    bool coex = true;
    bool iRAT = true;
    std::shared_ptr<FakeWifiDelegate> controller;
    kestros::dispatch::QueuePtr server = kestros::dispatch::Queue::createSerial("test.server");
    std::shared_ptr<FakeHandoverManager> handover = std::make_shared<FakeHandoverManager>();
    std::shared_ptr<FakeLinkEvalManager> lks = std::make_shared<FakeLinkEvalManager>("test.lks");
    std::shared_ptr<FakeLinkEvalManager> bw = std::make_shared<FakeLinkEvalManager>("test.bw");
};

}  // namespace coexordd::testing

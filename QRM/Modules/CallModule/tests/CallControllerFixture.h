#pragma once
// What the call controller's tests share: one product capability set for a test, and the
// controller over the fake IMS agent with the daemon's property bus started in this process.
#include "QRM/Modules/CallModule/CallControllerImpl.h"
#include "QRM/Modules/CallModule/EmergencyNumbers.h"
#include "QRM/Modules/CallModule/tests/CallModuleFakes.h"
#include "Telvane/Source/TVNRestServer/TVNRestServer.h"
#include "kestros/qpc/Testing.h"
#include "kestros/testing/DeviceTest.h"

// Sets one product capability for the test and puts it back however the test ends.
struct CapabilityOverride {
    CapabilityOverride(bool& field, bool value) : field_(field), saved_(field) { field = value; }
    ~CapabilityOverride() { field_ = saved_; }
    bool& field_;
    bool saved_;
};

class ControllerOnBusTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        kestros::qpc::testing::useInProcessTransport(true);
        EmergencyNumbers::resetInstanceForTesting();
        beforeController();
        sink = std::make_shared<RecordingEventSink>();
        setClientEventSink(sink);
        auto server = TVNRestServer::instance();
        server->execute_async([server] { server->start_sync(); });
        drain();
        agent = std::make_shared<FakeImsAgent>(kestros::dispatch::Queue::createSerial("ims.client"));
        controller = CallControllerImpl::create(agent);
        drain();
        agent->play(kIMSEventDaemonReady, nullptr);
        drain();
    }
    void TearDown() override {
        controller.reset();
        drain();
        TVNRestServer::resetInstanceForTests();
        drain();
        setClientEventSink(nullptr);
        afterController();
        EmergencyNumbers::resetInstanceForTesting();
        DeviceTest::TearDown();
    }
    // What a fixture installs before the controller exists, and takes away after it is gone.
    virtual void beforeController() {}
    virtual void afterController() {}

    std::shared_ptr<RecordingEventSink> sink;
    std::shared_ptr<FakeImsAgent> agent;
    std::shared_ptr<CallControllerImpl> controller;
};

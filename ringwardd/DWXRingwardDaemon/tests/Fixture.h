/*
 * Gives the daemon's tests a common setting in one process: services connect over an in-process
 * transport, calls come from a scripted source, and each client gets an identity made for it. A
 * test starts either the controller here or the whole daemon object, then connects clients, and
 * drains the main queue to let queued work run. Much of the state is process-wide, so the
 * tear-down resets it for the next test.
 */
#pragma once

// A call state controller over the in-process transport, a scripted call source and clients
// whose entitlement arrays the test chooses.

#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kestros/dwx/DWXCallCenter.h"
#include "kestros/dwx/DWXCallHistory.h"
#include "kestros/dwx/DWXCallServicesConnection.h"
#include "kestros/dwx/DWXLogging.h"
#include "kestros/qpc/Testing.h"
#include "kestros/telephony/CallSource.h"
#include "kestros/telephony/TelephonyCenter.h"
#include "kestros/testing/DeviceTest.h"
#include "ringwardd/DWXRingwardDaemon/RWDCallCapabilities.h"
#include "ringwardd/DWXRingwardDaemon/RWDCallStateController.h"
#include "ringwardd/DWXRingwardDaemon/RWDTransactionManager.h"

namespace rwdtest {

using kestros::plist::Value;

inline kestros::qpc::PeerIdentity identityWith(const std::vector<std::string>& capabilities, const char* program) {
    // Starts from the test's own identity and replaces just the program and the entitlements. With
    // no capabilities the key is still there, holding an empty array.
    auto id = kestros::qpc::testing::selfIdentity();
    id.program = program;
    std::vector<Value> caps;
    for (const auto& c : capabilities) caps.push_back(Value(c));
    id.entitlements = Value::dictionary({{DWXBundleIdentifierRingwardDaemon, Value::array(std::move(caps))}});
    return id;
}

class ServiceTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        kestros::qpc::testing::useInProcessTransport(true);
        // Installed before a controller or daemon is made, so that it meets the scripted source
        // from the start.
        FNKSetCallSource(source);
    }
    void TearDown() override {
        clients.clear();
        capabilityClients.clear();
        // Null in tests that never call startController, such as those that make the whole daemon
        // object.
        if (controller) controller->invalidate();
        controller.reset();
        RWDCallCapabilities::resetForTests();
        // Work queued by the invalidation runs here, while the call source and the other shared
        // objects reset below are still in place.
        drain();
        FNKSetCallSource(nullptr);
        FNKTelephonyCenterResetForTests();
        DWXCallCenter::resetForTests();
        DWXCallHistoryStore::resetForTests();
        RWDTransactionManager::resetForTests();
        DWXTelephonyResetSimulatedCapabilitiesForTests();
        DWXLogging::resetForTests();
        DeviceTest::TearDown();
    }
    void startController() {
        controller = RWDCallStateController::create();
        drain();
    }
    std::shared_ptr<DWXCallServicesConnection> connect(const std::vector<std::string>& capabilities,
                                                       const char* program = "callclient") {
        // Applies to the next client made, so it has to come directly before the connection is
        // created.
        kestros::qpc::testing::setNextClientIdentity(identityWith(capabilities, program));
        auto c = DWXCallServicesConnection::create();
        // The answer is not wanted; the request and the drain make sure that the service has dealt
        // with the client before the test goes on.
        c->requestInitialState(nullptr);
        drain();
        clients.push_back(c);
        return c;
    }
    std::shared_ptr<DWXCallCapabilitiesConnection> connectCapabilities(const std::vector<std::string>& capabilities) {
        kestros::qpc::testing::setNextClientIdentity(identityWith(capabilities, "capsclient"));
        auto c = DWXCallCapabilitiesConnection::create();
        drain();
        capabilityClients.push_back(c);
        return c;
    }

    std::shared_ptr<FNKScriptedCallSource> source = std::make_shared<FNKScriptedCallSource>();
    std::shared_ptr<RWDCallStateController> controller;
    // Holds the connections until tear-down, even when a test ignores the returned pointer.
    std::vector<std::shared_ptr<DWXCallServicesConnection>> clients;
    std::vector<std::shared_ptr<DWXCallCapabilitiesConnection>> capabilityClients;
};

}  // namespace rwdtest

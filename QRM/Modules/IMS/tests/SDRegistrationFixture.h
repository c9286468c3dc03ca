/*
 * Runs the system determination manager against a fake agent inside the test process and collects
 * what comes out: requests at the agent, log lines at the writer, client events in a mutex-guarded
 * list. A test changes the manager through onQueue, which runs the given function on the manager's
 * queue and drains before it returns, and then inspects those recordings. SetUp must have created
 * the agent and the manager before a helper is used.
 */
#pragma once
// The system determination against the stand-in agent over a real (in-process) QPC connection.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "QRM/Modules/CallModule/FakeImsAgent/FakeImsAgentService.h"
#include "QRM/Modules/IMS/SystemDeterminationManager.h"
#include "QRM/Source/Common/QRMPersistentProperties.h"
#include "Telvane/Source/Logging/FNKLogServer.h"
#include "Telvane/Source/Logging/tests/LoggingTestSupport.h"
#include "Telvane/Source/SystemObserver/tests/GlueTestSupport.h"
#include "Telvane/Source/Events/SystemGlueEvents.h"
#include "Telvane/Source/TVNQpcServer/FNKEvent.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/qpc/Testing.h"
#include "Telvane/Source/IPTelephony/TelephonyPreferences.h"

using namespace kestros::qpc;

namespace sdtest {

constexpr const char* kAgent = "com.quillon.test.sd.imsagent";
constexpr const char* kControl = "com.quillon.test.sd.imsagent.control";

SDRegistrationIdentity identity(std::string privateId, std::vector<std::string> publicIds = {},
                               std::string domain = {}, std::string mcc = {}, std::string mnc = {});

struct ClientEvent {
    int32_t event;
    qpc_object_t dict;
};

// A helper that only reports the data transport it is told and counts service-mask rises.
struct TransportHelper : IMSConnectivityHelperInterface {
    // Stays cellular while getTransportType follows the field, so a test can move the data path
    // without changing the side.
    IMSConnectivityTransport getTransport() const override { return kIMSTransportCellular; }
    void handleServiceMaskUp() override { ++maskUps; }
    DataContextType getTransportType() const override { return transport; }
    int maskUps = 0;
    DataContextType transport = kDataContextBB;
};

class SDRegistrationTest : public glue::testing::GlueTest {
protected:
    void SetUp() override;
    void TearDown() override;
    template <class F>
    void onQueue(F f) {
        auto sd = m;
        // The job holds its own reference to the manager. Since drain follows, a function passed
        // here may capture the test's locals by reference.
        sd->execute_async([sd, f] { f(*sd); });
        drain();
    }
    // Everything but the PDN: relay account, services, Wi-Fi helper with connectivity, country.
    void qualifyOverWifi(uint64_t services = 3);
    std::vector<qpc_object_t> requestsNamed(const std::string& name);
    bool subscribed(int64_t event);
    void playRegistrationActive(int64_t agentServices);
    bool logged(const std::string& text);
    std::vector<ClientEvent> clientEvents(int32_t event);
    bool registered();

    std::shared_ptr<FakeImsAgentService> agent;
    std::shared_ptr<SystemDeterminationManager> m;
    std::shared_ptr<RecordingWriter> writer;
    std::mutex eventsMutex;
    std::vector<ClientEvent> events;
};

}  // namespace sdtest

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

inline SDRegistrationIdentity identity(std::string privateId, std::vector<std::string> publicIds = {},
                                std::string domain = {}, std::string mcc = {}, std::string mnc = {}) {
    SDRegistrationIdentity id;
    id.privateId = std::move(privateId);
    id.publicIds = std::move(publicIds);
    id.domain = std::move(domain);
    id.mcc = std::move(mcc);
    id.mnc = std::move(mnc);
    return id;
}

struct ClientEvent {
    int32_t event;
    qpc_object_t dict;
};

class SDRegistrationTest : public glue::testing::GlueTest {
protected:
    void SetUp() override {
        GlueTest::SetUp();
        kestros::qpc::testing::useInProcessTransport(true);
        writer = std::make_shared<RecordingWriter>();
        FNKLogServer::instance()->addWriter(writer);
        SystemDeterminationManager::setClientEventSenderForTests([this](int32_t e, const qpc_object_t& d) {
            std::lock_guard lock(eventsMutex);
            events.push_back({e, d});
        });
        agent = FakeImsAgentService::start(kAgent, kControl);
        ASSERT_NE(agent, nullptr);
        m = SystemDeterminationManager::sharedInstance();
        drain();
        onQueue([](SystemDeterminationManager& sd) { sd.initialize_sync(kAgent); });
    }
    void TearDown() override {
        if (agent) agent->stop();
        drain();
        m.reset();
        SystemDeterminationManager::resetInstanceForTests();
        drain();
        SystemDeterminationManager::setClientEventSenderForTests(nullptr);
        agent.reset();
        GlueTest::TearDown();
    }
    template <class F>
    void onQueue(F f) {
        auto sd = m;
        sd->execute_async([sd, f] { f(*sd); });
        drain();
    }
    // Everything but the PDN: relay account, services, Wi-Fi helper with connectivity, country.
    void qualifyOverWifi(uint64_t services = 3) {
        onQueue([services](SystemDeterminationManager& sd) {
            sd.setRegMaskBit_sync(kRegMaskEnabled, true);
            sd.setCurrentHelperType_sync(SDConnHelperType::kHelperWifi);
            sd.setWifiInterfaceName_sync("ipsec1");
            sd.setCountrySetForTests_sync(true);
            sd.setRelayCallingSupport_sync(true, identity("relay-private", {"sip:relay-public"}, "ims.example", "310", "26"));
            sd.handleImsPref_sync(services, false);
            sd.connectivityUp_sync();
            sd.handleImsPdpActive_sync(true);
        });
    }
    std::vector<qpc_object_t> requestsNamed(const std::string& name) {
        drain();
        std::vector<qpc_object_t> out;
        for (const auto& r : agent->requests()) {
            const char* n = qpc_dictionary_get_string(r, "request");
            if (n && name == n) out.push_back(r);
        }
        return out;
    }
    bool subscribed(int64_t event) {
        for (const auto& r : requestsNamed("kSubscribeForNotification"))
            if (qpc_dictionary_get_int64(r, "kEventKey") == event && qpc_dictionary_get_bool(r, "kEventEnableKey"))
                return true;
        return false;
    }
    void playRegistrationActive(int64_t agentServices) {
        auto d = qpc_dictionary_create();
        qpc_dictionary_set_int64(d, "kRegServicesMask", agentServices);
        agent->play(kIMSEventRegistrationActive, d);
        drain();
    }
    bool logged(const std::string& text) {
        drain();
        for (const auto& l : writer->lines())
            if (l.text.find(text) != std::string::npos) return true;
        return false;
    }
    std::vector<ClientEvent> clientEvents(int32_t event) {
        std::lock_guard lock(eventsMutex);
        std::vector<ClientEvent> out;
        for (const auto& e : events)
            if (e.event == event) out.push_back(e);
        return out;
    }
    bool registered() {
        bool r = false, wifi = false;
        uint64_t services = 0;
        int transport = 0;
        m->isAPRegistered(r, services, wifi, transport, 1);
        return r;
    }

    std::shared_ptr<FakeImsAgentService> agent;
    std::shared_ptr<SystemDeterminationManager> m;
    std::shared_ptr<RecordingWriter> writer;
    std::mutex eventsMutex;
    std::vector<ClientEvent> events;
};

}  // namespace sdtest

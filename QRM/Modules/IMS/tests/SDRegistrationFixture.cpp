// The registration fixture, compiled once for all the test files that use it.
#include "QRM/Modules/IMS/tests/SDRegistrationFixture.h"

namespace sdtest {

// Fills the fields a test names and leaves the rest of the record at its defaults; a test that
// also needs an IMSI sets it on the returned value.
SDRegistrationIdentity identity(std::string privateId, std::vector<std::string> publicIds, std::string domain,
                               std::string mcc, std::string mnc) {
    SDRegistrationIdentity id;
    id.privateId = std::move(privateId);
    id.publicIds = std::move(publicIds);
    id.domain = std::move(domain);
    id.mcc = std::move(mcc);
    id.mnc = std::move(mnc);
    return id;
}

void SDRegistrationTest::SetUp() {
    GlueTest::SetUp();
    kestros::qpc::testing::useInProcessTransport(true);
    // The writer and the event sender go in before the manager is obtained and initialized, so
    // what it logs and sends during start is recorded too.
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

// Undoes SetUp in an order that keeps callbacks valid: the agent stops and queued work finishes
// while the manager still exists, then the fixture's own reference goes before the shared instance
// is reset. The event sender captures this fixture, so it is removed after the last drain and
// before the fixture is destroyed.
void SDRegistrationTest::TearDown() {
    if (agent) agent->stop();
    drain();
    m.reset();
    SystemDeterminationManager::resetInstanceForTests();
    drain();
    SystemDeterminationManager::setClientEventSenderForTests(nullptr);
    agent.reset();
    GlueTest::TearDown();
}

void SDRegistrationTest::qualifyOverWifi(uint64_t services) {
    onQueue([services](SystemDeterminationManager& sd) {
        sd.setRegMaskBit_sync(kRegMaskEnabled, true);
        sd.setCurrentHelperType_sync(SDConnHelperType::kHelperWifi);
        sd.setWifiInterfaceName_sync("ipsec1");
        sd.setCountrySetForTests_sync(true);
        sd.setRelayCallingSupport_sync(true, identity("relay-private", {"sip:relay-public"}, "ims.example", "310", "26"));
        sd.handleImsPref_sync(services, false);
        sd.connectivityUp_sync();
        sd.handleImsPdpActive_sync(true);
        // Over iWLAN registration waits for the country of origination, asked afresh with the
        // PDN: the last known country answers, before the helper's own service mask arrives.
        sd.handleCountryOfOrigination_sync();
    });
}

std::vector<qpc_object_t> SDRegistrationTest::requestsNamed(const std::string& name) {
    drain();
    std::vector<qpc_object_t> out;
    for (const auto& r : agent->requests()) {
        // A request without a name gives a null pointer, which must not reach the string
        // comparison. Matches keep the agent's order, so back() is the latest.
        const char* n = qpc_dictionary_get_string(r, "request");
        if (n && name == n) out.push_back(r);
    }
    return out;
}

// True once an enabling request for the event has been recorded; a later request that disables it
// does not change the answer.
bool SDRegistrationTest::subscribed(int64_t event) {
    for (const auto& r : requestsNamed("kSubscribeForNotification"))
        if (qpc_dictionary_get_int64(r, "kEventKey") == event && qpc_dictionary_get_bool(r, "kEventEnableKey"))
            return true;
    return false;
}

void SDRegistrationTest::playRegistrationActive(int64_t agentServices) {
    auto d = qpc_dictionary_create();
    qpc_dictionary_set_int64(d, "kRegServicesMask", agentServices);
    agent->play(kIMSEventRegistrationActive, d);
    drain();
}

// Searches everything recorded since SetUp by substring, so a line from an earlier step also
// satisfies it.
bool SDRegistrationTest::logged(const std::string& text) {
    drain();
    for (const auto& l : writer->lines())
        if (l.text.find(text) != std::string::npos) return true;
    return false;
}

// Does not drain, unlike its neighbours: callers run it after onQueue or another draining helper.
std::vector<ClientEvent> SDRegistrationTest::clientEvents(int32_t event) {
    std::lock_guard lock(eventsMutex);
    std::vector<ClientEvent> out;
    for (const auto& e : events)
        if (e.event == event) out.push_back(e);
    return out;
}

bool SDRegistrationTest::registered() {
    bool r = false, wifi = false;
    uint64_t services = 0;
    int transport = 0;
    m->isAPRegistered(r, services, wifi, transport, 1);
    return r;
}

}  // namespace sdtest

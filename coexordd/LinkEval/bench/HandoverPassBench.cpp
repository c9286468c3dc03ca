// The cost of one evaluation pass on the hand-over queue: two link-preference clients with three
// contexts each (data, voice, relayed call), a Wi-Fi controller whose service is associated and
// primary, and the logging categories at their defaults. Each round moves the contexts between
// Wi-Fi and cellular (the link goes down and up again), so every pass changes every context and
// sends both clients a notification.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include "coexordd/Coex/CXN_Logging.h"
#include "coexordd/Coex/CXN_PolicyManager.h"
#include "coexordd/Coex/CXN_WiFiController.h"
#include "coexordd/LinkEval/CXO_HandoverManager.h"
#include "coexordd/LinkEval/CXO_WiFiServiceAccess.h"
#include "coexordd/LinkEval/CXO_iRATClientController.h"
#include "kestros/root/Root.h"

using kestros::plist::Value;

namespace {

class SilentClient : public CXO_iRATClientController {
protected:
    void sendLinkPreference(uint64_t, const Value&) override {}
};

class ReadyWiFi : public CXO_WiFiServiceAccess {
public:
    bool isAssociated() override { return true; }
    bool isWiFiPrimaryInterface() override { return true; }
    void enableLQMUpdate() override {}
    void disableLQMUpdate() override {}
    void setRSSI(int64_t) override {}
    void setSNR(int64_t) override {}
};

Value subscription(uint64_t clientType) {
    std::vector<Value> records;
    for (uint64_t app : {0, 1, 2}) records.push_back(Value::dictionary({{"kCXOApplicationType", Value(app)}}));
    return Value::dictionary({{"kMessageId", Value(uint64_t(400))},
                              {"kClientType", Value(clientType)},
                              {"kMessageArgs", Value::dictionary({{"kCXOApplicationTypeList", Value::array(records)}})}});
}

void BM_EvaluationPassTwoClientsThreeContexts(benchmark::State& state) {
    char dir[] = "/tmp/coexordd-bench-XXXXXX";
    kestros::root::setRoot(::mkdtemp(dir));
    CXN_PolicyManagerSingleton();
    CXN_Logging::setCurrentLogLevel(kCXNDefaultLogLevels);
    auto service = std::make_shared<ReadyWiFi>();
    CXO_SetWiFiServiceResolver([service](const std::shared_ptr<CXN_Controller>&) { return service; });
    auto manager = CXO_HandoverManager::CXO_HandoverManagerSingleton();
    auto queue = manager->getQueue();
    std::vector<std::shared_ptr<SilentClient>> clients;
    for (int64_t kind : {7, 8}) {
        auto c = std::make_shared<SilentClient>();
        c->initWithConnection(nullptr, kind);
        manager->updateControllerSession(c, kind);
        clients.push_back(c);
    }
    manager->updateControllerSession(std::make_shared<CXN_WiFiController>(), 1);
    manager->updateControllerState(subscription(ClientTelvane));
    manager->updateControllerState(subscription(ClientMeshold));
    queue->sync([&] { manager->handleSessionNotification(Value::dictionary({{"kMessageId", Value(uint64_t(102))}})); });
    bool down = false;
    for (auto _ : state) {
        down = !down;
        queue->sync([&] {
            manager->setWiFiLinkDown(down);
            manager->evaluateHandover();
        });
    }
}
BENCHMARK(BM_EvaluationPassTwoClientsThreeContexts);

}  // namespace

BENCHMARK_MAIN();

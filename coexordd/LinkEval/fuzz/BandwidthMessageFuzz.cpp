// Streaming clients' messages (subscriptions 404, status updates 405) and the Wi-Fi service's link
// events (103, 1000) as the bandwidth evaluator takes them, written as a property list or as a QPC
// message body: through the iRAT client of kind 13 (which tags and forwards it) and straight to the
// evaluator. Whatever arrives, every context is on cellular or Wi-Fi, a client holds no more
// contexts than records, and an estimate sent never has a minimum above the Wi-Fi service's.
#include "FuzzSupport.h"
#include "coexordd/Coex/CXN_WiFiController.h"
#include "coexordd/LinkEval/CXO_BWEvalManager.h"
#include "coexordd/LinkEval/CXO_HandoverManager.h"
#include "coexordd/LinkEval/CXO_LinkEvalManagers.h"
#include "coexordd/LinkEval/CXO_WiFiServiceAccess.h"
#include "coexordd/LinkEval/CXO_iRATClientController.h"
#include "kestros/plist/Serialization.h"
#include "kestros/qpc/Convert.h"
#include "kestros/qpc/Wire.h"

using namespace kestros;

namespace {

constexpr uint64_t kWiFiMin = 20000, kWiFiMax = 50000;

class RecordingClient : public CXO_iRATClientController {
public:
    std::vector<plist::Value> sent;

protected:
    void sendLinkPreference(uint64_t, const plist::Value& args) override { sent.push_back(args); }
};

class AssociatedWiFi : public CXO_WiFiServiceAccess {
public:
    bool isAssociated() override { return true; }
    bool isWiFiPrimaryInterface() override { return true; }
    void enableLQMUpdate() override {}
    void disableLQMUpdate() override {}
    void setRSSI(int64_t) override {}
    void setSNR(int64_t) override {}
    void getMinMaxAvailableRxBandwidth(std::array<uint64_t, 5>& e) override { e = {kWiFiMin, kWiFiMax, 18000, 45000, 0}; }
};

struct World {
    std::shared_ptr<CXO_HandoverManager> manager = CXO_HandoverManager::CXO_HandoverManagerSingleton();
    std::shared_ptr<CXO_BWEvalManager> bw = CXO_BWEvalManager::create(manager->getQueue());
    std::shared_ptr<RecordingClient> client = std::make_shared<RecordingClient>();
    World() {
        CXO_InstallLinkEvalManagers(nullptr, nullptr, bw);
        auto service = std::make_shared<AssociatedWiFi>();
        CXO_SetWiFiServiceResolver([service](const std::shared_ptr<CXN_Controller>&) { return service; });
        client->initWithConnection(nullptr, 13);
        auto wifi = std::make_shared<CXN_WiFiController>();
        manager->updateControllerSession(wifi, 1);
        bw->updateControllerSession(wifi, 1);
        bw->updateControllerSession(client, 13);
        flush();
    }
    void flush() { manager->getQueue()->sync([] {}); }
};

void check(World& w, const plist::Value& message) {
    // A message that subscribes nothing valid leaves the contexts it found (from earlier inputs);
    // only a subscription replaces them, with at most one per record.
    std::decay_t<decltype(w.client->getHandoverContexts())> before;
    w.manager->getQueue()->sync([&] { before = w.client->getHandoverContexts(); });
    w.client->sent.clear();
    w.manager->getQueue()->sync([&] { w.bw->handleSessionNotification(message); });
    size_t records = 0;
    if (const plist::Value* args = message.get("kMessageArgs"))
        if (const plist::Value* list = args->get("kCXOApplicationTypeList")) records = list->size();
    w.client->handleMessage(qpc::fromPlist(message));
    w.flush();
    w.manager->getQueue()->sync([&] {
        const auto& now = w.client->getHandoverContexts();
        if (now != before && now.size() > records && message.getUInt("kMessageId").value_or(0) == 404)
            fuzz::fail("more contexts than records");
        for (const auto& c : w.client->getHandoverContexts())
            if (c->getConnectedLinkType() != CXO_IWLAN_CELLULAR && c->getConnectedLinkType() != CXO_IWLAN_WIFI &&
                c->getConnectedLinkType() != CXO_IWLAN_NOT_INIT)
                fuzz::fail("context on an unknown link");
        for (const auto& sent : w.client->sent)
            for (const auto& r : sent.get("kCXOApplicationTypeList")->elements())
                if (r.getUInt("kCXOCurrentLinkBandwidthEstimateMin").value_or(0) > kWiFiMin) fuzz::fail("minimum above Wi-Fi's");
    });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    fuzz::temporaryRoot();
    static World world;
    if (auto body = qpc::wire::decodeBody(std::span<const uint8_t>(data, size), {}))
        if (auto value = qpc::toPlist(*body)) check(world, *value);
    plist::Bytes bytes(data, data + size);
    auto format = plist::sniffFormat(bytes);
    if (!format) return 0;
    auto value = *format == plist::Format::Binary ? plist::decodeBinary(bytes)
               : *format == plist::Format::Json   ? plist::decodeJson(fuzz::text(data, size))
                                                  : plist::decodeXml(fuzz::text(data, size));
    if (value) check(world, *value);
    return 0;
}

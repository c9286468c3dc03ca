// Companion-link clients' messages (subscriptions 402, status updates 403, transport reports 600)
// and the Wi-Fi service's link events (103, 1000) as the companion-link evaluator takes them,
// written as a property list or as a QPC message body: through the iRAT client of kind 11 (which
// tags and forwards it) and straight to the evaluator. Whatever arrives, every context is on
// Wi-Fi or Bluetooth, a client holds no more contexts than records, every 1301
// names Wi-Fi or Bluetooth, and the derived error rates stay fractions.
#include "FuzzSupport.h"
#include "coexordd/Coex/CXN_WiFiController.h"
#include "coexordd/LinkEval/CXO_HandoverManager.h"
#include "coexordd/LinkEval/CXO_LKSLinkEvalManager.h"
#include "coexordd/LinkEval/CXO_LinkEvalManagers.h"
#include "coexordd/LinkEval/CXO_WiFiServiceAccess.h"
#include "coexordd/LinkEval/CXO_iRATClientController.h"
#include "kestros/plist/Serialization.h"
#include "kestros/qpc/Convert.h"
#include "kestros/qpc/Wire.h"

using namespace kestros;

namespace {

class RecordingClient : public CXO_iRATClientController {
public:
    std::vector<std::pair<uint64_t, plist::Value>> sent;

protected:
    void sendLinkPreference(uint64_t id, const plist::Value& args) override { sent.emplace_back(id, args); }
};

class GoodWiFi : public CXO_WiFiServiceAccess {
public:
    bool isAssociated() override { return true; }
    bool isWiFiPrimaryInterface() override { return primary = !primary; }
    void enableLQMUpdate() override {}
    void disableLQMUpdate() override {}
    void setRSSI(int64_t) override {}
    void setSNR(int64_t) override {}
    int64_t getRSSI() override { return -50; }
    int64_t getSNR() override { return 40; }
    float getCalculatedAvailableRxPhyBandwidth() override { return 100; }
    float getCalculatedAvailableTxPhyBandwidth() override { return 100; }
    bool primary = false;
};

struct World {
    std::shared_ptr<CXO_HandoverManager> manager = CXO_HandoverManager::CXO_HandoverManagerSingleton();
    std::shared_ptr<CXO_LKSLinkEvalManager> lks = CXO_LKSLinkEvalManager::create(manager->getQueue());
    std::shared_ptr<RecordingClient> client = std::make_shared<RecordingClient>();
    World() {
        CXO_InstallLinkEvalManagers(nullptr, lks, nullptr);
        auto service = std::make_shared<GoodWiFi>();
        CXO_SetWiFiServiceResolver([service](const std::shared_ptr<CXN_Controller>&) { return service; });
        client->initWithConnection(nullptr, 11);
        auto wifi = std::make_shared<CXN_WiFiController>();
        lks->updateControllerSession(wifi, 1);
        lks->updateControllerSession(client, 11);
        flush();
    }
    void flush() { manager->getQueue()->sync([] {}); }
};

bool fraction(double v) { return v >= 0 && v <= 1; }

void check(World& w, const plist::Value& message) {
    // A message that subscribes nothing valid leaves the contexts it found (from earlier inputs);
    // only a subscription replaces them, with at most one per record.
    std::decay_t<decltype(w.client->getHandoverContexts())> before;
    w.manager->getQueue()->sync([&] { before = w.client->getHandoverContexts(); });
    w.client->sent.clear();
    w.manager->getQueue()->sync([&] { w.lks->handleSessionNotification(message); });
    size_t records = 0;
    if (const plist::Value* args = message.get("kMessageArgs"))
        if (const plist::Value* list = args->get("kCXOApplicationTypeList")) records = list->size();
    w.client->handleMessage(qpc::fromPlist(message));
    w.flush();
    w.manager->getQueue()->sync([&] {
        const auto& now = w.client->getHandoverContexts();
        if (now != before && now.size() > records && message.getUInt("kMessageId").value_or(0) == 402)
            fuzz::fail("more contexts than records");
        for (const auto& c : w.client->getHandoverContexts()) {
            const int32_t link = c->getConnectedLinkType();
            // Every context of a subscription is evaluated at once.
            if (link != CXO_IWLAN_WIFI && link != CXO_IWLAN_BLUETOOTH) fuzz::fail("context on neither Wi-Fi nor Bluetooth");
        }
        for (const auto& [id, args] : w.client->sent) {
            if (id != kCXOLKSLinkPreferenceNotification) continue;
            for (const auto& r : args.get("kCXOApplicationTypeList")->elements()) {
                const uint64_t link = r.getUInt("kCXOLinkType").value_or(0);
                if (link != CXO_IWLAN_WIFI && link != CXO_IWLAN_BLUETOOTH) fuzz::fail("1301 names neither Wi-Fi nor Bluetooth");
            }
        }
        auto* m = w.lks->getLKSMetricsController();
        if (!fraction(m->getTxPer()) || !fraction(m->getTxPerMovAvg()) || !fraction(m->getAnticipiatedTxPer()))
            fuzz::fail("error rate outside 0..1");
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

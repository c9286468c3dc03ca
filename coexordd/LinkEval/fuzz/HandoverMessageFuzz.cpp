// Link-preference and Wi-Fi messages as a client or the Wi-Fi service sends them to the hand-over
// manager, written as a property list or as a QPC message body: through the iRAT client (which
// tags and forwards it) and straight to the manager. Whatever arrives, every context keeps a
// link of cellular, Wi-Fi or not initialised and a client holds no more contexts than records.
#include "FuzzSupport.h"
#include "coexordd/LinkEval/CXO_HandoverManager.h"
#include "coexordd/LinkEval/CXO_WiFiCallingController.h"
#include "coexordd/LinkEval/CXO_WiFiServiceAccess.h"
#include "coexordd/LinkEval/CXO_iRATClientController.h"
#include "coexordd/Coex/CXN_WiFiController.h"
#include "kestros/plist/Serialization.h"
#include "kestros/qpc/Convert.h"
#include "kestros/qpc/Wire.h"

using namespace kestros;

namespace {

class QuietClient : public CXO_iRATClientController {
protected:
    void sendLinkPreference(uint64_t, const plist::Value&) override {}
};

class AssociatedWiFi : public CXO_WiFiServiceAccess {
public:
    bool isAssociated() override { return true; }
    bool isWiFiPrimaryInterface() override { return true; }
    void enableLQMUpdate() override {}
    void disableLQMUpdate() override {}
    void setRSSI(int64_t) override {}
    void setSNR(int64_t) override {}
};

struct World {
    std::shared_ptr<CXO_HandoverManager> manager = CXO_HandoverManager::CXO_HandoverManagerSingleton();
    std::shared_ptr<QuietClient> client = std::make_shared<QuietClient>();
    World() {
        auto service = std::make_shared<AssociatedWiFi>();
        CXO_SetWiFiServiceResolver([service](const std::shared_ptr<CXN_Controller>&) { return service; });
        client->initWithConnection(nullptr, 7);
        manager->updateControllerSession(std::make_shared<CXN_WiFiController>(), 1);
        manager->updateControllerSession(client, 7);
        // RTP reports land in a calling controller's figures, kept from report to report.
        manager->updateControllerSession(std::make_shared<CXO_WiFiCallingController>(), 9);
        flush();
    }
    void flush() { manager->getQueue()->sync([] {}); }
};

void check(World& w, const plist::Value& message) {
    // A message that subscribes nothing valid leaves the contexts it found (from earlier inputs);
    // only a subscription replaces them, with at most one per record.
    std::decay_t<decltype(w.client->getHandoverContexts())> before;
    w.manager->getQueue()->sync([&] { before = w.client->getHandoverContexts(); });
    w.manager->getQueue()->sync([&] { w.manager->handleSessionNotification(message); });
    size_t records = 0;
    if (const plist::Value* args = message.get("kMessageArgs"))
        if (const plist::Value* list = args->get("kCXOApplicationTypeList")) records = list->size();
    w.client->handleMessage(qpc::fromPlist(message));
    w.flush();
    w.manager->getQueue()->sync([&] {
        const auto& now = w.client->getHandoverContexts();
        if (now != before && now.size() > records) fuzz::fail("more contexts than records");
        for (const auto& c : w.client->getHandoverContexts())
            if (c->getConnectedLinkType() < 0 || c->getConnectedLinkType() > 2) fuzz::fail("context on an unknown link");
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

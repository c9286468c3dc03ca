// Messages of the link evaluation's clients as the wire delivers them (a QPC message body) or
// written as a property list: the Wi-Fi calling, IP telephony and iRAT clients' controllers and
// the test tool's controller take any of them. Whatever arrives, each controller hands on only
// its own identifiers, the iRAT client tags what it forwards with its client type and forwards a
// list-bearing message only with its list, and the test tool simulates at most one client of a
// kind it knows.
#include <algorithm>

#include "FuzzSupport.h"
#include "coexordd/Coex/CXN_Message.h"
#include "coexordd/Coex/CXN_PolicyManager.h"
#include "coexordd/LinkEval/CXO_LinkEvalManagers.h"
#include "coexordd/LinkEval/CXO_TestController.h"
#include "coexordd/LinkEval/CXO_VoxlaneController.h"
#include "coexordd/LinkEval/CXO_WiFiCallingController.h"
#include "coexordd/LinkEval/CXO_iRATClientController.h"
#include "kestros/plist/Serialization.h"
#include "kestros/qpc/Convert.h"
#include "kestros/qpc/Wire.h"

using namespace kestros;

namespace {

class Evaluator : public CXO_HandoverManagerInterface {
public:
    explicit Evaluator(std::vector<uint64_t> ids) : ids_(std::move(ids)) {}
    void updateControllerSession(std::shared_ptr<CXN_Controller>, int64_t) override {}
    void updateControllerState(const plist::Value& message) override {
        const uint64_t id = message.getUInt("kMessageId").value_or(0);
        if (std::find(ids_.begin(), ids_.end(), id) == ids_.end()) fuzz::fail("a message for another evaluator");
        ++taken;
        if (id >= 400 && id <= 405) {
            if (!message.getUInt("kClientType")) fuzz::fail("forwarded without its client type");
            const plist::Value* args = message.get("kMessageArgs");
            const plist::Value* list = args ? args->get("kCXOApplicationTypeList") : nullptr;
            if (!(args && args->isDictionary() && list && list->isArray()))
                fuzz::fail("a list-bearing message forwarded without its list");
        }
    }
    bool needWiFiLQM() override { return false; }
    void setHOAlertUI(bool) override {}
    dispatch::QueuePtr getQueue() override { return nullptr; }
    void setWiFiLinkDown(bool) override {}
    size_t taken = 0;

private:
    std::vector<uint64_t> ids_;
};

class QuietPolicy : public CXN_PolicyManager {
public:
    bool iRATSupported() override { return true; }
    void updateControllerSession(std::shared_ptr<CXN_Controller>, int64_t) override {}
};

struct World {
    // The hand-over manager takes 400 and 401 of the iRAT client and 201, 202 and 700 of the
    // calling and IP telephony clients.
    std::shared_ptr<Evaluator> handover = std::make_shared<Evaluator>(std::vector<uint64_t>{400, 401, 201, 202, 700});
    std::shared_ptr<Evaluator> lks = std::make_shared<Evaluator>(std::vector<uint64_t>{402, 403, 600});
    std::shared_ptr<Evaluator> bandwidth = std::make_shared<Evaluator>(std::vector<uint64_t>{404, 405});
    std::shared_ptr<CXO_WiFiCallingController> calling = std::make_shared<CXO_WiFiCallingController>();
    std::shared_ptr<CXO_VoxlaneController> voxlane = std::make_shared<CXO_VoxlaneController>();
    std::vector<std::shared_ptr<CXO_iRATClientController>> clients;
    World() {
        CXN_InstallPolicyManager(std::make_shared<QuietPolicy>());
        CXO_InstallLinkEvalManagers(handover, lks, bandwidth);
        for (int64_t kind : {7, 11, 13}) {
            auto c = std::make_shared<CXO_iRATClientController>();
            c->initWithConnection(nullptr, kind);
            clients.push_back(std::move(c));
        }
    }
};

void check(World& w, const qpc::ObjectPtr& message) {
    if (qpc::qpc_get_type(message) != qpc::Type::Dictionary) return;
    const uint64_t id = CXN_Message::idOf(message);
    size_t before = w.handover->taken;
    w.calling->handleMessage(message);
    if (w.handover->taken != before + ((id == 201 || id == 202) ? 1 : 0)) fuzz::fail("the calling controller's hand-on");
    before = w.handover->taken;
    w.voxlane->handleMessage(message);
    if (w.handover->taken != before + (id == 700 ? 1 : 0)) fuzz::fail("the IP telephony controller's hand-on");
    for (const auto& c : w.clients) c->handleMessage(message);
    // A fresh test controller each time: it keeps what it simulates.
    auto tool = std::make_shared<CXO_TestController>();
    tool->initWithConnection(nullptr, CXOCommander);
    tool->handleMessage(message);
    if (tool->newControllers().size() > 1) fuzz::fail("more than one simulated client");
    for (const auto& made : tool->newControllers()) {
        const int64_t kind = made->getProcessId();
        if (kind != 1 && kind != 2 && kind != 3 && kind != 4 && kind != 7) fuzz::fail("a client of an unknown kind");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    fuzz::temporaryRoot();
    static World world;
    if (auto body = qpc::wire::decodeBody(std::span<const uint8_t>(data, size), {})) check(world, *body);
    plist::Bytes bytes(data, data + size);
    auto format = plist::sniffFormat(bytes);
    if (!format) return 0;
    auto value = *format == plist::Format::Binary ? plist::decodeBinary(bytes)
               : *format == plist::Format::Json   ? plist::decodeJson(fuzz::text(data, size))
                                                  : plist::decodeXml(fuzz::text(data, size));
    if (value) check(world, qpc::fromPlist(*value));
    return 0;
}

// The link-evaluation property list as it could lie on a device: any bytes at the fixed path.
// Whatever the file holds, the configuration loads complete, the dump prints one line per
// property, the switches a present "ActivePolicies" turns off are off, and evaluation passes over
// it (every motion state, call state and link, the cellular criteria too) finish without a fault.
#include <fstream>

#include "FuzzSupport.h"
#include "coexordd/Coex/CXN_WiFiController.h"
#include "coexordd/LinkEval/CXO_HandoverManager.h"
#include "coexordd/LinkEval/CXO_MobilityContext.h"
#include "coexordd/LinkEval/CXO_MotionController.h"
#include "coexordd/LinkEval/CXO_WiFiServiceAccess.h"
#include "coexordd/LinkEval/CXO_iRATClientController.h"
#include "coexordd/LinkEval/CXO_iRATConfig.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Root.h"

using namespace kestros;

namespace {

// The client is initialised with a null connection, so the preferences an evaluation sends end in
// this empty override.
class QuietClient : public CXO_iRATClientController {
protected:
    void sendLinkPreference(uint64_t, const plist::Value&) override {}
};

// A link with every figure valid, so that every threshold is compared.
class MeasuredWiFi : public CXO_WiFiServiceAccess {
public:
    bool isAssociated() override { return true; }
    bool isWiFiPrimaryInterface() override { return true; }
    void enableLQMUpdate() override {}
    void disableLQMUpdate() override {}
    void setRSSI(int64_t) override {}
    void setSNR(int64_t) override {}
    // These figures are constants, so the link reads the same from one input to the next, and it
    // is the loaded configuration that moves the thresholds around them.
    int64_t getRSSI() override { return -70; }
    int64_t getSNR() override { return 20; }
    int64_t getCCA() override { return 30; }
    double getTxPer() override { return 0.2; }
    double getFwTxPer() override { return 0.1; }
    double getBeaconPer() override { return 0.05; }
    bool isTxPerValid() override { return true; }
    bool isFwTxPerValid() override { return true; }
    bool isBeaconPerValid() override { return true; }
};

// One instance serves all inputs of a run. The manager is a singleton and the contexts outlive an
// input, so evaluate has to set the state it depends on afresh each time.
struct World {
    std::shared_ptr<CXO_HandoverManager> manager = CXO_HandoverManager::CXO_HandoverManagerSingleton();
    std::shared_ptr<QuietClient> client = std::make_shared<QuietClient>();
    World() {
        auto service = std::make_shared<MeasuredWiFi>();
        // Installed before any controller is registered, so a lookup made from then on finds the
        // measured link. The lambda holds its own shared pointer, which keeps the service alive
        // after the constructor returns.
        CXO_SetWiFiServiceResolver([service](const std::shared_ptr<CXN_Controller>&) { return service; });
        client->initWithConnection(nullptr, 7);
        manager->updateControllerSession(std::make_shared<CXN_WiFiController>(), 1);
        manager->updateControllerSession(client, 7);
        plist::Array records;
        for (uint64_t app : {0, 1, 2}) records.append(plist::Value::dictionary({{"kCXOApplicationType", plist::Value(app)}}));
        // This subscription, one record each for applications 0, 1 and 2, gives the client the
        // contexts that evaluate walks through.
        manager->updateControllerState(plist::Value::dictionary(
            {{"kMessageId", plist::Value(uint64_t(400))},
             {"kClientType", plist::Value(uint64_t(ClientTelvane))},
             {"kMessageArgs", plist::Value::dictionary({{"kCXOApplicationTypeList", std::move(records).freeze()}})}}));
        // The empty block returns only once the work queued before it has run, so the subscription
        // is in place before the first evaluation.
        manager->getQueue()->sync([] {});
    }

    // Runs on the manager's queue as one block, so other work on that queue cannot come between
    // the new configuration and the passes over it. The configuration is assigned into the object
    // the manager already holds.
    void evaluate(const CXO_iRATConfig& config) {
        manager->getQueue()->sync([&] {
            *manager->getiRATConfigController() = config;
            CXO_LinkEvalState().miRatRestarted = false;
            // Counts from the first motion state to the last, both included, so it relies on their
            // values being consecutive. Each state gets four evaluations: two call states times
            // two links.
            for (int32_t motion = CXO_MOTION_STATIONARY; motion <= CXO_MOTION_UNKNOWN; ++motion) {
                manager->getMotionController()->updateMobilityState(motion);
                for (bool active : {false, true})
                    for (int32_t link : {CXO_IWLAN_CELLULAR, CXO_IWLAN_WIFI}) {
                        // An evaluation may move a context to another link, so call state and link
                        // are written again before every one. Otherwise a combination would start
                        // from the result of the one before.
                        for (const auto& c : client->getHandoverContexts()) {
                            c->setCallState(active);
                            c->setConnectedLinkType(link);
                            c->setPingPongAvoidanceTimerMultiplier(90);
                        }
                        // Contexts on cellular go through the stickiness rule.
                        CXO_LinkEvalState().mWiFiPrimary = true;
                        manager->evaluateHandover();
                    }
            }
            // Three applications, three current links and two flag values make 18 calls. The
            // answers are dropped, as only finishing matters here.
            for (uint64_t app : {0, 1, 2})
                for (int32_t current : {CXO_IWLAN_CELLULAR, CXO_IWLAN_WIFI, CXO_IWLAN_NOT_INIT})
                    for (bool flag : {false, true}) manager->isCellularRadioMetricsGoodEnoughForIMSVoIP(0, app, current, flag);
            manager->isWiFiLinkEvaluationDesired();
            for (const auto& c : client->getHandoverContexts())
                if (c->getConnectedLinkType() != CXO_IWLAN_CELLULAR && c->getConnectedLinkType() != CXO_IWLAN_WIFI)
                    fuzz::fail("a context left on no link");
        });
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    fuzz::temporaryRoot();
    // Built on the first accepted input, after the temporary root is set up, and kept for the
    // inputs that follow.
    static World world;
    const auto file = root::path(kCXOiRATConfigPath);
    // An output stream creates a file but not its directories. From the second input on this finds
    // them present and does nothing.
    std::filesystem::create_directories(file.parent_path());
    {
        // The inner scope closes the stream, so all bytes are on file before the configuration
        // below reads them.
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    CXO_iRATConfig config;
    // The count is fixed, so a property added to the dump or taken from it needs this number
    // changed too.
    if (config.dumpLines().size() != 79) fuzz::fail("dump lost a property");
    // The same bytes are decoded a second time, apart from the configuration's own loading, to
    // know what to expect. Undecodable bytes, no iRATPolicy and no ActivePolicies all end in a
    // null active. The pointers reach into decoded, which must outlive them.
    auto decoded = plist::decode(std::span<const uint8_t>(data, size));
    const plist::Value* policy = decoded ? decoded->get("iRATPolicy") : nullptr;
    const plist::Value* active = policy ? policy->get("ActivePolicies") : nullptr;
    // A dictionary must turn both switches off and an absent section must leave both on. A section
    // of another type, such as a number, meets neither condition and is left unjudged.
    if (active && active->isDictionary() && (config.symtompsMetricsEnabled() || config.mobilityStateAwarenessEnabled()))
        fuzz::fail("a present active section left a switch on");
    if (!active && (!config.symtompsMetricsEnabled() || !config.mobilityStateAwarenessEnabled()))
        fuzz::fail("defaults lost without an active section");
    world.evaluate(config);
    return 0;
}

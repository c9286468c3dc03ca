/*
 * Ties each Wi-Fi controller to a Wi-Fi service of its own. Reports travel from the service
 * through ControllerDelegate to the controller, settings travel from the controller through
 * WiFiClient to the service, and Environment answers the service's questions about the running
 * daemon. The controller owns its client and the client owns the service, so the way back to the
 * controller is a weak pointer; a strong one could keep the controller alive through its own
 * client.
 */
#include "coexordd/Coex/CXN_WiFiClient.h"

#include <memory>
#include <string>
#include <vector>

#include "coexordd/Coex/CXN_LoggingSink.h"
#include "coexordd/Coex/CXN_PolicyManager.h"
#include "coexordd/Coex/CXN_Server.h"
#include "coexordd/Coex/CXN_WiFiController.h"
#include "coexordd/Coex/CXN_WiFiServiceInterface.h"
#include "coexordd/LinkEval/CXO_LinkEvalManagers.h"
#include "coexordd/WiFi/CXN_WiFiService.h"

using kestros::plist::Value;
namespace cx = coexordd;

namespace {

// The client's reports, passed to the controller they belong to. The client only knows the
// controller's power; the policy manager hears of the change here, as event 103, so that the
// WCI-2 and channel decisions follow Wi-Fi power.
class ControllerDelegate final : public cx::CXN_WifiDelegate {
public:
    explicit ControllerDelegate(std::weak_ptr<CXN_WiFiController> controller) : mController(std::move(controller)) {}
    void powerStateChanged(bool powered) override {
        // Holds the controller for the whole call, and a report that arrives after the controller
        // is gone is dropped. This hold can turn out to be the last one, in which case the
        // controller is destroyed here.
        auto c = mController.lock();
        if (!c) return;
        // Read before the update, which overwrites it. A controller starts as powered, so a first
        // report of power on raises no event, while a first report of power off does.
        const bool before = c->powerState();
        c->powerStateChanged(powered);
        // Sent once the controller has stored the new state and released its lock, so the policy
        // manager can query the controller from inside this call.
        if (before != powered) CXN_PolicyManagerSingleton().updateControllerState(kCXNEventWiFiPower);
    }
    void WiFiStateChanged(int32_t state, int32_t channel) override {
        if (auto c = mController.lock()) c->WiFiStateChanged(state, channel);
    }
    void WiFiErrorReport() override {
        if (auto c = mController.lock()) c->WiFiErrorReport();
    }
    std::shared_ptr<CXN_WiFiController> controller() const { return mController.lock(); }

private:
    std::weak_ptr<CXN_WiFiController> mController;
};

class Environment final : public cx::CXN_WiFiServiceEnvironment {
public:
    explicit Environment(std::shared_ptr<ControllerDelegate> delegate) : mDelegate(std::move(delegate)) {}
    bool coexSupported() override { return CXN_PolicyManagerSingleton().coexSupported(); }
    bool iRATSupported() override { return CXN_PolicyManagerSingleton().iRATSupported(); }
    // The policy manager's Wi-Fi controller, when it is still this client's: a newer Wi-Fi client's
    // controller has its own client.
    std::shared_ptr<cx::CXN_WifiDelegate> getWiFiController() override {
        const auto& current = CXN_PolicyManagerSingleton().getWiFiController();
        // The null test matters: with no current controller and a delegate whose controller is
        // gone, both sides would be null and compare equal.
        return current && current == mDelegate->controller() ? mDelegate : nullptr;
    }
    kestros::dispatch::QueuePtr serverQueue() override { return CXN_ServerSingleton().getQueue(); }
    std::shared_ptr<cx::CXO_HandoverManagerInterface> handoverManager() override {
        // Support is asked anew on each call. Where it is missing the service gets null here, as
        // it does for the two evaluators below.
        return iRATSupported() ? CXO_HandoverManagerShared() : nullptr;
    }
    std::shared_ptr<cx::CXO_LinkEvalManagerInterface> lksLinkEvalManager() override {
        return iRATSupported() ? CXO_LKSLinkEvalManagerShared() : nullptr;
    }
    std::shared_ptr<cx::CXO_LinkEvalManagerInterface> bwEvalManager() override {
        return iRATSupported() ? CXO_BWEvalManagerShared() : nullptr;
    }

private:
    std::shared_ptr<ControllerDelegate> mDelegate;
};

// The Wi-Fi controller's client: its commands go to the manager client's driver settings.
class WiFiClient final : public CXN_WiFiServiceInterface {
public:
    explicit WiFiClient(std::shared_ptr<cx::CXN_WiFiService> service) : mService(std::move(service)) {}
    bool isPoweredOn() override { return mService->isPoweredOn(); }
    bool isAssociated() override { return mService->isAssociated(); }
    void setChannelMapToAvoid(const std::vector<int64_t>& channels) override { mService->setChannelMapToAvoid(channels); }
    void setWCI2ChannelMap(const std::vector<int64_t>& channels) override { mService->setWCI2ChannelMap(channels); }
    void setRxPriThreshold(int64_t threshold) override { mService->setRxPriThreshold(threshold); }
    void setRxAntennaPreference(uint32_t preference) override { mService->setRxAntennaPreference(preference); }
    void setTxAntennaPreference(uint32_t preference) override { mService->setTxAntennaPreference(preference); }
    void setAntennaCellPolicy(uint32_t policy) override { mService->setAntennaCellPolicy(policy); }
    void setAntennaSelection(const std::vector<int64_t>& words) override { mService->setAntennaSelection(words); }
    // Rewraps plain integers as property-list values, keeping the order: [[1, 2], [3]] becomes a
    // vector of two array values, the first with two numbers and the second with one.
    void setScanFrequencyProtectionWithChannels(const std::vector<std::vector<int64_t>>& entries) override {
        std::vector<Value> values;
        values.reserve(entries.size());
        for (const auto& entry : entries) {
            std::vector<Value> channels(entry.begin(), entry.end());
            values.push_back(Value::array(std::move(channels)));
        }
        mService->setScanFrequencyProtectionWithChannels(values);
    }
    void setTDDModeWithLTE(const std::vector<int64_t>& channels) override { mService->setTDDModeWithLTE(channels); }
    std::string description() const override { return mService->description(); }
    std::shared_ptr<cx::CXN_WiFiService> wifiService() const override { return mService; }

private:
    std::shared_ptr<cx::CXN_WiFiService> mService;
};

}  // namespace

void CXN_InstallWiFiClientFactory() {
    // Runs once per controller, on the main queue, and captures nothing, so each call builds a
    // separate delegate, environment and service. The controller receives the client only after
    // this returns; until then its own commands find no client.
    CXN_SetWiFiServiceFactory([](const std::weak_ptr<CXN_WiFiController>& controller) {
        auto delegate = std::make_shared<ControllerDelegate>(controller);
        // The environment gets the same delegate that the service reports to, because it hands
        // that delegate out again as long as its controller is the policy manager's current one.
        auto service = cx::CXN_WiFiService::create(std::make_shared<CXN_LoggingSink>(), std::make_shared<Environment>(delegate));
        // The delegate is set before the service attaches to the device, so that a report made
        // while attaching already has a receiver.
        service->setDelegate(delegate);
        service->allocateWiFiService();
        return std::make_shared<WiFiClient>(std::move(service));
    });
}

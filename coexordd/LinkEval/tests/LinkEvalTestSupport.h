/*
 * Lets tests of the link evaluation run inside one process, feeding the hand-over manager messages
 * and reading back what its controllers would send. A test registers controllers and sends
 * messages through the fixture's helpers, which drain the scheduler before they return, so results
 * can be checked directly after the call. The fixture shares the policy manager and the Wi-Fi
 * service with the code under test, and a test steers an evaluation by changing their public
 * fields first. The manager is created at its first use, so whatever must hold at its creation has
 * to be set before that.
 */
#pragma once

// A fresh device root with a policy manager whose platform the test picks, the hand-over manager
// made on the manual scheduler, a scripted Wi-Fi service behind any registered Wi-Fi controller,
// and iRAT clients that record the link-preference notifications they would send.

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "coexordd/Coex/CXN_Logging.h"
#include "coexordd/Coex/CXN_PolicyManager.h"
#include "coexordd/Coex/CXN_WiFiController.h"
#include "coexordd/LinkEval/CXO_HandoverManager.h"
#include "coexordd/LinkEval/CXO_WiFiCallingController.h"
#include "coexordd/LinkEval/CXO_WiFiServiceAccess.h"
#include "coexordd/LinkEval/CXO_iRATClientController.h"
#include "kestros/base/Singleton.h"
#include "kestros/log/Log.h"
#include "kestros/log/Sink.h"
#include "kestros/plist/Value.h"
#include "kestros/testing/DeviceTest.h"

namespace linkeval_testing {

using kestros::plist::Value;

// The answer is read from the field at each call, so a test can change it at any time. A value
// that should hold while the hand-over manager is made has to be set before the first call of
// manager().
class TestPolicyManager : public CXN_PolicyManager {
public:
    bool iRATSupported() override { return irat; }
    bool irat = true;
};

// Getters return the public fields as they stand, while setters and the enable, disable and reset
// calls are only recorded or counted. Nothing the evaluation does here changes what it reads next;
// only the test does that.
class ScriptedWiFiService : public CXO_WiFiServiceAccess {
public:
    bool isAssociated() override { return associated; }
    bool isWiFiPrimaryInterface() override { return primary; }
    void enableLQMUpdate() override { ++enables; }
    void disableLQMUpdate() override { ++disables; }
    // The value is noted in call order and does not reach getRSSI(), which keeps answering
    // currentRSSI. setSNR() works the same way.
    void setRSSI(int64_t v) override { rssi.push_back(v); }
    void setSNR(int64_t v) override { snr.push_back(v); }
    int64_t getRSSI() override { return currentRSSI; }
    int64_t getSNR() override { return currentSNR; }
    int64_t getCCA() override { return cca; }
    double getTxPer() override { return txPer; }
    double getFwTxPer() override { return fwTxPer; }
    double getBeaconPer() override { return beaconPer; }
    bool isTxPerValid() override { return txPerValid; }
    bool isFwTxPerValid() override { return fwTxPerValid; }
    bool isBeaconPerValid() override { return beaconPerValid; }
    double getCumulativeTxPer() override { return cumulativeTxPer; }
    bool isWiFiNetworkCaptive() override { return captive; }
    uint8_t isWoWEnabled() override { return wow; }
    void resetCumulativeCounters() override { ++cumulativeResets; }
    void getMinMaxAvailableRxBandwidth(std::array<uint64_t, 5>& estimate) override { estimate = bandwidth; }
    double getMovingAvgOfRxRetryPercent() override { return rxRetry; }
    double getRxPhyRate() override { return rxPhyRate; }
    int32_t getConnectedStationCount() override { return stations; }
    void resetWiFiBWEstimationState() override { ++bandwidthResets; }
    double getMovingAverageTxPer() override { return movingTxPer; }
    bool isMovingAverageTxPerValid() override { return movingTxPerValid; }
    bool isQBSSLoadValid() override { return qbssValid; }
    float getCalculatedAvailableRxPhyBandwidth() override { return rxBandwidth; }
    float getCalculatedAvailableTxPhyBandwidth() override { return txBandwidth; }
    // Layer 3 as a fixed share of the rate, enough to tell the two thresholds apart.
    float getL3Bandwidth(int64_t packetSize, float phyRate) override {
        l3PacketSizes.push_back(packetSize);
        // The packet size is recorded but has no influence on the result: a rate of 100 gives 25
        // for any size.
        return phyRate / 4;
    }
    double movingTxPer = 0;
    // A validity flag is not tied to its value. A test that sets movingTxPer has to set
    // movingTxPerValid as well if the average is to be reported as valid.
    bool movingTxPerValid = false, qbssValid = false;
    float rxBandwidth = 100, txBandwidth = 100;
    std::vector<int64_t> l3PacketSizes;
    // Minimum, maximum, their moving averages, network; kilobits per second.
    std::array<uint64_t, 5> bandwidth{};
    double rxRetry = 0, rxPhyRate = 0;
    int32_t stations = 0;
    int bandwidthResets = 0;
    // A good link unless a test says otherwise.
    int64_t currentRSSI = -50;
    int64_t currentSNR = 40;
    int64_t cca = 0;
    double txPer = 0, fwTxPer = 0, beaconPer = 0, cumulativeTxPer = 0;
    bool txPerValid = false, fwTxPerValid = false, beaconPerValid = false;
    bool captive = false;
    uint8_t wow = 0;
    int cumulativeResets = 0;
    bool associated = true;
    bool primary = true;
    int enables = 0;
    int disables = 0;
    std::vector<int64_t> rssi, snr;
};

struct LinkRecord {
    uint64_t application;
    uint64_t link;
    uint64_t reason;
    // Compares all three members, so a test can compare a whole vector of records with an expected
    // one in a single step.
    bool operator==(const LinkRecord&) const = default;
};

class RecordingClient : public CXO_iRATClientController {
public:
    // Holds one entry for each notification and runs parallel to messages: the same index means
    // the same notification in both.
    std::vector<std::vector<LinkRecord>> sent;
    // Every notification, whatever its identifier.
    std::vector<std::pair<uint64_t, Value>> messages;

protected:
    void sendLinkPreference(uint64_t id, const Value& args) override {
        messages.emplace_back(id, args);
        std::vector<LinkRecord> records;
        // Only these two identifiers have their list read, and the list must then be present.
        // Others add an empty entry, which keeps sent and messages in step. A missing field
        // becomes 99, so a record with application 0 and link 3 but no reason is read as 0, 3, 99.
        if (id == kCXOLinkPreferenceNotification || id == kCXOLKSLinkPreferenceNotification)
            for (const Value& r : args.get("kCXOApplicationTypeList")->elements())
                records.push_back({r.getUInt("kCXOApplicationType").value_or(99), r.getUInt("kCXOLinkType").value_or(99),
                                   r.getUInt("kCXOLinkTypeChangeReasonCode").value_or(99)});
        sent.push_back(std::move(records));
    }
};

// A Wi-Fi calling controller that records what it would send its client.
class RecordingCallingController : public CXO_WiFiCallingController {
public:
    std::vector<std::pair<uint64_t, Value>> sent;

protected:
    void sendToClient(uint64_t id, const Value& args) override { sent.emplace_back(id, args); }
};

inline Value message(uint64_t id, Value args) {
    return Value::dictionary({{"kMessageId", Value(id)}, {"kMessageArgs", std::move(args)}});
}

// An application's entry in a subscription, with no demand on quality or bandwidth.
inline Value record(uint64_t app) {
    return Value::dictionary({{"kCXOApplicationType", Value(app)}, {"kCXODesiredLinkQoS", Value(uint64_t(0))},
                              {"kCXODesiredBandwidth", Value(uint64_t(0))}});
}

inline Value recordWithPolicy(uint64_t app, int64_t algorithm, uint64_t service) {
    return Value::dictionary({{"kCXOApplicationType", Value(app)},
                              {"kCXODesiredLinkQoS", Value(uint64_t(0))},
                              {"kCXODesiredBandwidth", Value(uint64_t(0))},
                              {"kCXOPolicyInfo", Value::dictionary({{"kCXOPolicyInfoHoAlgorithmType", Value(algorithm)},
                                                                    {"kCXOPolicyInfoServiceType", Value(service)}})}});
}

class LinkEvalTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        // The mask in force before the test is kept here, ahead of installWorld(), which sets it
        // again. TearDown() puts it back.
        previousMask_ = kestros::log::setlogmask(kestros::log::logUpTo(kestros::log::kDebug));
        installWorld();
    }
    // A fresh process state: the policy manager, the log switches and the Wi-Fi service resolver.
    void installWorld() {
        policy = std::make_shared<TestPolicyManager>();
        CXN_InstallPolicyManager(policy);
        // The platform load writes the logging switches it missed and reloads them when told.
        drain();
        kestros::log::setlogmask(kestros::log::logUpTo(kestros::log::kDebug));
        // log() and passes() depend on these lines reaching the system log, so all levels are
        // switched on, and only after the platform load has been drained.
        CXN_Logging::setLogToSyslog(true);
        CXN_Logging::setCurrentLogLevel(0xFFFFFFFF);
        wifiService = std::make_shared<ScriptedWiFiService>();
        // The resolver looks at wifiController and serviceAttached when it is asked and not when
        // it is installed. It can therefore be set up before any Wi-Fi controller exists.
        CXO_SetWiFiServiceResolver([this](const std::shared_ptr<CXN_Controller>& c) -> std::shared_ptr<CXO_WiFiServiceAccess> {
            return c == wifiController && serviceAttached ? wifiService : nullptr;
        });
    }
    // Starts over as a new daemon process would, without the hand-over manager yet.
    void restart() {
        // Outstanding work is run while the manager still exists, and only then are the manager
        // and the singletons let go. The second drain runs whatever the reset left queued.
        drain();
        manager_.reset();
        wifiController.reset();
        serviceAttached = true;
        kestros::resetSingletonsForTests();
        drain();
        // The reset took the fixture's log capture with it.
        capture_ = kestros::log::CaptureSink::install();
        // Makes a new policy manager and a new Wi-Fi service, so fields changed before the restart
        // are back at their defaults, and pointers a test kept to the old objects no longer steer
        // anything. Running after the capture is installed, it has its log lines captured too.
        installWorld();
    }
    // The system-log lines since the last start.
    kestros::log::CaptureSink& log() { return capture_ ? *capture_ : logs(); }
    void TearDown() override {
        drain();
        manager_.reset();
        // Only restart() sets this sink, so without a restart there is nothing to remove.
        if (capture_) capture_->uninstall();
        kestros::resetSingletonsForTests();
        drain();
        CXN_Logging::setLogToSyslog(false);
        CXN_Logging::setCurrentLogLevel(kCXNDefaultLogLevels);
        kestros::log::setlogmask(previousMask_);
        DeviceTest::TearDown();
    }

    CXO_HandoverManager& manager() {
        if (!manager_) manager_ = CXO_HandoverManager::CXO_HandoverManagerSingleton();
        return *manager_;
    }
    // Runs a block on the hand-over queue and waits for it.
    template <class F>
    void onQueue(F f) {
        // The block has run by the time this returns, so it may capture the test's local variables
        // by reference.
        manager().getQueue()->async(std::move(f));
        drain();
    }
    void registerWiFi() {
        // The controller is stored before it is registered, because the resolver compares against
        // this member and the registration may already ask for the service.
        wifiController = std::make_shared<CXN_WiFiController>();
        manager().updateControllerSession(wifiController, 1);
        drain();
    }
    std::shared_ptr<RecordingClient> registerClient(int64_t kind) {
        auto c = std::make_shared<RecordingClient>();
        // There is no connection, as this client records its notifications instead of sending
        // them. The kind is given to the client and to the manager and must be the same in both.
        c->initWithConnection(nullptr, kind);
        manager().updateControllerSession(c, kind);
        drain();
        return c;
    }
    void send(uint64_t id, Value args, uint64_t clientType = 0) {
        Value m = message(id, std::move(args));
        // A client type of 0 means that the message goes out without kClientType. Otherwise the
        // message is rebuilt through a dictionary that can be changed and then frozen again.
        if (clientType) {
            kestros::plist::Dictionary d(m);
            d.set("kClientType", Value(clientType));
            m = std::move(d).freeze();
        }
        manager().updateControllerState(m);
        drain();
    }
    void subscribe(uint64_t clientType, std::vector<Value> records) {
        send(400, Value::dictionary({{"kCXOApplicationTypeList", Value::array(std::move(records))}}), clientType);
    }
    // The message carries no readings. The evaluation gets them from wifiService, so a test sets
    // the fields there before calling this.
    void linkQualityReport() { send(102, Value::dictionary({})); }
    // The motion state sits in a message of its own, 1001, wrapped in the arguments of message
    // 1000.
    void motionMessage(int64_t state = 0) {
        send(1000, Value::dictionary({{"kInternalMessageId", Value(uint64_t(1001))},
                                      {"kInternalMessageArgs", Value::dictionary({{"kCXOM_MOTION_STATE", Value(state)}})}}));
    }
    // Counts evaluation passes by a line each pass logs. The count covers the current capture, so
    // a test compares the numbers before and after a step, and it starts anew after restart().
    size_t passes() { return log().count("Evaluate Handover: Total number of iRAT clients"); }

    std::shared_ptr<TestPolicyManager> policy;
    std::shared_ptr<ScriptedWiFiService> wifiService;
    std::shared_ptr<CXN_Controller> wifiController;
    // Set to false, it leaves the controller registered but makes the resolver answer null, which
    // is the case of a Wi-Fi client without a service.
    bool serviceAttached = true;

private:
    std::shared_ptr<CXO_HandoverManager> manager_;
    // Null until the first restart(); until then log() uses the capture of the base fixture.
    std::shared_ptr<kestros::log::CaptureSink> capture_;
    int previousMask_ = 0;
};

}  // namespace linkeval_testing

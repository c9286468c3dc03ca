#pragma once
// The packet-data assertion kinds: named holdings that keep tethering, a PDP context, dormancy
// suspension, OTA activation, visual voicemail, pop-up suppression or high-speed / high-priority
// cellular data up while clients hold them. The data service registers one object per kind with
// the QPC server at start-up; clients take and drop holdings by name.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "QRM/Modules/Data/DataTimer.h"
#include "QRM/Modules/SMS/RestAssertionManager.h"
#include "Telvane/Source/TVNQpcServer/TVNQpcAssertion.h"

class TVNQpcServer;

// One kind, named and logged as the data service registers it; it accepts every holder.
template <class T>
class PacketDataAssertionKind : public TVNQpcAssertion<T> {
protected:
    PacketDataAssertionKind(const std::string& name) : TVNQpcAssertion<T>(name, "pkt") {}
};

#define TVN_PACKET_ASSERTION_KIND(Kind, assertionName, Hooks)               \
    class Kind : public PacketDataAssertionKind<Kind> {                      \
    public:                                                                  \
        static constexpr const char* kName = assertionName;                  \
        static std::shared_ptr<Kind> create() { return make_shared_ptr(); }  \
                                                                             \
    protected:                                                               \
        Hooks                                                                \
                                                                             \
    private:                                                                 \
        friend class TVNQpcAssertion<Kind>;                                  \
        Kind() : PacketDataAssertionKind<Kind>(kName) {}                     \
    }

#define TVN_PACKET_ASSERTION_HOOKS                                                              \
    bool onAddition_sync(const kestros::qpc::qpc_object_t& owner, const std::string& name) override; \
    void onRemoval_sync(const kestros::qpc::qpc_object_t& owner, const Holder& holder) override;    \
    void onAllReleased_sync() override;

TVN_PACKET_ASSERTION_KIND(TetheringAssertion, "tethering", TVN_PACKET_ASSERTION_HOOKS);
TVN_PACKET_ASSERTION_KIND(SuspendDormancyAssertion, "suspend dormancy", TVN_PACKET_ASSERTION_HOOKS);
TVN_PACKET_ASSERTION_KIND(OTAActivationAssertion, "ota activation", TVN_PACKET_ASSERTION_HOOKS);
TVN_PACKET_ASSERTION_KIND(DataActivationPopupAssertion, "popup-suppression", TVN_PACKET_ASSERTION_HOOKS);
TVN_PACKET_ASSERTION_KIND(HighSpeedCellularDataAssertion, "high speed cellular data", TVN_PACKET_ASSERTION_HOOKS);
TVN_PACKET_ASSERTION_KIND(HighPriorityCellularDataAssertion, "high priority cellular data",
                          TVN_PACKET_ASSERTION_HOOKS size_t holders_ = 0;);

#undef TVN_PACKET_ASSERTION_KIND

// Keeps one PDP context up: "pdp " followed by the decimal context id. The data service learns
// its holders by the program names the transport verified, never by names clients chose.
class PDPAssertion : public PacketDataAssertionKind<PDPAssertion> {
public:
    static std::string nameForContext(int32_t contextId) { return "pdp " + std::to_string(contextId); }
    static std::shared_ptr<PDPAssertion> create(int32_t contextId) { return make_shared_ptr(contextId); }
    int32_t getContextId() const { return contextId_; }

protected:
    TVN_PACKET_ASSERTION_HOOKS

private:
    friend class TVNQpcAssertion<PDPAssertion>;
    explicit PDPAssertion(int32_t contextId)
        : PacketDataAssertionKind<PDPAssertion>(nameForContext(contextId)), contextId_(contextId) {}
    void publishHolders_sync(bool reactivate);
    const int32_t contextId_;
    std::vector<std::pair<kestros::qpc::qpc_object_t, std::string>> verified_;
};
#undef TVN_PACKET_ASSERTION_HOOKS

// The program name the transport verified for a client connection ("" when unknown).
std::string verifiedProgramName(const kestros::qpc::qpc_object_t& connection);

// Visual voicemail over cellular data; logs to "vvm.assertion". Each holder asks the radio for
// single SIM mode (once data usage is idle); clients hear event 168 once the radio is in the mode
// a holder asked for and the device is registered, or 30 s later.
class VVMAssertion : public TVNQpcAssertion<VVMAssertion> {
public:
    static constexpr const char* kName = "VVMAssertion";
    static constexpr uint32_t kRegistrationTimerMs = 30000;
    static constexpr int32_t kActiveEvent = 168;
    // Creates the object and registers it with the running server, if any.
    static std::shared_ptr<VVMAssertion> create();
    ~VVMAssertion() override;
    // Synchronously on the assertion's queue: whether holdings may be taken now.
    bool isAllowed() const;

    // The property values it follows, queued onto the assertion's queue.
    void radioSimModeChanged(int64_t mode);
    void dataUsageStatusChanged(int64_t status);
    void registrationStatusChanged(int32_t status);
    void wifiStatusChanged(int64_t status);
    // Follows "/tvn/props/rs_mode", "/tvn/props/data_usage_status", "/tvn/props/registration_status"
    // and "/tvn/props/wifi_status" over connection; false when it cannot connect.
    bool observeProperties(kestros::qpc::qpc_connection_t connection);
    // The manager that takes the holders' mode assertions; none: the shared one.
    static void setModeManagerForTests(std::shared_ptr<RestAssertionManager<radio_mode_toggle>> manager);
    // Synchronously: holders with a mode assertion, and whether the registration timer runs.
    size_t modeAssertionCount() const;
    bool registrationTimerRunning() const;

protected:
    bool onAddition_sync(const qpc_object_t& owner, const std::string& holderName) override;
    void onRemoval_sync(const qpc_object_t& owner, const Holder& holder) override;
    void onAllReleased_sync() override;

private:
    friend class TVNQpcAssertion<VVMAssertion>;
    struct Client {
        std::string name;
        RadioSimMode requestedMode = RadioSimMode::kModeOne;
        RestAssertionManager<radio_mode_toggle>::Handle modeAssertion;
    };
    VVMAssertion();
    bool isAllowed_sync() const;
    void activate_sync(bool fromTimer);
    void startRegistrationTimer_sync();
    static bool registered(int32_t status) { return status == 4 || status == 5; }

    std::unique_ptr<kestros::fku::RestModule> rest_;
    RadioSimMode radioSimMode_ = RadioSimMode::kModeOne;
    uint8_t dataUsageStatus_ = 0;
    int32_t registrationStatus_ = 0;
    uint8_t wifiStatus_ = 0;
    std::unique_ptr<DataTimer> registrationTimer_;
    // In the order the holders came; activation walks them so.
    std::vector<std::pair<qpc_object_t, Client>> clients_;
};

// What the VVM assertion rules read; the answer and the log text of a refusal.
struct VVMRuleInputs {
    bool hasRadioSimModes = false;
    int32_t registrationStatus = 0;  // 4 registered home, 5 registered roaming
    int32_t radioSimMode = 1;        // 1 single mode, 2 dual mode
    uint8_t wifiStatus = 0;          // 1: Wi-Fi carries data
    int64_t servicesOnInternetMask = 0;
    bool ignoresIntlDataRoaming = false;
};
bool isVVMAssertionAllowed(const VVMRuleInputs& in, std::string* refusal);

// Whether the data service registered a kind of that name with the running server (requests
// answer failure for kinds nobody registered).
bool isPacketDataAssertionRegistered(const std::string& name);

// The data service's start-up registration: every kind above, "pdp <i>" for each context id
// below pdpContextCount (the VVM kind is registered by VVMAssertion::create).
void registerPacketDataAssertions(TVNQpcServer& server, uint32_t pdpContextCount);

#pragma once
// One packet-data context on one transport, shared by the data settings that want it: one active
// user and at most one waiting user, chosen by priority. The context kind does the bring-up; on
// this device that is the Wi-Fi kind, whose transport a test (or the Wi-Fi data path) scripts.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "QRM/Modules/Data/DataTypes.h"
#include "kestros/fku/StaticLogger.h"
#include "kestros/plist/Value.h"

class DataSettings;

enum DataContextState : int32_t {
    kDataContextStateIdle = 0,
    kDataContextStateActivateFailed,
    kDataContextStateActivateFailedCleaning,
    kDataContextStateDeactivating,
    kDataContextStateActivating,
    kDataContextStateSuspended,
    kDataContextStateActive,
};
const char* getDataContextStateName(int32_t state);  // "Unknown DataContextState" outside 0-6

// What a data context asks of the settings that use it; all on the data service's queue.
class DataContextObserver {
public:
    virtual ~DataContextObserver() = default;
    virtual void handleDataContextGrabbed(class DataContextInterface* context) = 0;
    virtual void handleDataContextGrabRejected(class DataContextInterface* context) = 0;
    virtual void handleDataContextActivated() = 0;
    virtual bool handleDataContextActivateFailed(int32_t error, int64_t detail) = 0;
    virtual void handleDataContextDeactivated() = 0;
    virtual void handleDataContextAborted() = 0;
    // A move of the context's tunnel to the other transport ended.
    virtual void handleDataContextMOBIKEDone(bool succeeded) { (void)succeeded; }
};

class DataContextInterface {
public:
    virtual ~DataContextInterface() = default;
    virtual void grabDataContext(const std::shared_ptr<DataSettings>& settings) = 0;
    virtual void cancelGrabDataContext(const std::shared_ptr<DataSettings>& settings) = 0;
    virtual void releaseDataContext(const std::shared_ptr<DataSettings>& settings) = 0;
    virtual void activateDataContext(int32_t family, const std::string& reason, const std::string& requester,
                                     bool handover) = 0;
    virtual int32_t deactivateDataContext(int32_t family, DataContextDeactivateReason reason,
                                          const std::string& requester) = 0;
    virtual int32_t getPdpId() const = 0;
    virtual std::string getName() const = 0;
    virtual DataContextType getDataContextType() const = 0;
    virtual DataContextState getDataContextState() const = 0;
    // The settings are the active user and the context is up (or, with deactivating, going down).
    virtual bool isActive(const DataSettings* settings, bool orDeactivating) const = 0;
    // 0 when activating for the settings may go ahead, else the error it would meet.
    virtual int32_t checkActivationFor(const DataSettings* settings) const = 0;
    virtual int64_t getActivateFailureDetail() const { return 0; }
    virtual uint32_t getContextPriority() const { return 0; }
    virtual bool isPolicyAllowed() const { return true; }
    bool isIdle() const { return getDataContextState() == kDataContextStateIdle; }
    // Traffic on the context stopped getting through.
    virtual void processDataTransferFailure() {}
    virtual bool shouldHandoverBePended() const { return false; }
    // The assertion state of the settings' connections, for the active user only; true when the
    // context passed it on to the collocation of its PDP index, which decides on the tear-down.
    virtual bool assertionUpdate(const DataSettings* settings, bool tearDownNow) {
        (void)settings, (void)tearDownNow;
        return false;
    }
    // Whether a hand-over onto this context can start at all.
    virtual bool canStartHandover() const { return true; }
    // A protocol of the context came up: the collocation of its index hears it from requester.
    virtual void setProtocolAvailable(const std::string& requester) { (void)requester; }
    // The active user's connections work out their current IMS preference again.
    virtual void updateCurrentImsPref() {}
    // The transport the context currently runs over (a Wi-Fi tunnel may run over cellular).
    virtual DataContextType getTransportType() const { return getDataContextType(); }
    // Whether the context can move to target without a new context; needed false when it
    // already runs there.
    virtual bool isMOBIKEPossibleTo(DataContextType target, bool& needed) const {
        (void)target;
        needed = false;
        return false;
    }
    virtual bool mOBIKEHandoverTo(DataContextType target, const std::string& reason) {
        (void)target, (void)reason;
        return false;
    }
    // The settings take the context's families offline while some of their connections move to
    // another APN, and bring them back after; the context itself stays up.
    virtual void suspendDataContext() {}
    virtual void resumeDataContext() {}
    virtual std::string getInterfaceName() const { return "pdp_ip" + std::to_string(getPdpId()); }
    // The transport the flow was set up on (0 baseband, 1 Wi-Fi), 2 when refused.
    virtual int32_t requestQos(int32_t family, int32_t flow, int32_t index, const kestros::plist::Value& params) {
        (void)family, (void)flow, (void)index, (void)params;
        return kDataContextUnknown;
    }
    // Packet notification filter, packet drop and link quality of the context's users; the Wi-Fi
    // tunnel of this device has none of them.
    virtual void setPacketNotificationFilter(bool enable, const kestros::plist::Value& filter) { (void)enable, (void)filter; }
    virtual void dropIPPackets(const kestros::plist::Value& packets) { (void)packets; }
    virtual void setQuality(bool good, uint32_t value) { (void)good, (void)value; }
    virtual DataProtocolFamily getActiveFamilies() const = 0;
    virtual DataProtocolFamily getAvailableFamilies() const = 0;
    virtual std::shared_ptr<DataSettings> getActiveDataSettings() const = 0;
    virtual void dumpState() const = 0;
};

// The arbitration every context kind shares.
class DataContext : public DataContextInterface {
public:
    explicit DataContext(int32_t pdpId, std::string displayName);
    ~DataContext() override;

    void grabDataContext(const std::shared_ptr<DataSettings>& settings) override;
    void cancelGrabDataContext(const std::shared_ptr<DataSettings>& settings) override;
    void releaseDataContext(const std::shared_ptr<DataSettings>& settings) override;
    int32_t getPdpId() const override { return pdpId_; }
    std::string getName() const override { return displayName_; }
    bool isActive(const DataSettings* settings, bool orDeactivating) const override;
    std::shared_ptr<DataSettings> getActiveDataSettings() const override { return active_; }
    std::shared_ptr<DataSettings> getPendingDataSettings() const { return pending_; }
    void processDataTransferFailure() override;
    void updateCurrentImsPref() override;
    void dumpState() const override;

protected:
    // The context kind calls this once its deactivation is complete: a waiting user takes over.
    void handOverToPending();
    void clearActiveUser() { active_.reset(); }
    fku::StaticLogger logger(const char* method) const;

    int32_t lastActivateError_ = 0;
    uint32_t activateErrorCount_ = 0;

private:
    void makeActive(const std::shared_ptr<DataSettings>& settings);

    const int32_t pdpId_;
    const std::string displayName_;
    std::shared_ptr<DataSettings> active_;
    std::shared_ptr<DataSettings> pending_;
};

// The Wi-Fi (IPsec) context. Its bring-up goes through a transport that answers each request
// later with reportActivated / reportActivateFailed / reportDeactivated; on a device whose
// Wi-Fi data path has no tunnel the default transport refuses every bring-up.
class TechDataContext : public DataContext {
public:
    struct Transport {
        std::function<void(TechDataContext& context, int32_t family)> bringUp;
        std::function<void(TechDataContext& context)> tearDown;
        // 0 when the settings may activate here, else the error; none: always 0.
        std::function<int32_t(const TechDataContext& context, const DataSettings* settings)> check;
        // none: nothing to suspend or resume.
        std::function<void()> suspend;
        std::function<void()> resume;
        // none: never held back, always over Wi-Fi, never moved.
        std::function<bool()> handoverPended;
        std::function<DataContextType()> transportType;
        std::function<bool(DataContextType target, bool& needed)> mobikePossible;
        std::function<bool(DataContextType target, const std::string& reason)> mobike;
        // none: the context has no collocation to pass assertion changes to.
        std::function<void(bool tearDownNow)> assertionUpdate;
        // none: no collocation to tell that a protocol came up.
        std::function<void(const std::string& requester)> protocolAvailable;
    };
    static constexpr int32_t kErrorNoDataPath = kDataErrorResourcesUnavailable;

    TechDataContext(int32_t pdpId, uint32_t priority);

    // Replaces the transport for every context made after (tests, the Wi-Fi data path).
    static void setDefaultTransport(Transport transport);
    static void resetDefaultTransport();
    bool hasTransport() const { return static_cast<bool>(transport_.bringUp); }
    void setTransport(Transport transport) { transport_ = std::move(transport); }

    void activateDataContext(int32_t family, const std::string& reason, const std::string& requester,
                             bool handover) override;
    int32_t deactivateDataContext(int32_t family, DataContextDeactivateReason reason,
                                  const std::string& requester) override;
    DataContextType getDataContextType() const override { return kDataContextTech; }
    DataContextState getDataContextState() const override { return state_; }
    int32_t checkActivationFor(const DataSettings* settings) const override;
    void suspendDataContext() override;
    void resumeDataContext() override;
    bool shouldHandoverBePended() const override;
    bool assertionUpdate(const DataSettings* settings, bool tearDownNow) override;
    void setProtocolAvailable(const std::string& requester) override;
    // Without a tunnel a hand-over here could only fail.
    bool canStartHandover() const override { return hasTransport(); }
    DataContextType getTransportType() const override;
    bool isMOBIKEPossibleTo(DataContextType target, bool& needed) const override;
    bool mOBIKEHandoverTo(DataContextType target, const std::string& reason) override;
    uint32_t getContextPriority() const override { return priority_; }
    std::string getInterfaceName() const override { return "ipsec" + std::to_string(getPdpId()); }
    int32_t requestQos(int32_t family, int32_t flow, int32_t index, const kestros::plist::Value& params) override;
    DataProtocolFamily getActiveFamilies() const override {
        return state_ == kDataContextStateActive ? activeFamily_ : kDataProtocolFamilyAny;
    }
    DataProtocolFamily getAvailableFamilies() const override { return kDataProtocolFamilyIPv4v6; }
    void dumpState() const override;

    // Called whenever the context has gone down (the driver counts what is left).
    void setDownCallback(std::function<void()> callback) { downCallback_ = std::move(callback); }
    // The activation under way is a hand-over from the index's other context.
    bool isHandoverActivation() const { return handover_; }

    // Transport answers, on the data service's queue.
    void reportActivated(DataProtocolFamily family);
    void reportActivateFailed(int32_t error);
    void reportDeactivated();
    void reportMOBIKEDone(bool succeeded);

private:
    const uint32_t priority_;
    Transport transport_;
    DataContextState state_ = kDataContextStateIdle;
    DataProtocolFamily activeFamily_ = kDataProtocolFamilyAny;
    std::function<void()> downCallback_;
    bool handover_ = false;
};

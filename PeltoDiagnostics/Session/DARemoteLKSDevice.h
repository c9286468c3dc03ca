#pragma once

// The paired phone as a diagnosable device. It runs no coordinator here: starting its session asks
// the phone, through the local relay service, to start the phone's own. Nothing in a session
// creates one today.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "PeltoDiagnostics/Session/DADeviceProtocol.h"
#include "PeltoDiagnostics/Session/DALKSMessageProtocol.h"
#include "kestros/lks/PairedDeviceRecord.h"

namespace diagnostics {

// How long the phone device waits for the relay's answer to "wakeDevice".
inline constexpr double kDALKSWakeTimeoutSeconds = 10.0;

class DARemoteLKSDevice : public DADeviceProtocol,
                          public handrosdiagnosticsdProtocol,
                          public std::enable_shared_from_this<DARemoteLKSDevice> {
public:
    static std::shared_ptr<DARemoteLKSDevice> initWithPeltregDevice(kestros::lks::PairedDeviceRecord record);
    ~DARemoteLKSDevice() override;

    std::string serialNumber() override;
    std::string productClass() override;
    std::string modelName();
    std::string userAssignedName() override;
    // "ROSE_GOLD", "YELLOW_GOLD", "STAINLESS_STEEL" or "ALUMINUM", localized.
    std::string enclosure();
    // "38_CASE" or "42_CASE", localized.
    std::string caseSize();
    // "<case size> - <enclosure> - <serial number>".
    std::string description() override;
    // Wakes the phone through the relay; true only when the relay answered success.
    bool startClientStatusLoop() override;
    void endClientStatusLoopWithCompletion(std::function<void()> completion) override;

    DADevicePtr parentDevice() const override;
    void setParentDevice(std::weak_ptr<DADeviceProtocol> parent) override;
    std::vector<DADevicePtr> childDevices() const override;
    void setChildDevices(std::vector<DADevicePtr> children) override;
    std::shared_ptr<DADisplayProtocol> display() const override;
    void setDisplay(std::weak_ptr<DADisplayProtocol> display) override;
    void setDisplayLKSMessageFailureDelegate(std::weak_ptr<DADisplayLKSMessageFailureDelegate> delegate);

    // handrosdiagnosticsdProtocol: what to do then is not settled; it is logged.
    void remoteLKSDeviceHasUnenrolled() override;

    const kestros::lks::PairedDeviceRecord& peltoRegistryDevice() const { return record_; }
    // The relay's service name (tests point it at a fake relay).
    void setRelayServiceName(std::string name) { relayName_ = std::move(name); }

private:
    explicit DARemoteLKSDevice(kestros::lks::PairedDeviceRecord record) : record_(std::move(record)) {}

    mutable std::mutex mutex_;
    kestros::lks::PairedDeviceRecord record_;
    std::weak_ptr<DADisplayProtocol> display_;
    std::weak_ptr<DADeviceProtocol> parentDevice_;
    std::vector<DADevicePtr> childDevices_;
    std::weak_ptr<DADisplayLKSMessageFailureDelegate> failureDelegate_;
    std::shared_ptr<kestros::qpc::ObjectConnection> qpcConnection_;
    std::string relayName_ = kDALKSRelayServiceName;
};

}  // namespace diagnostics

#include "PeltoDiagnostics/Session/DARemoteLKSDevice.h"

#include <atomic>

#include "PeltoDiagnostics/Support/DALocalizedString.h"
#include "PeltoDiagnostics/Support/DALog.h"
#include "kestros/dispatch/Semaphore.h"

namespace diagnostics {

using kestros::plist::Value;

namespace {

// What the relay calls back on: it holds the device weakly, so the connection the device owns does
// not keep the device alive.
class RelayCallbacks final : public handrosdiagnosticsdProtocol {
public:
    explicit RelayCallbacks(std::weak_ptr<DARemoteLKSDevice> device) : device_(std::move(device)) {}
    void remoteLKSDeviceHasUnenrolled() override {
        if (auto d = device_.lock()) d->remoteLKSDeviceHasUnenrolled();
    }

private:
    std::weak_ptr<DARemoteLKSDevice> device_;
};

// The relay's answer, handed from its reply (or its failure) to the waiting caller.
struct WakeAnswer {
    std::atomic<bool> answered{false};
    bool success = false;
    kestros::dispatch::Semaphore done{0};
    void answer(bool ok) {
        if (answered.exchange(true)) return;
        success = ok;
        done.signal();
    }
};

}  // namespace

std::shared_ptr<DARemoteLKSDevice> DARemoteLKSDevice::initWithPeltregDevice(kestros::lks::PairedDeviceRecord record) {
    return std::shared_ptr<DARemoteLKSDevice>(new DARemoteLKSDevice(std::move(record)));
}

DARemoteLKSDevice::~DARemoteLKSDevice() {
    if (qpcConnection_) qpcConnection_->invalidate();
}

std::string DARemoteLKSDevice::serialNumber() { return record_.serialNumber; }
std::string DARemoteLKSDevice::productClass() { return record_.localizedModel; }
std::string DARemoteLKSDevice::modelName() { return record_.localizedModel; }
std::string DARemoteLKSDevice::userAssignedName() { return record_.name; }

std::string DARemoteLKSDevice::enclosure() {
    auto it = record_.materials.find(2);
    const int64_t code = it == record_.materials.end() ? -1 : it->second;
    switch (code) {
        case 9: return DALocalizedString("ROSE_GOLD");
        case 8: return DALocalizedString("YELLOW_GOLD");
        case 5:
        case 6:
        case 7: return DALocalizedString("STAINLESS_STEEL");
        default: return DALocalizedString("ALUMINUM");
    }
}

std::string DARemoteLKSDevice::caseSize() {
    return DALocalizedString(record_.productType.find("1,1") != std::string::npos ? "38_CASE" : "42_CASE");
}

std::string DARemoteLKSDevice::description() {
    return caseSize() + " - " + enclosure() + " - " + serialNumber();
}

bool DARemoteLKSDevice::startClientStatusLoop() {
    auto connection = kestros::qpc::ObjectConnection::toService(relayName_, kDALKSRelayPrivilegedOption);
    connection->setRemoteObjectInterface(DALKSMessageInterface());
    connection->setExportedInterface(handrosdiagnosticsdInterface());
    connection->setExportedObject<handrosdiagnosticsdProtocol>(std::make_shared<RelayCallbacks>(weak_from_this()));
    connection->resume();
    std::shared_ptr<kestros::qpc::ObjectConnection> previous;
    {
        std::lock_guard lock(mutex_);
        previous = std::exchange(qpcConnection_, connection);
    }
    if (previous) previous->invalidate();

    DALog(kDALogInfo, "[LKS] > Sending LKS message to start run loop on remote device");
    auto answer = std::make_shared<WakeAnswer>();
    connection->remoteObjectProxyWithErrorHandler<DALKSMessageProtocol>([answer](const kestros::Error&) {
        answer->answer(false);
    }).call<&DALKSMessageProtocol::sendLKSMessage>(Value::dictionary({{kDALKSMessageNameKey, Value(kDALKSWakeDevice)}}),
                                                    true, [answer](bool success, Value) { answer->answer(success); });
    const bool answered = answer->done.wait(std::chrono::duration_cast<kestros::dispatch::Duration>(
        std::chrono::duration<double>(kDALKSWakeTimeoutSeconds)));
    if (answered && answer->success) return true;

    DALog(kDALogError, "[ERROR LKS] Unable to start run loop on remote device");
    std::shared_ptr<DADisplayLKSMessageFailureDelegate> delegate;
    {
        std::lock_guard lock(mutex_);
        delegate = failureDelegate_.lock();
    }
    // Without anyone to ask, a phone that did not wake is not started.
    if (!delegate) return false;
    auto choice = std::make_shared<std::pair<kestros::dispatch::Semaphore, std::atomic<bool>>>();
    delegate->displayLKSCommunicationFailureAlertWithCompletion([choice](bool retry) {
        choice->second = retry;
        choice->first.signal();
    });
    choice->first.wait();
    if (choice->second) {
        DALog(kDALogInfo, "[LKS] User selected the retry option");
        return startClientStatusLoop();
    }
    DALog(kDALogInfo, "[LKS] User selected the continue option");
    return false;
}

void DARemoteLKSDevice::endClientStatusLoopWithCompletion(std::function<void()> completion) {
    if (completion) completion();
}

void DARemoteLKSDevice::remoteLKSDeviceHasUnenrolled() {
    DALog(kDALogInfo, "[LKS] < Remote device has unenrolled");
}

DADevicePtr DARemoteLKSDevice::parentDevice() const {
    std::lock_guard lock(mutex_);
    return parentDevice_.lock();
}
void DARemoteLKSDevice::setParentDevice(std::weak_ptr<DADeviceProtocol> parent) {
    std::lock_guard lock(mutex_);
    parentDevice_ = std::move(parent);
}
std::vector<DADevicePtr> DARemoteLKSDevice::childDevices() const {
    std::lock_guard lock(mutex_);
    return childDevices_;
}
void DARemoteLKSDevice::setChildDevices(std::vector<DADevicePtr> children) {
    std::lock_guard lock(mutex_);
    childDevices_ = std::move(children);
}
std::shared_ptr<DADisplayProtocol> DARemoteLKSDevice::display() const {
    std::lock_guard lock(mutex_);
    return display_.lock();
}
void DARemoteLKSDevice::setDisplay(std::weak_ptr<DADisplayProtocol> display) {
    std::lock_guard lock(mutex_);
    display_ = std::move(display);
}
void DARemoteLKSDevice::setDisplayLKSMessageFailureDelegate(std::weak_ptr<DADisplayLKSMessageFailureDelegate> delegate) {
    std::lock_guard lock(mutex_);
    failureDelegate_ = std::move(delegate);
}

}  // namespace diagnostics

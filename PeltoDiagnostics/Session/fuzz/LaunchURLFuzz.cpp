// The launch address comes from whoever opened the app: any text chooses only products of the
// bit-field table, never more than the available ones, and never a fault.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "FuzzSupport.h"
#include "PeltoDiagnostics/Session/DADeviceManager.h"

namespace {

class Device final : public diagnostics::DADeviceProtocol {
public:
    explicit Device(std::string product) : product_(std::move(product)) {}
    std::string serialNumber() override { return "F0"; }
    std::string productClass() override { return product_; }
    std::string userAssignedName() override { return ""; }
    std::string description() override { return product_; }
    bool startClientStatusLoop() override { return false; }
    void endClientStatusLoopWithCompletion(std::function<void()> completion) override {
        if (completion) completion();
    }
    diagnostics::DADevicePtr parentDevice() const override { return nullptr; }
    void setParentDevice(std::weak_ptr<diagnostics::DADeviceProtocol>) override {}
    std::vector<diagnostics::DADevicePtr> childDevices() const override { return {}; }
    void setChildDevices(std::vector<diagnostics::DADevicePtr>) override {}
    std::shared_ptr<diagnostics::DADisplayProtocol> display() const override { return nullptr; }
    void setDisplay(std::weak_ptr<diagnostics::DADisplayProtocol>) override {}

private:
    std::string product_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string url(reinterpret_cast<const char*>(data), size);
    diagnostics::DADeviceManager manager;
    manager.addDevice(std::make_shared<Device>("Quillon Vantle"));
    manager.addDevice(std::make_shared<Device>("Handrel"));
    manager.setUrl(url);
    const std::set<std::string> available = {"Quillon Vantle", "Handrel"};
    const auto required = manager.requiredProducts();
    if (!required) kestros::fuzz::fail("required products left unset");
    for (const auto& p : *required)
        if (!available.count(p)) kestros::fuzz::fail("a required product no device has");
    for (const auto& p : manager.involvedProducts())
        if (!available.count(p)) kestros::fuzz::fail("an involved product no device has");
    if (manager.involvedProducts().empty()) kestros::fuzz::fail("no product involved");
    for (const auto& c : diagnostics::DADeviceManager::pathComponents(url))
        if (c.empty() || (c != "/" && c.find('/') != std::string::npos)) kestros::fuzz::fail("a path component holds a slash");
    return 0;
}

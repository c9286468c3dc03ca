#include "QRM/Modules/Data/PacketDataAssertions.h"

#include <mutex>
#include <set>

#include "Telvane/Source/Preferences/TelvanePreferences.h"
#include "Telvane/Source/TVNQpcServer/TVNQpcServer.h"
#include "kestros/base/Singleton.h"

namespace {

std::mutex gRegisteredMutex;
std::set<std::string> gRegistered;

void registerKind(TVNQpcServer& server, const std::shared_ptr<TVNQpcAssertionBase>& kind) {
    static std::once_flag resetOnce;
    std::call_once(resetOnce, [] {
        kestros::registerSingletonReset([] {
            std::lock_guard<std::mutex> lock(gRegisteredMutex);
            gRegistered.clear();
        });
    });
    {
        std::lock_guard<std::mutex> lock(gRegisteredMutex);
        gRegistered.insert(kind->getAssertionName());
    }
    server.addAssertion(kind);
}

}  // namespace

bool isPacketDataAssertionRegistered(const std::string& name) {
    std::lock_guard<std::mutex> lock(gRegisteredMutex);
    return gRegistered.count(name) != 0;
}

VVMAssertion::VVMAssertion() : TVNQpcAssertion<VVMAssertion>(kName, "vvm.assertion") {}

std::shared_ptr<VVMAssertion> VVMAssertion::create() {
    std::shared_ptr<VVMAssertion> assertion = make_shared_ptr();
    if (auto server = TVNQpcServer::instance()) registerKind(*server, assertion);
    return assertion;
}

bool VVMAssertion::isAllowed() const {
    return execute_sync([this] { return isAllowed_sync(); });
}

bool VVMAssertion::isAllowed_sync() const {
    if (!isVisualVoicemailAvailable()) {
        getLogger().log(fku::level::kInfo, "Visual voicemail is not supported, therefore VVM assertions aren't allowed");
        return false;
    }
    // Voice registration comes from the registration model, which this device does not have.
    getLogger().log(fku::level::kInfo, "Not voice registered, therefore VVM assertions aren't allowed");
    return false;
}

void registerPacketDataAssertions(TVNQpcServer& server, uint32_t pdpContextCount) {
    registerKind(server, TetheringAssertion::create());
    registerKind(server, SuspendDormancyAssertion::create());
    registerKind(server, OTAActivationAssertion::create());
    registerKind(server, DataActivationPopupAssertion::create());
    registerKind(server, HighSpeedCellularDataAssertion::create());
    registerKind(server, HighPriorityCellularDataAssertion::create());
    for (uint32_t i = 0; i < pdpContextCount; ++i) {
        registerKind(server, PDPAssertion::create(static_cast<int32_t>(i)));
    }
}

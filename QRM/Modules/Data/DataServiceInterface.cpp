#include "QRM/Modules/Data/DataServiceInterface.h"

#include <mutex>

#include "QRM/Source/Common/QRMLogModule.h"
#include "kestros/base/Singleton.h"

namespace {

std::mutex gSharedMutex;
std::shared_ptr<DataServiceInterface> gShared;

}  // namespace

DataServiceInterface::~DataServiceInterface() = default;

bool DataServiceInterface::bootstrap() { return true; }
void DataServiceInterface::shutdownNotificationDispatch() {}
void DataServiceInterface::catchUpTimers() {}
void DataServiceInterface::deactivateNonAsserted() {}
bool DataServiceInterface::waitForDeactivateNonAsserted(int) { return true; }
void DataServiceInterface::setConnectionActive(uint32_t, bool, uint32_t, const std::string&) {}
void DataServiceInterface::setContextActiveById(int32_t, bool, uint32_t, const std::string&) {}
bool DataServiceInterface::getActiveById(int32_t) { return false; }
void DataServiceInterface::getActiveAndIdByMask(uint32_t, int32_t&, bool&, int32_t&) {}
int32_t DataServiceInterface::getIdByMask(uint32_t) { return -1; }
uint32_t DataServiceInterface::getActiveFamilyById(int32_t) { return 0; }
uint32_t DataServiceInterface::getAvailableFamilyById(int32_t) { return 0; }
int32_t DataServiceInterface::getLastInternetActivateError() { return 0; }
size_t DataServiceInterface::getDataStatus(int32_t, int64_t*, size_t) { return 0; }
std::vector<bool> DataServiceInterface::getServiceAvailability() { return {}; }
void DataServiceInterface::setInterfaceAvailability(bool, InterfaceAvailabilitySource) {}
void DataServiceInterface::reInitThrottleTimer(const std::string&, int32_t, bool) {}
void DataServiceInterface::handlePacketContextCellChanged(bool) {}
void DataServiceInterface::handleAPNSettingsChange(DataSettingsUpdateReason) {}
void DataServiceInterface::deactivateAllContexts(DataContextDeactivateReason, bool) {}
void DataServiceInterface::requestQos(uint32_t, const kestros::plist::Value&, int64_t&) {}
void DataServiceInterface::releaseQos(uint64_t) {}
void DataServiceInterface::requestQosForOwner(const std::string&, uint32_t mask, const kestros::plist::Value& info,
                                              int64_t& index) {
    requestQos(mask, info, index);
}
void DataServiceInterface::releaseQosForOwner(const std::string&, uint64_t index) { releaseQos(index); }
void DataServiceInterface::releaseQosOwnedBy(const std::string&) {}
void DataServiceInterface::setPacketNotificationFilter(uint32_t, bool, const kestros::plist::Value&) {}
void DataServiceInterface::dropIPPackets(uint32_t, const kestros::plist::Value&) {}
void DataServiceInterface::setQuality(uint32_t, bool, uint32_t) {}
void DataServiceInterface::resetNetworkSettings(kestros::dispatch::Group) {}
void DataServiceInterface::assertionUpdate(uint32_t, bool) {}
void DataServiceInterface::reactivateAsserted(const std::string&, bool) {}
void DataServiceInterface::setTetheringAssertion(bool) {}
bool DataServiceInterface::getTetheringAssertion() { return false; }
void DataServiceInterface::setPdpAssertionHolders(int32_t, const std::vector<std::string>&) {}
std::vector<std::string> DataServiceInterface::getCollocationValues(int32_t) { return {}; }
void DataServiceInterface::setHighPriorityCellularData(bool) {}
bool DataServiceInterface::shouldWaitForBringUpComplete(uint32_t) { return false; }
void DataServiceInterface::resetUnsubscribe() {}
DataContextType DataServiceInterface::getTransportTypeByConnection(int32_t) { return kDataContextUnknown; }
bool DataServiceInterface::getActiveByMask(uint32_t) { return false; }
bool DataServiceInterface::getContextConfiguredByMask(uint32_t, DataContextType) { return false; }
uint32_t DataServiceInterface::getCachedDormancyMask() { return 0; }
void DataServiceInterface::setAsserted(DataConnectionType, bool) {}
void DataServiceInterface::setConnectionForceContextType(DataConnectionType, bool, DataContextType, bool) {}
void DataServiceInterface::reactivateAssertedAndPostState(const std::string&, bool) {}
void DataServiceInterface::postConnectionContextState(DataConnectionType, const std::string&) {}
void DataServiceInterface::postContextStateById(const std::string&, int32_t) {}
void DataServiceInterface::resetThrottlingByConnection(uint32_t) {}
bool DataServiceInterface::setNAISelection(const std::string&) { return false; }
void DataServiceInterface::processDataTransferFailure(DataConnectionType) {}
std::vector<DataConnectionAvailability> DataServiceInterface::getConnectionsAvailability() { return {}; }
std::string DataServiceInterface::getNetworkInterfaceByConnection(uint32_t) { return {}; }
void DataServiceInterface::dumpState() {}
void DataServiceInterface::handleCollocationReport(int32_t pdpId, uint32_t connectionMask, int32_t a, int32_t b,
                                                   const std::string& text) {
    makeStaticLogger("data").logf(fku::level::kInfo, "collocation %d: %s (mask 0x%x, %d, %d)", pdpId, text.c_str(), connectionMask, a, b);
}

void setSharedDataService(std::shared_ptr<DataServiceInterface> service) {
    static std::once_flag resetOnce;
    std::call_once(resetOnce, [] {
        kestros::registerSingletonReset([] {
            std::lock_guard<std::mutex> lock(gSharedMutex);
            gShared.reset();
        });
    });
    std::lock_guard<std::mutex> lock(gSharedMutex);
    gShared = std::move(service);
}

std::shared_ptr<DataServiceInterface> copySharedDataService() {
    std::lock_guard<std::mutex> lock(gSharedMutex);
    return gShared;
}

#include "QRM/Modules/Registration/GroovalProfileService.h"

#include <mutex>

#include "kestros/base/Singleton.h"

namespace {
std::mutex gServiceMutex;
std::shared_ptr<GroovalProfileService> gService;

const bool gResetRegistered = [] {
    kestros::registerSingletonReset([] {
        std::lock_guard<std::mutex> lock(gServiceMutex);
        gService.reset();
    });
    return true;
}();
}  // namespace

GroovalProfileService::GroovalProfileService(kestros::dispatch::QueuePtr queue)
    : queue_(queue ? std::move(queue) : kestros::dispatch::Queue::createSerial("GroovalProfileService")) {}

GroovalProfileService::~GroovalProfileService() = default;

GroovalEquipmentInfo GroovalProfileService::copyEquipmentInfo(int) { return {}; }

void GroovalProfileService::deleteAllUserProfiles(int, DeleteCompletion completion) {
    if (completion) completion(false);
}

void GroovalProfileService::getFirmwareUpdateInfo(int, FirmwareCompletion completion) {
    if (completion) completion(false, false);
}

std::shared_ptr<GroovalProfileService> getGroovalProfileService() {
    (void)gResetRegistered;
    std::lock_guard<std::mutex> lock(gServiceMutex);
    return gService;
}

void setGroovalProfileService(std::shared_ptr<GroovalProfileService> service) {
    std::lock_guard<std::mutex> lock(gServiceMutex);
    gService = std::move(service);
}

void groovalQuery(GroovalEquipmentInfo& out, const std::shared_ptr<GroovalProfileService>& service, int which) {
    out = GroovalEquipmentInfo{};
    if (!service) return;
    GroovalEquipmentInfo answer;
    service->queue()->sync([&] { answer = service->copyEquipmentInfo(which); });
    // Parts the service left absent stay cleared.
    out = std::move(answer);
}

void groovalDeleteAllUserProfiles(GroovalProfileService& service, int which,
                                  GroovalProfileService::DeleteCompletion completion) {
    std::shared_ptr<GroovalProfileService> strong = service.shared_from_this();
    strong->queue()->async([strong, which, completion = std::move(completion)]() mutable {
        strong->deleteAllUserProfiles(which, std::move(completion));
    });
}

void groovalGetFirmwareUpdateInfo(GroovalProfileService& service, int which,
                                  GroovalProfileService::FirmwareCompletion completion) {
    std::shared_ptr<GroovalProfileService> strong = service.shared_from_this();
    strong->queue()->async([strong, which, completion = std::move(completion)]() mutable {
        strong->getFirmwareUpdateInfo(which, std::move(completion));
    });
}

int mapTriState(int value) {
    if (value == 0) return 0;
    if (value == 2) return 2;
    return 1;
}

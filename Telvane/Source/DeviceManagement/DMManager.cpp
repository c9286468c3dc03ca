#include "Telvane/Source/DeviceManagement/DMManager.h"

#include "QRM/Modules/Data/OMADMAPNStorage.h"
#include "QRM/Modules/Subscriber/SimModel.h"
#include "QRM/Source/Common/QRMLogModule.h"
#include "Telvane/Source/TVNQpcServer/Handlers/SimModelAccessors.h"
#include "kestros/base/Singleton.h"
#include "kestros/dispatch/Semaphore.h"

namespace {

// Made per use: the log server is replaced when the daemon (or a test) restarts it.
fku::StaticLogger logger() { return makeStaticLogger("dm"); }

std::mutex gInstanceMutex;
std::unique_ptr<DMManager> gInstance;

}  // namespace

DMManager& DMManager::instance() {
    static std::once_flag once;
    std::call_once(once, [] {
        kestros::registerSingletonReset([] {
            std::lock_guard<std::mutex> lock(gInstanceMutex);
            gInstance.reset();
        });
    });
    std::lock_guard<std::mutex> lock(gInstanceMutex);
    if (!gInstance) gInstance = std::make_unique<DMManager>();
    return *gInstance;
}

void DMManager::sessionComplete(int result) {
    logger().logf(fku::level::kInfo, "DMManager::sessionComplete(%d)", result);
    std::lock_guard<std::mutex> lock(mutex_);
    lastResult_ = result;
}

void DMManager::addExpectedFileType(int fileType, const std::string& file) {
    // The file itself can be large and carrier-private: only its type and size are logged.
    logger().logf(fku::level::kInfo, "DMManager::addExpectedFileType_noLock(%d, %zu bytes)", fileType, file.size());
}

void DMManager::handleOMAAPNArray(const kestros::plist::Value& apns) { OMADM_APN_Storage::instance().setAPNs(apns); }

std::optional<kestros::plist::Value> DMManager::copyAttachAPN() { return std::nullopt; }

void DMManager::storeTreeValue(const std::string& key, const kestros::plist::Value& value) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& entry : tree_) {
        if (entry.first == key) {
            entry.second = value;
            return;
        }
    }
    tree_.emplace_back(key, value);
}

std::optional<int> DMManager::lastSessionResult() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lastResult_;
}

std::optional<kestros::plist::Value> DMManager::copyTreeValue(const std::string& key) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& entry : tree_) {
        if (entry.first == key) return entry.second;
    }
    return std::nullopt;
}

void isCSIMResetRequired() {
    const fku::StaticLogger setLogger = makeStaticLogger("set");
    setLogger.log(fku::level::kInfo, "CSIM reset required");
    std::shared_ptr<SimModel> model = getSharedSimModel();
    if (!model) return;
    auto done = std::make_shared<kestros::dispatch::Semaphore>(0);
    model->resetCsim([done, setLogger](bool success) {
        setLogger.logf(fku::level::kInfo, "CSIM reset %s", success ? "complete" : "failed");
        done->signal();
    });
    // The client service's callback queue waits here: never longer than 3 s.
    if (!done->wait(std::chrono::seconds(3))) setLogger.log(fku::level::kWarning, "CSIM reset timed out");
}


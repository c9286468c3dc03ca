#include "QRM/Modules/Nimbrel/NimbrelVVMCfg.h"

#include <mutex>

#include "QRM/Source/Common/QRMLogModule.h"

namespace {
std::mutex& cfgMutex() {
    static std::mutex m;
    return m;
}
std::shared_ptr<NimbrelVVMCfg>& cfgRef() {
    static std::shared_ptr<NimbrelVVMCfg> cfg;
    return cfg;
}
// Made per use: the daemon's log server may be replaced (tests do).
fku::StaticLogger logger() { return makeStaticLogger(kQRMLogModuleSms); }
}  // namespace

NimbrelVVMCfg::~NimbrelVVMCfg() = default;

std::shared_ptr<NimbrelVVMCfg> NimbrelVVMCfg::instance() {
    std::lock_guard<std::mutex> lock(cfgMutex());
    if (!cfgRef()) cfgRef() = std::make_shared<NimbrelVVMCfg>();
    return cfgRef();
}

void NimbrelVVMCfg::setInstance(std::shared_ptr<NimbrelVVMCfg> cfg) {
    std::lock_guard<std::mutex> lock(cfgMutex());
    cfgRef() = std::move(cfg);
}

bool NimbrelVVMCfg::readFromKeychain() { return false; }

int32_t NimbrelVVMCfg::getVoicemailCount() { return readFromKeychain() ? lastPushCount_ : 0; }

void NimbrelVVMCfg::manualVVMEventPush(int32_t count) {
    logger().logf(fku::level::kInfo, "manualVVMEventPush %d", count);
    if (!readFromKeychain()) {
        logger().logf(fku::level::kInfo, "manualVVMEventPush, readFromKeychain failed");
        return;
    }
    lastPushCount_ = count;
}

#include "Telvane/Source/TVNQpcServer/Handlers/CallsRadioAccess.h"

#include <mutex>

#include "QRM/Source/Common/QRMLogModule.h"
#include "QRM/Source/Common/QRMRadioModuleInstance.h"
#include "kestros/base/Singleton.h"

namespace {
struct Holder {
    std::mutex mutex;
    std::shared_ptr<CallsRadioAccess> access;
};
Holder& holder() {
    static Holder* h = [] {
        auto* made = new Holder;
        kestros::registerSingletonReset([made] {
            std::lock_guard lock(made->mutex);
            made->access.reset();
        });
        return made;
    }();
    return *h;
}

void notSupported(const char* operation) {
    makeStaticLogger(std::string("NOBB:NoBBRadioModule_NOSUPPORT:").append(operation))
        .log(fku::level::kInfo, "{} is not supported", operation);
}
}  // namespace

CallsRadioAccess::~CallsRadioAccess() = default;

std::shared_ptr<CallsRadioAccess> CallsRadioAccess::instance() {
    auto& h = holder();
    std::lock_guard lock(h.mutex);
    if (!h.access) h.access = std::make_shared<CallsRadioAccess>();
    return h.access;
}

void CallsRadioAccess::setInstance(std::shared_ptr<CallsRadioAccess> access) {
    auto& h = holder();
    std::lock_guard lock(h.mutex);
    h.access = std::move(access);
}

bool CallsRadioAccess::sendManufacturerMmiReply(const std::string&) { return false; }
bool CallsRadioAccess::setVoiceMute(bool) { return false; }

void CallsRadioAccess::addReasonToLastDump(const std::string& text) {
    if (auto module = getRadioModule()) module->addReasonToLastDump(text);
}

void CallsRadioAccess::enableFastDormancySupport(bool, bool) { notSupported("enableFastDormancySupport"); }
bool CallsRadioAccess::inOperatingMode(int) { return false; }

#include "QRM/Modules/Registration/CapabilitiesHandler.h"

#include <mutex>

#include "kestros/base/Singleton.h"

CapabilitiesHandler::~CapabilitiesHandler() = default;

namespace {
struct Holder {
    std::mutex mutex;
    std::shared_ptr<CapabilitiesHandler> handler;
};
Holder& holder() {
    static Holder* h = [] {
        auto* made = new Holder;
        kestros::registerSingletonReset([made] {
            std::lock_guard lock(made->mutex);
            made->handler.reset();
        });
        return made;
    }();
    return *h;
}
}  // namespace

std::shared_ptr<CapabilitiesHandler> CapabilitiesHandler::instance() {
    auto& h = holder();
    std::lock_guard lock(h.mutex);
    if (!h.handler) h.handler = std::make_shared<NoBBCapabilitiesHandler>();
    return h.handler;
}

void CapabilitiesHandler::setInstance(std::shared_ptr<CapabilitiesHandler> handler) {
    auto& h = holder();
    std::lock_guard lock(h.mutex);
    h.handler = std::move(handler);
}

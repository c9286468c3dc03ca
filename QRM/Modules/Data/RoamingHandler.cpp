#include "QRM/Modules/Data/RoamingHandler.h"

#include <mutex>

#include "kestros/base/Singleton.h"

namespace {
struct Holder {
    std::mutex mutex;
    std::shared_ptr<RoamingHandler> handler;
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

RoamingHandler::~RoamingHandler() = default;

std::shared_ptr<RoamingHandler> RoamingHandler::instance() {
    auto& h = holder();
    std::lock_guard lock(h.mutex);
    if (!h.handler) h.handler = std::make_shared<RoamingHandler>();
    return h.handler;
}

void RoamingHandler::setInstance(std::shared_ptr<RoamingHandler> handler) {
    auto& h = holder();
    std::lock_guard lock(h.mutex);
    h.handler = std::move(handler);
}

bool RoamingHandler::isRoaming(int) { return false; }
void RoamingHandler::setDataRoaming(bool) {}
void RoamingHandler::resetNetworkSettings(kestros::dispatch::Group&) {}

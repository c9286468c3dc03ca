#include "QRM/Modules/Registration/CapabilitiesHandler.h"

#include <mutex>

#include "QRM/Source/Common/QRMSharedSlot.h"
#include "Telvane/Source/Logging/FNKLogServer.h"

CapabilitiesHandler::CapabilitiesHandler()
    : queue_(kestros::dispatch::Queue::createSerial("CapabilitiesHandler")),
      logger_(getLoggerName(), "cap", getLogServer()) {}

CapabilitiesHandler::~CapabilitiesHandler() = default;

std::shared_ptr<CapabilitiesHandler> CapabilitiesHandler::create() {
    auto* raw = new NoBBCapabilitiesHandler();
    auto queue = raw->getQueue();
    // Destroyed on its own queue, after what is already queued there; a block dropped unrun (at
    // process end, or a test's reset) still frees it.
    struct Doomed {
        CapabilitiesHandler* h = nullptr;
        ~Doomed() { delete h; }
    };
    std::shared_ptr<CapabilitiesHandler> handler(raw, [queue](CapabilitiesHandler* h) {
        auto doomed = std::make_shared<Doomed>();
        doomed->h = h;
        queue->asyncBarrier([doomed] {});
    });
    handler->start();
    return handler;
}

namespace {
QRMSharedSlot<CapabilitiesHandler>& holder() { return sharedSlot<CapabilitiesHandler>(); }
}  // namespace

std::shared_ptr<CapabilitiesHandler> CapabilitiesHandler::instance() {
    return holder().getOrCreate([] { return create(); });
}

std::shared_ptr<CapabilitiesHandler> CapabilitiesHandler::current() { return holder().get(); }

void CapabilitiesHandler::setInstance(std::shared_ptr<CapabilitiesHandler> handler) {
    holder().set(std::move(handler));
}


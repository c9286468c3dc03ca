#include "QRM/Modules/Registration/CapabilitiesHandler.h"

#include <mutex>

#include "QRM/Source/Common/QRMSharedSlot.h"

CapabilitiesHandler::~CapabilitiesHandler() = default;

namespace {
QRMSharedSlot<CapabilitiesHandler>& holder() { return sharedSlot<CapabilitiesHandler>(); }
}  // namespace

std::shared_ptr<CapabilitiesHandler> CapabilitiesHandler::instance() {
    return holder().getOrCreate([] { return std::make_shared<NoBBCapabilitiesHandler>(); });
}

void CapabilitiesHandler::setInstance(std::shared_ptr<CapabilitiesHandler> handler) {
    holder().set(std::move(handler));
}

#include "QRM/Modules/Data/RoamingHandler.h"

#include <mutex>

#include "QRM/Source/Common/QRMLogModule.h"
#include "QRM/Source/Common/QRMSharedSlot.h"

namespace {
QRMSharedSlot<RoamingHandler>& holder() { return sharedSlot<RoamingHandler>(); }
}  // namespace

RoamingHandler::RoamingHandler() : queue_(kestros::dispatch::Queue::createSerial("RoamingHandler")) {
    makeStaticLogger("roam").log(fku::level::kInfo, "created");
}

RoamingHandler::~RoamingHandler() = default;

std::shared_ptr<RoamingHandler> RoamingHandler::instance() {
    return holder().getOrCreate([] { return std::make_shared<RoamingHandler>(); });
}

void RoamingHandler::setInstance(std::shared_ptr<RoamingHandler> handler) {
    holder().set(std::move(handler));
}

bool RoamingHandler::isRoaming(int) { return false; }
void RoamingHandler::setDataRoaming(bool) {}
void RoamingHandler::resetNetworkSettings(kestros::dispatch::Group&) {}

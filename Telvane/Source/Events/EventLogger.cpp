/*
 * Passes each firing to its slots through a Boost signal kept behind Impl, as a bare address that
 * the typed event template turns back into arguments, and writes the firing's log line.
 */
#include "Telvane/Source/Events/EventLogger.h"

#include <boost/signals2.hpp>

#include "QRM/Source/Common/QRMLogModule.h"

namespace event {

namespace detail {

struct SignalCore::Impl {
    boost::signals2::signal<void(const void*)> signal;
};

SignalCore::SignalCore() : impl_(std::make_unique<Impl>()) {}
// Defined here because unique_ptr needs the complete Impl to delete it, and the header only
// declares it.
SignalCore::~SignalCore() = default;

boost::signals2::connection SignalCore::connect(Slot slot) { return impl_->signal.connect(std::move(slot)); }

boost::signals2::connection SignalCore::connect(Slot slot, std::weak_ptr<void> tracked) {
    using SignalSlot = boost::signals2::signal<void(const void*)>::slot_type;
    // Boost's plain track() takes boost pointers; track_foreign accepts the std::weak_ptr used
    // here.
    return impl_->signal.connect(SignalSlot(std::move(slot)).track_foreign(tracked));
}

void SignalCore::fire(const void* args) { impl_->signal(args); }

size_t SignalCore::slotCount() const { return impl_->signal.num_slots(); }

}  // namespace detail

void QRMEventLogger::log(const char* name, const std::string& params) {
    fku::StaticLogger logger = makeStaticLogger(kQRMLogModuleEvt);
    if (logger.enabled(fku::level::kInfo))
        logger.logf(fku::level::kInfo, "Firing event '%s': with params= %s", name, params.c_str());
}

void QRMEventLogger::logFiringEvent(const char* name) {
    fku::StaticLogger logger = makeStaticLogger(kQRMLogModuleEvt);
    if (logger.enabled(fku::level::kInfo)) logger.logf(fku::level::kInfo, "Firing event '%s'", name);
}

}  // namespace event

#include "kestros/nfc/NFMemoryObserver.h"

#include "kestros/dispatch/Source.h"
#include "kestros/log/Log.h"

namespace kestros::nfc {

NFMemoryObserver::NFMemoryObserver() : queue_(dispatch::Queue::createSerial("NFMemoryObserver")) {}

NFMemoryObserver::~NFMemoryObserver() {
    if (source_) source_->cancel();
}

void NFMemoryObserver::start() {
    if (source_) return;
    source_ = dispatch::MemoryStatusSource::create(queue_, dispatch::kMemoryWarning | dispatch::kMemoryCritical);
    std::weak_ptr<dispatch::MemoryStatusSource> weak = source_;
    source_->setHandler([weak] {
        auto source = weak.lock();
        if (!source) return;
        uint64_t level = source->data();
        if (level & dispatch::kMemoryCritical)
            KESTROS_LOG(log::kErr, "Memory pressure critical");
        else if (level & dispatch::kMemoryWarning)
            KESTROS_LOG(log::kWarning, "Memory pressure warning");
    });
    source_->resume();
}

}  // namespace kestros::nfc

#include "Whirlex/Glances/WLXGlanceDisplayAssertion.h"

#include <atomic>
#include <mutex>

namespace whirlex {

namespace {
std::atomic<uint64_t> gNextSerial{1};
std::mutex gDelegateMutex;
}  // namespace

WLXGlanceDisplayAssertion::WLXGlanceDisplayAssertion(std::string reason, std::string glanceID,
                                                     std::weak_ptr<WLXGlanceDisplayAssertionDelegate> delegate)
    : glanceID_(std::move(glanceID)),
      reason_(std::move(reason)),
      serial_(gNextSerial.fetch_add(1)),
      delegate_(std::make_shared<std::weak_ptr<WLXGlanceDisplayAssertionDelegate>>(std::move(delegate))) {}

WLXGlanceDisplayAssertion::~WLXGlanceDisplayAssertion() { invalidate(); }

void WLXGlanceDisplayAssertion::invalidate() {
    if (!valid_.exchange(false)) return;
    if (auto d = delegate().lock()) d->glanceDisplayAssertionDidBecomeInvalid(*this);
}

std::weak_ptr<WLXGlanceDisplayAssertionDelegate> WLXGlanceDisplayAssertion::delegate() const {
    std::lock_guard lock(gDelegateMutex);
    return *delegate_;
}

void WLXGlanceDisplayAssertion::setDelegate(std::weak_ptr<WLXGlanceDisplayAssertionDelegate> d) {
    std::lock_guard lock(gDelegateMutex);
    *delegate_ = std::move(d);
}

}  // namespace whirlex

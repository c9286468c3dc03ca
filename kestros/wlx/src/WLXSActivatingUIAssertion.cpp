#include "kestros/wlx/WLXSActivatingUIAssertion.h"

#include "kestros/base/UUID.h"

namespace kestros::wlx {

namespace {
std::mutex& providerMutex() {
    static auto* m = new std::mutex;
    return *m;
}
std::weak_ptr<WLXSActivatingUIAssertionProviding>& providerSlot() {
    static auto* p = new std::weak_ptr<WLXSActivatingUIAssertionProviding>;
    return *p;
}
}  // namespace

void WLXSActivatingUIAssertion::setAssertionProvider(std::weak_ptr<WLXSActivatingUIAssertionProviding> provider) {
    std::lock_guard l(providerMutex());
    providerSlot() = std::move(provider);
}

std::shared_ptr<WLXSActivatingUIAssertionProviding> WLXSActivatingUIAssertion::assertionProvider() {
    std::lock_guard l(providerMutex());
    return providerSlot().lock();
}

WLXSActivatingUIAssertion::WLXSActivatingUIAssertion(std::string bundleIdentifier)
    : bundleIdentifier_(std::move(bundleIdentifier)), uuid_(UUID::createString()) {
    auto provider = assertionProvider();
    if (!provider || bundleIdentifier_.empty()) return;
    valid_ = provider->takeActivatingUIAssertion(bundleIdentifier_, uuid_);
    if (valid_) taker_ = provider;
}

void WLXSActivatingUIAssertion::invalidate() {
    if (!valid_) return;
    valid_ = false;
    // Released with the provider that took it, if it is still there.
    if (auto p = taker_.lock()) p->releaseActivatingUIAssertionForUUID(uuid_);
    taker_.reset();
}

}  // namespace kestros::wlx

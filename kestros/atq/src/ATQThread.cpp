#include "kestros/atq/ATQThread.h"

#include <system_error>

#include "kestros/dispatch/Thread.h"
#include "kestros/log/Log.h"

namespace kestros::atq {

struct ATQThread::Impl {
    dispatch::Thread thread;
    std::string name;
};

ATQThread::ATQThread() = default;
ATQThread::ATQThread(ATQThread&&) noexcept = default;
ATQThread& ATQThread::operator=(ATQThread&&) noexcept = default;
ATQThread::~ATQThread() = default;  // dispatch::Thread joins

bool ATQThread::started() const { return impl_ && impl_->thread.joinable(); }

void ATQThread::join() {
    if (started()) impl_->thread.join();
}

void ATQThread::detach() {
    if (started()) impl_->thread.detach();
}

const std::string& ATQThread::name() const {
    static const std::string none;
    return impl_ ? impl_->name : none;
}

ATQThread ATQThreadSpawn(std::string name, std::function<void()> body, ATQThreadPriority priority) {
    ATQThread t;
    if (!body) return t;
    dispatch::ThreadPriority p = dispatch::ThreadPriority::Default;
    switch (priority) {
        case ATQThreadPriority::kBackground: p = dispatch::ThreadPriority::Background; break;
        case ATQThreadPriority::kDefault: p = dispatch::ThreadPriority::Default; break;
        case ATQThreadPriority::kHigh: p = dispatch::ThreadPriority::High; break;
        case ATQThreadPriority::kRealTime: p = dispatch::ThreadPriority::RealTime; break;
    }
    try {
        auto impl = std::make_unique<ATQThread::Impl>();
        impl->name = name;
        impl->thread = dispatch::Thread::spawn(std::move(name), p, std::move(body));
        t.impl_ = std::move(impl);
    } catch (const std::system_error& e) {
        KESTROS_LOG(log::kErr, "ATQThreadSpawn: cannot start thread: {}", e.what());
    }
    return t;
}

}  // namespace kestros::atq

#pragma once

// The client of the shell's tile navigation service (kWLXSTileNavigationServiceName; requests in
// WLXSConstants.h): asks for the clock face. The
// client must hold kWLXSTileNavigationServiceEntitlement. One connection, made at the first call
// and again after the shell went away; each completion runs once, on the client's serial queue.

#include <functional>
#include <memory>
#include <mutex>

namespace kestros::qpc {
class Object;
}
namespace kestros::dispatch {
class Queue;
}

namespace kestros::wlx {

class WLXSTileNavigationClient {
public:
    static WLXSTileNavigationClient& sharedInstance();

    // The completion gets the shell's "success", false when it could not be asked.
    void navigateToClock(bool animated, std::function<void(bool)> completion);

    void reset_();

private:
    void send_(const char* request, bool animated, std::function<void(const std::shared_ptr<qpc::Object>&)> reply);

    std::mutex m_;
    std::shared_ptr<qpc::Object> connection_;
    std::shared_ptr<dispatch::Queue> queue_;
};

}  // namespace kestros::wlx

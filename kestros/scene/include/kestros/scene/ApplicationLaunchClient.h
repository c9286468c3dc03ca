#pragma once

// The client of the app-launch service (wire form in ApplicationLaunchService.h): one connection,
// made at the first call and again after the service went away. Every completion runs once, on
// the client's own serial queue, with the service's answer or, when the service cannot be
// reached, a failure (kOpenApplicationErrorFailed; pid 0).

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "kestros/base/Error.h"
#include "kestros/plist/Value.h"

namespace kestros::qpc {
class Object;
}
namespace kestros::dispatch {
class Queue;
}

namespace kestros::scene {

class ApplicationLaunchClient {
public:
    static ApplicationLaunchClient& sharedInstance();

    // options: the open-application option keys of SystemService.h (debugging options included).
    void openApplication(const std::string& bundleIdentifier, const plist::Value& options,
                         std::function<void(std::optional<Error>)> completion);
    // Whether the application could be opened now, without opening it: kOpenApplicationErrorNone,
    // or the reason an open would be refused (kOpenApplicationErrorFailed when unanswered).
    void canOpenApplication(const std::string& bundleIdentifier, std::function<void(int64_t reason)> completion);
    void processIdentifierForApplication(const std::string& bundleIdentifier, std::function<void(int32_t)> completion);
    void terminateApplication(const std::string& bundleIdentifier, int64_t reason, bool reportCrash,
                              const std::string& description, std::function<void(std::optional<Error>)> completion);

    void reset_();

private:
    std::shared_ptr<qpc::Object> connection_();
    void send_(const std::shared_ptr<qpc::Object>& message, std::function<void(std::shared_ptr<qpc::Object>)> reply);

    std::mutex m_;
    std::shared_ptr<qpc::Object> connectionObject_;
    std::shared_ptr<dispatch::Queue> queue_;

};

}  // namespace kestros::scene

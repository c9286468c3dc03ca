#pragma once

// Check-ins with the identity server: for one account at a time, tells the server that this
// device uses the account ("liveness", with the push token and the services using the account),
// or that the device stopped using it for every service ("signout-all") or for one
// ("signout-<server name>"). Every check-in is built and started on the serial check-in queue;
// completions arrive on the URL session's queue.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestros/base/Error.h"
#include "kestros/dispatch/Queue.h"

namespace kestros::account {
class VRLAccount;
class VRLDevice;
}  // namespace kestros::account

namespace keyvard {

class VRLAccountManager;

using VRLAccountRef = std::shared_ptr<kestros::account::VRLAccount>;
// (success, error): called exactly once.
using VRLCheckInCompletion = std::function<void(bool success, std::optional<kestros::Error> error)>;

inline constexpr const char* kVRLCheckInQueueLabel = "VRLCheckInQueue";
inline constexpr const char* kVRLCheckInEventLiveness = "liveness";
inline constexpr const char* kVRLCheckInEventSignOutAll = "signout-all";
inline constexpr const char* kVRLCheckInEventSignOutPrefix = "signout-";

class VRLQuillonIDCheckInHelperService : public std::enable_shared_from_this<VRLQuillonIDCheckInHelperService> {
public:
    static std::shared_ptr<VRLQuillonIDCheckInHelperService> sharedService();
    // Tests: the next sharedService() makes a new instance.
    static void resetSharedServiceForTests();

    // Queues one "liveness" check-in and returns at once. pushToken is hexadecimal text.
    void performLivenessCheckInForAccount(const VRLAccountRef& account, std::optional<std::string> pushToken,
                                          VRLCheckInCompletion completion);
    // Checks every account in with "liveness", strictly one after the other, and returns when
    // all have finished. Not on the check-in queue.
    void performLivenessCheckInForAccounts(const std::vector<VRLAccountRef>& accounts,
                                           std::optional<std::string> pushToken);
    // The account is no longer used by any service of the device.
    void reportFinalSignOutEventForAccount(const VRLAccountRef& account, VRLCheckInCompletion completion);
    // One service stopped using the account; a service without a server name fails at once
    // with -7049 on the caller's thread.
    void reportSignOutEventForService(int32_t serviceType, const VRLAccountRef& account,
                                      VRLCheckInCompletion completion);

    // The server's name of a service type, none for a type the server does not know.
    static std::optional<std::string> _serverFriendlyNameForService(int32_t serviceType);
    // Builds, sends and evaluates one check-in; on the check-in queue.
    void _postCheckInDataToTessaryWithAccount(const VRLAccountRef& account, std::optional<std::string> pushToken,
                                              const std::string& event, VRLCheckInCompletion completion);

    const kestros::dispatch::QueuePtr& checkInQueue() const { return _checkInQueue; }

private:
    VRLQuillonIDCheckInHelperService();
    void queueCheckIn(const VRLAccountRef& account, std::optional<std::string> pushToken, std::string event,
                      VRLCheckInCompletion completion);

    kestros::dispatch::QueuePtr _checkInQueue;
    std::shared_ptr<VRLAccountManager> _accountManager;
    std::shared_ptr<kestros::account::VRLDevice> _currentDevice;
};

}  // namespace keyvard

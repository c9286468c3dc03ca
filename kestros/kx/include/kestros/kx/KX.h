#pragma once
// The network-extension IPsec/IKE layer: IKEv2 sessions with a first child SA, virtual tunnel
// interfaces and kernel policy sessions. There is no kernel IPsec here: every session talks to the
// simulated ePDG (Epdg.h) and every interface, address, DNS server and policy is recorded, so that
// tests and `kestrosctl kx state` can see what a client installed.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kestros/dispatch/Queue.h"
#include "kestros/plist/Value.h"

namespace kestros::kx {

class IKESession;
class VirtualInterface;
class PolicySession;

}  // namespace kestros::kx

using KXIPSecIKESessionRef = std::shared_ptr<kestros::kx::IKESession>;
using KXVirtualInterfaceRef = std::shared_ptr<kestros::kx::VirtualInterface>;
using KXPolicySessionRef = std::shared_ptr<kestros::kx::PolicySession>;

// Notification types: 0x1000-0x10FF the IPsec service is gone; 0x11SS the IKE status of the SA
// (child 0) or of a child SA became SS; 0x12xx configuration data (an attribute array for the IKE
// SA, a traffic-selector dictionary for a child SA).
inline constexpr uint32_t kKXIPSecNotifyServiceGone = 0x1000;
inline constexpr uint32_t kKXIPSecNotifyStatusBase = 0x1100;
inline constexpr uint32_t kKXIPSecNotifyConfiguration = 0x1200;

enum KXIPSecNotifyIKEStatus : int32_t {
    kKXIPSecNotifyIKEStatusInvalid = 0,
    kKXIPSecNotifyIKEStatusDisconnected = 1,
    kKXIPSecNotifyIKEStatusConnecting = 2,
    kKXIPSecNotifyIKEStatusConnected = 3,
    kKXIPSecNotifyIKEStatusDisconnecting = 4,
    kKXIPSecNotifyIKEStatusReasserting = 5,
};
// "kKXIPSecNotifyIKEStatus..." or "(unknown)".
const char* KXIPSecNotifyIKEStatusName(int32_t status);

// (session, child id, type, data). Runs on the session's dispatch queue.
using KXIPSecIKECallback =
    std::function<void(const KXIPSecIKESessionRef& session, uint32_t childId, uint32_t type, const kestros::plist::Value& data)>;

KXIPSecIKESessionRef KXIPSecIKECreateSessionWithInterface(const std::string& name, const kestros::plist::Value& ike,
                                                          const kestros::plist::Value& firstChild,
                                                          const KXVirtualInterfaceRef& interface,
                                                          KXIPSecIKECallback callback);
bool KXIPSecIKESetDispatchQueue(const KXIPSecIKESessionRef& session, kestros::dispatch::QueuePtr queue);
// The first child SA's id, 0 on failure.
uint32_t KXIPSecIKEStartConnection(const KXIPSecIKESessionRef& session);
// completion(success, {"ReasonCode": n}) on queue.
void KXIPSecIKEStartMOBIKE(const KXIPSecIKESessionRef& session, const std::string& interfaceName, int32_t flags,
                           int32_t retries, int32_t retryTimeoutMs, int32_t options, kestros::dispatch::QueuePtr queue,
                           std::function<void(bool success, const kestros::plist::Value& info)> completion);
bool KXIPSecIKEConnectionIsMobile(const KXIPSecIKESessionRef& session);
// completion(result) on queue: 0 the peer answered, else a reason code.
void KXIPSecIKESendDeadPeerDetectionPacket(const KXIPSecIKESessionRef& session, int32_t retries, int32_t retryTimeoutMs,
                                           int32_t options, kestros::dispatch::QueuePtr queue,
                                           std::function<void(int32_t result)> completion);
bool KXIPSecIKEInvalidateSession(const KXIPSecIKESessionRef& session);

// kind 2: an IPsec tunnel interface ("ipsec<n>").
KXVirtualInterfaceRef KXVirtualInterfaceCreate(int32_t kind, int32_t a, int32_t b);
bool KXVirtualInterfaceSetMTU(const KXVirtualInterfaceRef& interface, int32_t mtu);
std::string KXVirtualInterfaceCopyName(const KXVirtualInterfaceRef& interface);
bool KXVirtualInterfaceAddAddress(const KXVirtualInterfaceRef& interface, const std::string& address,
                                  const std::string& mask);
bool KXVirtualInterfaceSetDNSServers(const KXVirtualInterfaceRef& interface, const std::vector<std::string>& servers);
bool KXVirtualInterfaceRemoveAllAddresses(const KXVirtualInterfaceRef& interface);
bool KXVirtualInterfaceSetRankNever(const KXVirtualInterfaceRef& interface, bool never);
bool KXVirtualInterfaceSetDelegateInterface(const KXVirtualInterfaceRef& interface, const std::string& name);
bool KXVirtualInterfaceSetOutputTrafficClass(const KXVirtualInterfaceRef& interface, int32_t trafficClass);
bool KXVirtualInterfaceUpdateAdHocService(const KXVirtualInterfaceRef& interface);

KXPolicySessionRef KXPolicyCreateSession(const std::string& name);
bool KXPolicyAdd(const KXPolicySessionRef& session, int32_t order, const kestros::plist::Value& conditions,
                 const kestros::plist::Value& result);
bool KXPolicyDeleteAll(const KXPolicySessionRef& session);
bool KXPolicyApply(const KXPolicySessionRef& session);

namespace kestros::kx {

// What has been installed, for tests and `kestrosctl kx state`: {"Sessions": [...],
// "Interfaces": [...], "Policies": [...]} (only applied policies count as installed). The
// identities and secrets of a session's configuration are masked.
plist::Value copyState();
// The state file the running device keeps beside the script ("/tmp/kx/state.plist").
std::string stateFilePath();

// Masks the identity and secret keys of an IKE or child-SA dictionary, at any depth.
plist::Value maskSecrets(const plist::Value& value);

// Test hooks: the next call of the named kind fails ("AddAddress", "SetDNSServers", "PolicyAdd",
// "PolicyApply", "UpdateAdHocService", "InterfaceCreate", "SessionCreate").
void failNext(const std::string& call);
void resetForTests();

}  // namespace kestros::kx

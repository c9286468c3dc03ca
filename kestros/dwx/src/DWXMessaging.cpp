#include "kestros/dwx/DWXMessaging.h"

#include <algorithm>
#include <map>

#include <fmt/format.h>

namespace {
struct Registry {
    std::map<std::string, std::shared_ptr<DWXIMAccount>> accounts;
    bool refuseChats = false;
};
Registry& registry() {
    static Registry r;
    return r;
}
}  // namespace

std::optional<DWXIMHandle> DWXIMAccount::imHandleWithID(const std::string& id) const {
    if (id.empty() || std::find(refused_.begin(), refused_.end(), id) != refused_.end()) return std::nullopt;
    return DWXIMHandle{id, 0};
}

std::string DWXIMAccount::description() const {
    return fmt::format("<DWXIMAccount {} uniqueID={} registered={}>", static_cast<const void*>(this), uniqueID_,
                       registered_);
}

std::shared_ptr<DWXIMAccount> DWXPreferredAccountForService(const std::string& service) {
    auto it = registry().accounts.find(service);
    return it == registry().accounts.end() ? nullptr : it->second;
}

void DWXSetPreferredAccountForService(const std::string& service, std::shared_ptr<DWXIMAccount> account) {
    registry().accounts[service] = std::move(account);
}

std::vector<DWXIMHandle> DWXAdditionalPeersForAddressBookRecordID(int) { return {}; }

double DWXConnectionTimeoutForCallService(int) { return 60; }
double DWXOutgoingInvitationTimeoutForCallService(int) { return 60; }
double DWXIncomingInvitationTimeoutForCallService(int) { return 45; }

std::string DWXAVChatEndedReasonDescription(int reason) { return fmt::format("EndedReason({})", reason); }
std::string DWXAVChatErrorDescription(int error) { return fmt::format("ChatError({})", error); }

void DWXSetChatCreationRefused(bool refused) { registry().refuseChats = refused; }
void DWXResetMessaging() { registry() = Registry{}; }

std::shared_ptr<DWXAVChat> DWXAVChat::createOutgoing(std::vector<DWXIMHandle> to, bool video, bool relayed,
                                                     std::string guid) {
    if (registry().refuseChats || to.empty()) return nullptr;
    auto chat = std::make_shared<DWXAVChat>(std::move(to), video, true, std::move(guid));
    chat->relayed_ = relayed;
    return chat;
}

std::shared_ptr<DWXAVChat> DWXAVChat::createIncoming(DWXIMHandle from, bool video, std::string guid) {
    auto chat = std::make_shared<DWXAVChat>(std::vector<DWXIMHandle>{std::move(from)}, video, false, std::move(guid));
    chat->state_ = DWXAVChatStateInvited;
    return chat;
}

DWXAVChat::DWXAVChat(std::vector<DWXIMHandle> peers, bool video, bool caller, std::string guid)
    : peers_(std::move(peers)), video_(video), caller_(caller), guid_(std::move(guid)) {}

std::optional<DWXIMHandle> DWXAVChat::otherIMHandle() const {
    if (peers_.empty()) return std::nullopt;
    return peers_.front();
}

void DWXAVChat::invite(const DWXIMHandle& handle, const std::vector<DWXIMHandle>& additionalPeers) {
    operations_.push_back(fmt::format("invite:{}+{}", handle.ID, additionalPeers.size()));
    state_ = DWXAVChatStateInviting;
}

void DWXAVChat::acceptInvitationWithHoldMusic() {
    operations_.push_back("acceptInvitationWithHoldMusic");
    state_ = DWXAVChatStateConnecting;
}

void DWXAVChat::acceptInvitationWithSource(const std::string& sourceIdentifier) {
    operations_.push_back("acceptInvitationWithSource:" + sourceIdentifier);
    state_ = DWXAVChatStateConnecting;
}

void DWXAVChat::declineInvitation() { operations_.push_back("declineInvitation"); }
void DWXAVChat::endChat() { operations_.push_back("endChat"); }

std::string DWXAVChat::description() const {
    return fmt::format("<DWXAVChat {} GUID={} state={} caller={} video={} relayed={}>", static_cast<const void*>(this),
                       guid_, state_, caller_, video_, relayed_);
}

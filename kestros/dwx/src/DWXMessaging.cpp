#include "kestros/dwx/DWXMessaging.h"

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "kestros/base/Singleton.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/plist/Value.h"

namespace {
struct Registry {
    std::map<std::string, std::shared_ptr<DWXIMAccount>> accounts;
    bool refuseChats = false;
    DWXAVChatController controller;
    DWXAVChatInterface avInterface;
};
Registry& registry() {
    static Registry r;
    static const bool registered = [] {
        kestros::registerSingletonReset([] { registry() = Registry{}; });
        return true;
    }();
    (void)registered;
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
    auto& controller = DWXAVChatController::shared();
    controller.addChat(chat);
    if (auto d = controller.delegate()) d->createdOutgoingChat(chat);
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

namespace {
// The framework reports a state change of its own operations later, on the main queue.
void reportStateLater(const std::shared_ptr<DWXAVChat>& chat) {
    DWXPostChatNotification(DWXAVChatStateChangedNotification, chat);
}
}  // namespace

void DWXAVChat::invite(const DWXIMHandle& handle, const std::vector<DWXIMHandle>& additionalPeers) {
    operations_.push_back(fmt::format("invite:{}+{}", handle.ID, additionalPeers.size()));
    state_ = DWXAVChatStateInviting;
    reportStateLater(shared_from_this());
}

void DWXAVChat::acceptInvitationWithHoldMusic() {
    operations_.push_back("acceptInvitationWithHoldMusic");
    state_ = DWXAVChatStateConnecting;
    reportStateLater(shared_from_this());
}

void DWXAVChat::acceptInvitationWithSource(const std::string& sourceIdentifier) {
    operations_.push_back("acceptInvitationWithSource:" + sourceIdentifier);
    state_ = DWXAVChatStateConnecting;
    reportStateLater(shared_from_this());
}

// Declined and ended chats end with reason 0 (ended by this side).
void DWXAVChat::declineInvitation() {
    operations_.push_back("declineInvitation");
    setEnded(0, 0);
    reportStateLater(shared_from_this());
}

void DWXAVChat::endChat() {
    operations_.push_back("endChat");
    setEnded(0, 0);
    reportStateLater(shared_from_this());
}

std::string DWXAVChat::description() const {
    return fmt::format("<DWXAVChat {} GUID={} state={} caller={} video={} relayed={}>", static_cast<const void*>(this),
                       guid_, state_, caller_, video_, relayed_);
}

DWXAVChatController& DWXAVChatController::shared() { return registry().controller; }

DWXAVChatInterface& DWXAVChatInterface::sharedInstance() { return registry().avInterface; }

kestros::plist::Value DWXAVChatInterfaceController::statsForCallID(int64_t callID) const {
    auto it = stats_.find(callID);
    return it == stats_.end() ? kestros::plist::Value() : it->second;
}

void DWXAVChatInterfaceController::setStatsForCallID(int64_t callID, kestros::plist::Value stats) {
    stats_[callID] = std::move(stats);
}

std::shared_ptr<DWXAVChat> DWXAVChatController::chatWithGUID(const std::string& guid) const {
    for (const auto& c : chats_)
        if (c->GUID() == guid) return c;
    return nullptr;
}

void DWXAVChatController::addChat(const std::shared_ptr<DWXAVChat>& chat) {
    if (chat && !chatWithGUID(chat->GUID())) chats_.push_back(chat);
}

std::shared_ptr<DWXAVChat> DWXAVChatController::receiveInvitation(DWXIMHandle from, bool video, std::string guid,
                                                                  bool filtered) {
    auto chat = DWXAVChat::createIncoming(std::move(from), video, std::move(guid));
    // The framework declines a filtered invitation by itself.
    if (filtered) chat->setEnded(0, 0);
    addChat(chat);
    kestros::dispatch::Queue::main()->async([chat, filtered] {
        auto d = DWXAVChatController::shared().delegate();
        if (filtered) {
            if (d) d->filteredIncomingChat(chat);
            return;
        }
        if (d) d->invitedToChat(chat);
        DWXPostChatNotification(DWXAVChatStateChangedNotification, chat);
    });
    return chat;
}

void DWXPostChatNotification(const std::string& name, const std::shared_ptr<DWXAVChat>& chat, bool isLocal) {
    if (!chat) return;
    std::weak_ptr<DWXAVChat> weak = chat;
    kestros::dispatch::Queue::main()->async([name, weak, isLocal] {
        auto c = weak.lock();
        if (!c) return;
        kestros::notify::NotificationCenter::defaultCenter().post(
            name, c.get(), kestros::plist::Dictionary().set("GUID", c->GUID()).set("isLocal", isLocal).freeze());
    });
}

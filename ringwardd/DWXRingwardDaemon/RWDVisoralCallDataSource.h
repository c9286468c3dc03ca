#pragma once

// The provider of internet calls: one call per chat of the chat framework, kept current from the
// framework's notifications and its controller's callbacks.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kestros/dwx/DWXMessaging.h"
#include "kestros/notify/NotificationCenter.h"
#include "ringwardd/DWXRingwardDaemon/RWDCallDataSource.h"
#include "ringwardd/DWXRingwardDaemon/RWDVisoralCall.h"

class RWDVisoralCallDataSource : public RWDCallDataSource, public DWXAVChatControllerDelegate {
public:
    // Inert (no observation, no controller registration, no calls) when the device hosts neither kind.
    static std::shared_ptr<RWDVisoralCallDataSource> create(bool hostsAudioCalls, bool hostsVideoCalls);
    ~RWDVisoralCallDataSource() override;

    std::vector<RWDCallPtr> calls() const override;
    std::shared_ptr<RWDVisoralCall> callForChat(const std::shared_ptr<DWXAVChat>& chat);
    void startTrackingCall(const RWDCallPtr& call) override;
    void stopTrackingCall(const RWDCallPtr& call) override;
    const char* categoryName() const override { return "RWDVisoralCallDataSource"; }

    void daemonConnected();
    void handleChatStateChanged(const std::shared_ptr<DWXAVChat>& chat);

    void invitedToChat(const std::shared_ptr<DWXAVChat>& chat) override;
    void createdOutgoingChat(const std::shared_ptr<DWXAVChat>& chat) override;
    void filteredIncomingChat(const std::shared_ptr<DWXAVChat>& chat) override;

private:
    RWDVisoralCallDataSource(bool audio, bool video) : hostsAudio_(audio), hostsVideo_(video) {}
    void start();
    std::shared_ptr<RWDVisoralCall> cachedCallForGUID(const std::string& guid) const;
    void setTimeouts(const std::shared_ptr<DWXAVChat>& chat, bool incoming);

    bool hostsAudio_;
    bool hostsVideo_;
    mutable std::mutex chatMapMutex_;
    std::map<std::string, std::weak_ptr<RWDVisoralCall>> chatGUIDToVisoralCall_;
    std::vector<kestros::notify::ObserverToken> observers_;
};

#pragma once

// The inter-RAT clients' controller (kinds 7, 8, 11, 12, 13), the iRAT client. On the server
// queue it tags each link-preference message with the client type and hands it to the evaluator
// in charge; it owns the client's mobility contexts (changed and read on the hand-over queue
// only) and sends the link-preference notifications back to the client.

#include <cstdint>
#include <memory>
#include <vector>

#include "coexordd/Coex/CXN_Controller.h"
#include "coexordd/LinkEval/CXO_MobilityContext.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/plist/Value.h"

// Client types.
enum : int32_t {
    ClientUnknown = 0,
    ClientTelvane = 1,
    ClientMeshold = 2,
    ClientLKS = 3,
    ClientLKSTool = 4,
    ClientIMGVideo = 5,
};

const char* CXO_ClientTypeName(int64_t clientType);

inline constexpr uint64_t kCXOLinkPreferenceNotification = 1300;
inline constexpr uint64_t kCXOLKSLinkPreferenceNotification = 1301;
inline constexpr uint64_t kCXOBandwidthLinkPreferenceNotification = 1302;

class CXO_iRATClientController : public CXN_RadioController {
public:
    CXO_iRATClientController();

    void handleMessage(const kestros::qpc::qpc_object_t& message) override;
    bool getState() const { return m_active; }
    int32_t getMyClientType() const;

    using Contexts = std::vector<std::shared_ptr<CXO_Mobility_Context>>;
    const Contexts& getHandoverContexts() const { return mHandoverContexts; }
    void addMobilityContextToList(std::shared_ptr<CXO_Mobility_Context> context);
    void removeMobilityContextFromList(const std::shared_ptr<CXO_Mobility_Context>& context);
    void removeAllMobilityContextsFromList();
    std::shared_ptr<CXO_Mobility_Context> getMobilityContextFromList(uint64_t applicationType) const;
    std::shared_ptr<CXO_Mobility_Context> getStaleContextFromList() const;
    void purgeStaleMobilityContexts();
    void deactivateMobilityContexts();
    void existingContexts() const;

    // Message 1300: at connection setup every active context, otherwise those marked in the last
    // evaluation pass. Nothing is sent without a record.
    void handleLinkPreferenceNotification(bool atConnectionSetup);
    // Message 1302 to a streaming client: the contexts marked in the last bandwidth pass, each
    // with its four bandwidth estimates; a context's mark is cleared once it is sent. The flag is
    // not used.
    void handleLinkPreferenceNotificationCM(bool unused);
    // Message 1301 to a companion-link client: the contexts marked in the last companion-link
    // pass, each with its connected link; a context's mark is cleared once it is sent.
    void handleLinkPreferenceNotificationLKS(bool unused);
    // Any other message to the client (the companion-link reporting configuration).
    void sendMessageWithArgs(uint64_t messageId, const kestros::plist::Value& args) { sendLinkPreference(messageId, args); }

protected:
    // The send to the client (queued on the server queue); tests record it.
    virtual void sendLinkPreference(uint64_t messageId, const kestros::plist::Value& args);

private:
    void forward(uint64_t messageId, kestros::plist::Value message);

    bool m_active = true;
    kestros::dispatch::QueuePtr mQueue;
    Contexts mHandoverContexts;
};

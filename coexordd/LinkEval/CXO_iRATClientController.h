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
    // The forwarders, on the server queue: each tags the message with the client type and hands
    // it to the evaluator in charge (400, 401 the hand-over manager; 402, 403, 600 the
    // companion-link evaluator; 404, 405 the bandwidth evaluator), dropping a message without
    // arguments or application list (600 excepted).
    void handleLinkPrefSubscribe(kestros::plist::Value message);
    void handleSubscribeStatusUpdate(kestros::plist::Value message);
    void handleLinkPrefSubscribeLKS(kestros::plist::Value message);
    void handleSubscribeStatusUpdateLKS(kestros::plist::Value message);
    void handleLinkPrefSubscribeCM(kestros::plist::Value message);
    void handleSubscribeStatusUpdateCM(kestros::plist::Value message);
    void handleMetricsReportLKS(kestros::plist::Value message);
    bool getState() const { return m_active; }
    int32_t getMyClientType() const;

    using Contexts = std::vector<std::shared_ptr<CXO_Mobility_Context>>;
    const Contexts& getHandoverContexts() const { return mHandoverContexts; }
    void addMobilityContextToList(std::shared_ptr<CXO_Mobility_Context> context);
    void removeMobilityContextFromList(const std::shared_ptr<CXO_Mobility_Context>& context);
    void removeAllMobilityContextsFromList();
    std::shared_ptr<CXO_Mobility_Context> getMobilityContextFromList(uint64_t applicationType) const;
    // Removes the first context of that application type, when there is one.
    void deleteMobilityContext(uint64_t applicationType);
    std::shared_ptr<CXO_Mobility_Context> getStaleContextFromList() const;
    void purgeStaleMobilityContexts();
    void deactivateMobilityContexts();
    void existingContexts() const;

    // Message 1300: at connection setup every active context, otherwise those marked in the last
    // evaluation pass. Nothing is sent without a record.
    void handleLinkPreferenceNotification(bool atConnectionSetup);
    // Message 1301 to a companion-link client: the contexts marked in the last companion-link
    // pass, with their stored application type; a context's mark is cleared once it is sent.
    // The flag is not used.
    void handleLinkPreferenceNotificationLKS(bool unused);
    // Message 1302 to a streaming client: the contexts marked in the last bandwidth pass, each
    // with its four bandwidth estimates; a context's mark is cleared once it is sent. The flag is
    // not used.
    void handleLinkPreferenceNotificationCM(bool unused);
    // Any other message to the client (the companion-link reporting configuration).
    void sendMessageWithArgs(uint64_t messageId, const kestros::plist::Value& args) { sendLinkPreference(messageId, args); }

protected:
    // The send to the client (queued on the server queue); tests record it.
    virtual void sendLinkPreference(uint64_t messageId, const kestros::plist::Value& args);

private:
    // Which evaluator takes a forwarded message.
    enum class Evaluator { Handover, CompanionLink, Bandwidth };
    void forward(kestros::plist::Value message, const char* operation, bool subscription, const char* noArgsLine,
                 const char* noListLine, Evaluator evaluator);
    // 1301 and 1302: the marked contexts, each mark cleared once sent.
    void sendMarkedContexts(uint64_t messageId, bool withBandwidth);

    bool m_active = true;
    kestros::dispatch::QueuePtr mQueue;
    Contexts mHandoverContexts;
};

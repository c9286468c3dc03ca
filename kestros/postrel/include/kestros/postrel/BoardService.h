#pragma once

// The bulletin board as other programs reach it: a publisher (an app, the paired-phone simulator,
// a test) posts, modifies and withdraws bulletins in their dictionary form, and tells the
// distributor which of its sections mirror which; the process that keeps the board hands each
// change to its observer on the main queue. A client needs the entitlement named like the
// service, with a true number. Bulletin texts never reach the log.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kestros/base/Error.h"
#include "kestros/plist/Value.h"
#include "kestros/postrel/AttachmentComposer.h"
#include "kestros/postrel/Bulletin.h"
#include "kestros/postrel/Observer.h"
#include "kestros/qpc/Interface.h"

namespace kestros::postrel {

inline constexpr const char* kPSTBoardServiceName = "com.quillon.postrel.board";

// The dictionary form of a bulletin: "bulletinID" and "sectionID" (non-empty strings) are
// required; "publisherMatchID", "sectionMatchID", "recordID", "sectionDisplayName", "title",
// "subtitle", "message" (strings), "date", "recencyDate", "expirationDate" (numbers, seconds since 1970),
// "clearable" (boolean), "sectionSubtype" and "primaryAttachmentType" (integers) and
// "attachment" (the image, PNG or JPEG bytes, at most kPSTMaxAttachmentBytes; its type is 1, an
// image, unless given) are optional, and so are "remoteNotification" and "localNotification" (the
// app's own notification as encoded text, at most kPSTMaxNotificationPayloadBytes; it goes into
// the bulletin's context). The actions the shell offers are optional too: "defaultAction" and
// "dismissAction" (dictionaries) and "supplementaryActions" (an array of at most
// kPSTMaxBulletinActions), each action a dictionary of "identifier" (a non-empty string),
// "title" (string) and "activationMode" (integer); the shell answers them with their identifier.
// Anything else is an error. The board stamps each bulletin it is given (not a withdrawal) with
// its "receptionDate" context.
inline constexpr size_t kPSTMaxAttachmentBytes = 4 * 1024 * 1024;
inline constexpr size_t kPSTMaxBulletinActions = 16;
inline constexpr size_t kPSTMaxNotificationPayloadBytes = 64 * 1024;
Result<PSTBulletinPtr> bulletinFromDictionary(const plist::Value& dictionary);
// The attachment of a dictionary that bulletinFromDictionary took; none without one.
PSTAttachmentData attachmentFromDictionary(const plist::Value& dictionary);
// Without the attachment's bytes.
plist::Value dictionaryFromBulletin(const PSTBulletin& bulletin);

// The feeds a data provider's destinations reach: the notification list (destination 2, feed 1)
// and the two alert destinations (4 and 8, the feeds of the same values).
uint64_t PSTFeedForPublisherDestinations(uint64_t destinations);

// Identifiers crossing the board's connection (bulletin, section, record, action) are at most
// this long; a list of taken-off bulletins holds at most kPSTMaxTakenOffBulletinIDs.
inline constexpr size_t kPSTMaxIdentifierLength = 1024;
inline constexpr size_t kPSTMaxTakenOffBulletinIDs = 1024;
// A response's dictionary form, as the board hands it to the bulletin's publisher: "bulletinID"
// (non-empty string) is required; "actionID", "sectionID", "recordID" (strings), "actionType"
// (integer 0-1000), "activated" (boolean) and "context" (string, at most
// kPSTMaxNotificationPayloadBytes: what the wearer wrote, never logged) are optional. Anything
// else is an error.
plist::Value dictionaryFromResponse(const PSTResponse& response);
Result<PSTResponse> responseFromDictionary(const plist::Value& dictionary);

// What the board answers for a bulletin's composed attachment: an empty dictionary when it has
// none, else "type" (integer), "key" (string), "width" and "height" (numbers, points, as the
// observer sized it), "thumbnailWidth" and "thumbnailHeight" (points) and "image" (PNG bytes).

struct PSTBoardServiceExportedInterface {
    virtual ~PSTBoardServiceExportedInterface() = default;
    // On the feeds given (a mask of the board's feeds).
    virtual void publishBulletin(plist::Value bulletin, uint64_t feed) = 0;
    virtual void modifyBulletin(plist::Value bulletin, uint64_t feed) = 0;
    // Off the feeds given, then off the board.
    virtual void withdrawBulletin(plist::Value bulletin, uint64_t feed) = 0;
    // The distributor's mapping of a phone section mirrored on the watch.
    virtual void addSectionMapping(std::string localSectionID, std::string mirroredSectionID,
                                   std::string universalSectionID) = 0;
    // The identifiers of the bulletins on the board now, sorted.
    virtual void copyBulletinIDs(std::function<void(std::vector<std::string>)> reply) = 0;
    // The bulletin's composed attachment (see above).
    virtual void copyComposedAttachment(std::string bulletinID, std::function<void(plist::Value)> reply) = 0;
};
std::shared_ptr<const qpc::Interface<PSTBoardServiceExportedInterface>> PSTBoardServiceInterface();

// What a publisher exports on its connection to the board to hear of the wearer's answers to the
// bulletins it published over that connection: a response (its dictionary form, see above), and
// the bulletins the shell cleared or removed (their identifiers, sorted), which have left the
// board already. A publisher that exports nothing hears nothing (its side logs the dropped call).
struct PSTBoardPublisherExportedInterface {
    virtual ~PSTBoardPublisherExportedInterface() = default;
    virtual void didReceiveResponse(plist::Value response) = 0;
    virtual void bulletinsTakenOff(std::vector<std::string> bulletinIDs) = 0;
};
std::shared_ptr<const qpc::Interface<PSTBoardPublisherExportedInterface>> PSTBoardPublisherInterface();
// Whether a taken-off list from the board is one a publisher reads: at most
// kPSTMaxTakenOffBulletinIDs non-empty identifiers of at most kPSTMaxIdentifierLength.
bool PSTValidTakenOffBulletinIDs(const std::vector<std::string>& bulletinIDs);

// Serves the board in the process that keeps it. The board takes bulletins from the moment it
// starts, but holds every change for its observer until it allows publication; then the held
// changes reach the observer in the order they came. The observer answers its attachment fetches
// from here on: before the board delivers a bulletin with an attachment, it composes the
// attachment with the observer (see AttachmentComposer.h) and answers fetches with the image;
// an attachment that cannot be composed is dropped (logged) and the bulletin delivered without.
// A bulletin with an expiration date leaves the board at that date (on the process clock): the
// observer hears it removed and its references purged. One that expired before it came is dropped
// (logged).
// Responses the observer sends, and what the observer's owner clears or removes, go back over the
// connection that published the bulletin (PSTBoardPublisherExportedInterface); a bulletin
// published in this process answers to the data provider of its section (the handlers below).
// One whose publisher's connection has gone is dropped (logged).
class PSTBoardServer : public qpc::ListenerDelegate,
                       public PSTBoardServiceExportedInterface,
                       public std::enable_shared_from_this<PSTBoardServer> {
public:
    // Null (logged) when the service cannot be listened on.
    static std::shared_ptr<PSTBoardServer> start();
    // Started and publishing to the observer at once.
    static std::shared_ptr<PSTBoardServer> start(std::shared_ptr<PSTObserver> observer);
    ~PSTBoardServer() override;

    // From now on the observer hears of the board's changes, those held first. Once only; a
    // null observer is refused (logged).
    void allowPublication(const std::shared_ptr<PSTObserver>& observer);
    bool allowsPublication() const;

    bool shouldAcceptNewConnection(qpc::ObjectListener& listener, const qpc::ObjectConnection::Ptr& connection) override;
    void publishBulletin(plist::Value bulletin, uint64_t feed) override;
    void modifyBulletin(plist::Value bulletin, uint64_t feed) override;
    void withdrawBulletin(plist::Value bulletin, uint64_t feed) override;
    void addSectionMapping(std::string localSectionID, std::string mirroredSectionID,
                           std::string universalSectionID) override;
    void copyBulletinIDs(std::function<void(std::vector<std::string>)> reply) override;
    void copyComposedAttachment(std::string bulletinID, std::function<void(plist::Value)> reply) override;

    // A data provider inside the board's process publishes here; its bulletins keep what the
    // dictionary form has no room for (actions, icons).
    void publishLocalBulletin(PSTBulletinPtr bulletin, uint64_t feed);
    // Takes the section's bulletins with that record identifier off the board (every bulletin of
    // the section when none is given). Besides the removals, the observer hears the bulletins
    // invalidated (the whole section) or each one's references purged (a record dropped).
    void withdrawLocalBulletins(const std::string& sectionID, const std::optional<std::string>& recordID);
    // Told, on the caller's queue, of the section's bulletins that the observer's owner cleared
    // or removed, once they left the board.
    void setSectionTakenOffHandler(const std::string& sectionID,
                                   std::function<void(const std::vector<PSTBulletinPtr>&)> handler);
    // Told of the responses to the section's bulletins (with the bulletin's record), on the
    // queue that sent them; the data provider's connection takes them to the provider.
    void setSectionResponseHandler(const std::string& sectionID, std::function<void(const PSTResponse&)> handler);
    // The composed attachment image of a posted bulletin; none without one.
    PSTAttachmentData composedAttachmentImage(const std::string& bulletinID);

private:
    enum class Change { Publish, Modify, Withdraw };
    PSTBoardServer() = default;
    void deliver(Change change, const plist::Value& dictionary, uint64_t feed);
    // The publisher is the connection the bulletin came over; none for one of this process.
    void deliverBulletin(Change change, const PSTBulletinPtr& bulletin, uint64_t feed, PSTAttachmentData attachment,
                         const qpc::ObjectConnection::Ptr& publisher = nullptr);
    // Under m_: the publisher's connection while the board still serves it; null when it has gone.
    qpc::ObjectConnection::Ptr liveConnection(const std::weak_ptr<qpc::ObjectConnection>& publisher) const;
    // Composes on the main queue, just before the observer hears of the bulletin.
    void composeAttachment(PSTObserver& observer, const PSTBulletinPtr& bulletin, const PSTAttachmentData& attachment);
    // Runs the work for the observer on the main queue, or holds it until publication is allowed;
    // either way in the order asked.
    void toObserver(std::function<void(PSTObserver&)> work);
    void routeResponse(const PSTResponse& response);
    void removeConnection(const qpc::ObjectConnection* connection);
    // What the observer's owner cleared or removed leaves the board, and the observer hears so.
    void takeOff(const PSTObserver::Call& call);

    std::shared_ptr<qpc::ObjectListener> listener_;
    mutable std::mutex m_;
    // Guarded by m_: the observer once publication is allowed, and what waits for it until then.
    std::weak_ptr<PSTObserver> observer_;
    bool publishing_ = false;
    std::vector<std::function<void(PSTObserver&)>> held_;
    std::vector<qpc::ObjectConnection::Ptr> connections_;
    struct Posted {
        PSTBulletinPtr bulletin;
        uint64_t feed = 0;
        std::optional<PSTComposedAttachment> composed;
        // The connection that published it (remote), held weakly: responses and clears go back there.
        std::weak_ptr<qpc::ObjectConnection> publisher = {};
        bool remote = false;
    };
    // What else the observer hears of bulletins that left the board.
    enum class Aftermath { None, Invalidate, Purge };
    // Tells the observer of bulletins that left the board.
    void announceRemoval(std::vector<Posted> off, Aftermath aftermath = Aftermath::None);
    // Takes that version of a bulletin off when its expiration date comes.
    void scheduleExpiry(const PSTBulletinPtr& bulletin);
    void expire(const PSTBulletinPtr& bulletin);
    // By bulletin identifier; guarded by m_.
    std::map<std::string, Posted> posted_;
    std::map<std::string, std::function<void(const std::vector<PSTBulletinPtr>&)>> takenOffHandlers_;
    std::map<std::string, std::function<void(const PSTResponse&)>> responseHandlers_;
};

}  // namespace kestros::postrel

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
// the bulletin's context). Anything else is an error. The board stamps each bulletin it is given
// (not a withdrawal) with its "receptionDate" context.
inline constexpr size_t kPSTMaxAttachmentBytes = 4 * 1024 * 1024;
inline constexpr size_t kPSTMaxNotificationPayloadBytes = 64 * 1024;
Result<PSTBulletinPtr> bulletinFromDictionary(const plist::Value& dictionary);
// The attachment of a dictionary that bulletinFromDictionary took; none without one.
PSTAttachmentData attachmentFromDictionary(const plist::Value& dictionary);
// Without the attachment's bytes.
plist::Value dictionaryFromBulletin(const PSTBulletin& bulletin);

// The feeds a data provider's destinations reach: the notification list (destination 2, feed 1)
// and the two alert destinations (4 and 8, the feeds of the same values).
uint64_t PSTFeedForPublisherDestinations(uint64_t destinations);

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

// Serves the board in the process that keeps it. The board takes bulletins from the moment it
// starts, but holds every change for its observer until it allows publication; then the held
// changes reach the observer in the order they came. The observer answers its attachment fetches
// from here on: before the board delivers a bulletin with an attachment, it composes the
// attachment with the observer (see AttachmentComposer.h) and answers fetches with the image;
// an attachment that cannot be composed is dropped (logged) and the bulletin delivered without.
// A bulletin with an expiration date leaves the board at that date (on the process clock): the
// observer hears it removed and its references purged. One that expired before it came is dropped
// (logged).
// Responses the observer sends go to the data provider of the answered bulletin's section.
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
    void deliverBulletin(Change change, const PSTBulletinPtr& bulletin, uint64_t feed, PSTAttachmentData attachment);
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

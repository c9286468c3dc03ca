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
#include <string>
#include <vector>

#include "kestros/base/Error.h"
#include "kestros/plist/Value.h"
#include "kestros/postrel/Bulletin.h"
#include "kestros/postrel/Observer.h"
#include "kestros/qpc/Interface.h"

namespace kestros::postrel {

inline constexpr const char* kPSTBoardServiceName = "com.quillon.postrel.board";

// The dictionary form of a bulletin: "bulletinID" and "sectionID" (non-empty strings) are
// required; "publisherMatchID", "sectionMatchID", "recordID", "sectionDisplayName", "title",
// "subtitle", "message" (strings), "date", "recencyDate" (numbers, seconds since 1970),
// "clearable" (boolean) and "sectionSubtype" (integer) are optional. Anything else is an error.
Result<PSTBulletinPtr> bulletinFromDictionary(const plist::Value& dictionary);
plist::Value dictionaryFromBulletin(const PSTBulletin& bulletin);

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
};
std::shared_ptr<const qpc::Interface<PSTBoardServiceExportedInterface>> PSTBoardServiceInterface();

// Serves the board in the process that keeps it. The observer answers its attachment fetches
// from here on (with no data: publishers send none).
class PSTBoardServer : public qpc::ListenerDelegate,
                       public PSTBoardServiceExportedInterface,
                       public std::enable_shared_from_this<PSTBoardServer> {
public:
    // Null (logged) when the service cannot be listened on.
    static std::shared_ptr<PSTBoardServer> start(std::shared_ptr<PSTObserver> observer);
    ~PSTBoardServer() override;

    bool shouldAcceptNewConnection(qpc::ObjectListener& listener, const qpc::ObjectConnection::Ptr& connection) override;
    void publishBulletin(plist::Value bulletin, uint64_t feed) override;
    void modifyBulletin(plist::Value bulletin, uint64_t feed) override;
    void withdrawBulletin(plist::Value bulletin, uint64_t feed) override;
    void addSectionMapping(std::string localSectionID, std::string mirroredSectionID,
                           std::string universalSectionID) override;
    void copyBulletinIDs(std::function<void(std::vector<std::string>)> reply) override;

private:
    enum class Change { Publish, Modify, Withdraw };
    explicit PSTBoardServer(std::shared_ptr<PSTObserver> observer) : observer_(std::move(observer)) {}
    void deliver(Change change, const plist::Value& dictionary, uint64_t feed);
    void removeConnection(const qpc::ObjectConnection* connection);
    // What the observer's owner cleared or removed leaves the board, and the observer hears so.
    void takeOff(const PSTObserver::Call& call);

    std::weak_ptr<PSTObserver> observer_;
    std::shared_ptr<qpc::ObjectListener> listener_;
    std::mutex m_;
    std::vector<qpc::ObjectConnection::Ptr> connections_;
    struct Posted {
        PSTBulletinPtr bulletin;
        uint64_t feed = 0;
    };
    // By bulletin identifier; guarded by m_.
    std::map<std::string, Posted> posted_;
};

}  // namespace kestros::postrel

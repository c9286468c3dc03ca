#pragma once

// A bulletin source inside the shell for tests and demonstrations: on request it publishes a
// made-up notification (title, subtitle, message, one text action) in its own section
// "com.quillon.Whirlex.Testing", so that the shell's whole notification path can be exercised
// without another application. Every read and change of the published list runs on its serial
// queue "WLXTestDataProviderQueue"; fetches wait for it.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kestros/dispatch/Queue.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/postrel/Bulletin.h"

namespace kestros::postrel {
class PSTBoardServer;
}

namespace whirlex {

inline constexpr const char* kWLXTestDataProviderSectionID = "com.quillon.Whirlex.Testing";
inline constexpr const char* kWLXTestDataProviderQueueLabel = "WLXTestDataProviderQueue";
inline constexpr const char* kWLXNotificationTest = "WLXNotificationTest";
inline constexpr const char* kWLXNotificationWithdrawTest = "WLXNotificationWithdrawTest";
// The bulletin board's destinations a published bulletin goes to, and the destination bit a
// fetch must carry to be answered.
inline constexpr unsigned kWLXTestDataProviderPublishDestinations = 14;
inline constexpr unsigned kWLXTestDataProviderFetchDestinationBit = 2;

struct WLXBulletinAction {
    int behavior = 0;
    std::string identifier;
    int activationMode = 0;
    std::string appearanceTitle;
};

struct WLXBulletinRequest {
    std::string sectionID;
    double date = 0;  // wall-clock seconds
    std::string publisherBulletinID;
    std::string recordID;
    std::string title, subtitle, message;
    bool defaultDismissAction = false;
    std::vector<WLXBulletinAction> supplementaryActions;
};

struct WLXSectionIcon {
    int format = 0;
    std::vector<uint8_t> png;
};

struct WLXSectionInfo {
    std::string sectionID;
    int sectionType = 0;
    bool showsInNotificationCenter = false;
    bool showsInLockScreen = false;
    bool showsMessagePreview = false;
    unsigned notificationCenterLimit = 0;
    unsigned pushSettings = 0;
    int alertType = 0;
    std::string displayName;
};

// The answer to an action of a published bulletin, as the bulletin board hands it back: the
// bulletin's record and publisher identifiers, the action answered and the text given with it.
struct WLXBulletinResponse {
    std::string recordID;
    std::string publisherBulletinID;
    std::string actionID;
    std::optional<std::string> context;
};

// The board's destination of the notification list: what a provider re-fetched after an
// invalidation is asked for, and published to, with the section's notification-list limit.
inline constexpr unsigned kWLXPublisherDestinationNotificationCenter = 2;

struct WLXBulletinRequestParameters {
    unsigned publisherDestination = 0;
    unsigned maximumCount = 0;
    std::optional<double> sinceDate;
};

// What the bulletin board connection hands back for a registered data provider.
class WLXDataProviderProxy {
public:
    virtual ~WLXDataProviderProxy() = default;
    virtual void addBulletin(const WLXBulletinRequest& bulletin, unsigned destinations) = 0;
    virtual void withdrawBulletinsWithRecordID(const std::string& recordID) = 0;
    virtual void invalidateBulletins() = 0;
};

class WLXTestDataProvider;
// The bulletin board connection the application object opens at launch.
class WLXBulletinBoardConnection {
public:
    virtual ~WLXBulletinBoardConnection() = default;
    virtual std::shared_ptr<WLXDataProviderProxy> addDataProvider(const std::shared_ptr<WLXTestDataProvider>& provider) = 0;
};

// The process's bulletin board connection; none until the application object opened it.
std::shared_ptr<WLXBulletinBoardConnection> WLXPostrelConnection();
void WLXSetPostrelConnection(std::shared_ptr<WLXBulletinBoardConnection> connection);

// The connection to the board the shell keeps in its own process. A provider registers with it
// while the shell prepares the board; what the provider publishes before the board is attached
// waits and goes out in order then. Published bulletins reach the board's feeds of their
// destinations; bulletins that the shell clears or removes on the board are handed back to their
// provider as cleared. The board's calls of the data-provider interface run on the connection's
// serial queue: the responses to the provider's bulletins, and the fetch that follows when the
// provider invalidates its bulletins. Any queue.
class WLXBoardDataProviderConnection : public WLXBulletinBoardConnection,
                                       public std::enable_shared_from_this<WLXBoardDataProviderConnection> {
public:
    // Without a queue the connection makes its own "com.quillon.leapdeck.PSTDataProvider".
    explicit WLXBoardDataProviderConnection(kestros::dispatch::QueuePtr queue = nullptr);
    std::shared_ptr<WLXDataProviderProxy> addDataProvider(const std::shared_ptr<WLXTestDataProvider>& provider) override;
    void attachBoard(const std::shared_ptr<kestros::postrel::PSTBoardServer>& board);
    const kestros::dispatch::QueuePtr& queue() const { return queue_; }
    // The provider's bulletins leave the board; then, on the queue, the board asks the provider
    // for its notification-list bulletins (at most its section's notification-list limit) and
    // publishes what it answers to the notification list.
    void invalidateBulletins(const std::shared_ptr<WLXTestDataProvider>& provider);

    // The board's bulletin of a provider's request, as published.
    static kestros::postrel::PSTBulletinPtr bulletinForRequest(const WLXBulletinRequest& request,
                                                               const std::string& sectionDisplayName,
                                                               const std::optional<WLXSectionIcon>& icon);
    // What waits for the board; read by tests.
    size_t pendingCount() const;

private:
    class Proxy;
    friend class Proxy;
    void add(const std::shared_ptr<WLXTestDataProvider>& provider, const WLXBulletinRequest& request, unsigned destinations);
    void withdraw(const std::string& sectionID, const std::optional<std::string>& recordID);
    void watchSection(const std::shared_ptr<kestros::postrel::PSTBoardServer>& board,
                      const std::weak_ptr<WLXTestDataProvider>& provider);

    struct Pending {
        kestros::postrel::PSTBulletinPtr bulletin;
        uint64_t feed = 0;
    };
    kestros::dispatch::QueuePtr queue_;
    mutable std::mutex m_;
    std::weak_ptr<kestros::postrel::PSTBoardServer> board_;
    bool attached_ = false;
    std::vector<Pending> pending_;
    std::vector<std::weak_ptr<WLXTestDataProvider>> providers_;
};

class WLXTestDataProvider : public std::enable_shared_from_this<WLXTestDataProvider> {
public:
    static constexpr size_t kSampleCount = 7;
    static std::shared_ptr<WLXTestDataProvider> sharedInstance();

    // Publishes the next sample of the table (the index wraps at seven, shared by all calls).
    void simulateBulletin();
    void simulateBulletinWithTitle(const std::string& title, const std::string& subtitle, const std::string& message);

    // The data-provider interface the bulletin board calls (from its connection's queue).
    std::string sectionIdentifier() const { return kWLXTestDataProviderSectionID; }
    std::string sectionDisplayName() const { return "Whirlex Testing"; }
    const std::optional<WLXSectionIcon>& sectionIcon() const { return sectionIcon_; }
    WLXSectionInfo defaultSectionInfo() const;
    // One descriptor: key "date", descending.
    std::vector<std::pair<std::string, bool>> sortDescriptors() const { return {{"date", false}}; }
    std::vector<WLXBulletinRequest> bulletinsWithRequestParameters(const WLXBulletinRequestParameters& parameters,
                                                                   std::optional<double> lastCleared);
    // Forgets the cleared bulletins; answers no cleared information.
    void clearedInfoForBulletins(const std::vector<WLXBulletinRequest>& cleared);
    void removeBulletins(const std::vector<WLXBulletinRequest>& bulletins);
    // Withdraws from the board the bulletins of the response's record.
    void handleBulletinActionResponse(const WLXBulletinResponse& response);
    std::vector<std::shared_ptr<WLXTestDataProvider>> dataProviders() { return {shared_from_this()}; }

    // The bulletins published and not yet cleared or removed, in publishing order.
    std::vector<WLXBulletinRequest> bulletins() const;
    const kestros::dispatch::QueuePtr& queue() const { return queue_; }
    ~WLXTestDataProvider();

private:
    WLXTestDataProvider();
    void start();
    void withdrawAll();
    std::vector<WLXBulletinRequest> bulletinsWithLimit(unsigned limit, std::optional<double> since);

    kestros::dispatch::QueuePtr queue_;
    std::vector<WLXBulletinRequest> bulletins_;
    std::optional<WLXSectionIcon> sectionIcon_;
    std::shared_ptr<WLXDataProviderProxy> proxy_;
    int32_t mostRecentRecordIdentifier_ = 0;
    std::vector<kestros::notify::ObserverToken> tokens_;
};

}  // namespace whirlex

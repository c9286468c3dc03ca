#include "Whirlex/Testing/WLXTestDataProvider.h"

#include <algorithm>
#include <mutex>

#include "kestros/base/Singleton.h"
#include "kestros/base/UUID.h"
#include "kestros/bundle/Bundle.h"
#include "kestros/log/Log.h"
#include "kestros/postrel/BoardService.h"
#include "kestros/time/Clock.h"
#include "kestros/ui/Image.h"

namespace whirlex {

using namespace kestros;

namespace {

struct Sample {
    const char* title;
    const char* subtitle;
    const char* message;
};

constexpr const char* kPlaceholder =
    "Lorem ipsum dolor sit amet, consectetur adipisicing elit, sed do eiusmod tempor incididunt ut labore et "
    "dolore magna aliqua. Ut enim ad minim veniam, quis nostrud exercitation ullamco laboris nisi ut aliquip ex "
    "ea commodo consequat. Duis aute irure dolor in reprehenderit in voluptate velit esse cillum dolore eu fugiat "
    "nulla pariatur. Excepteur sint occaecat cupidatat non proident, sunt in culpa qui officia deserunt mollit "
    "anim id est laborum.";

const Sample kSamples[WLXTestDataProvider::kSampleCount] = {
    {"This is a Test that should be multi line in the title",
     "Subtitle that should also be very long and do the right thing", kPlaceholder},
    {"Odra", "A slow kettle still boils.", "A slow kettle still boils."},
    {"Bertil", "The river knows the way to the sea.", "The river knows the way to the sea."},
    {"Ilse", "Count the stones before you build the wall.", "Count the stones before you build the wall."},
    {"Tamsin", "A lantern is lit for those who walk late.", "A lantern is lit for those who walk late."},
    {"Varo", "Two oars row straighter than one.", "Two oars row straighter than one."},
    {"Meret", "The smallest seed remembers the tree.", "The smallest seed remembers the tree."},
};

std::mutex gMutex;
std::shared_ptr<WLXTestDataProvider> gProvider;
std::shared_ptr<WLXBulletinBoardConnection> gConnection;
size_t gSampleIndex = 0;

void registerReset() {
    static std::once_flag once;
    std::call_once(once, [] {
        registerSingletonReset([] {
            std::shared_ptr<WLXTestDataProvider> provider;
            std::shared_ptr<WLXBulletinBoardConnection> connection;
            std::lock_guard lock(gMutex);
            provider.swap(gProvider);
            connection.swap(gConnection);
            gSampleIndex = 0;
        });
    });
}

}  // namespace

std::shared_ptr<WLXBulletinBoardConnection> WLXPostrelConnection() {
    registerReset();
    std::lock_guard lock(gMutex);
    return gConnection;
}

void WLXSetPostrelConnection(std::shared_ptr<WLXBulletinBoardConnection> connection) {
    registerReset();
    std::lock_guard lock(gMutex);
    gConnection = std::move(connection);
}

// ---- the board in the shell's process ----------------------------------------------------------

class WLXBoardDataProviderConnection::Proxy : public WLXDataProviderProxy {
public:
    Proxy(std::weak_ptr<WLXBoardDataProviderConnection> connection, std::weak_ptr<WLXTestDataProvider> provider,
          std::string sectionID)
        : connection_(std::move(connection)), provider_(std::move(provider)), sectionID_(std::move(sectionID)) {}
    void addBulletin(const WLXBulletinRequest& bulletin, unsigned destinations) override {
        auto c = connection_.lock();
        auto p = provider_.lock();
        if (c && p) c->add(p, bulletin, destinations);
    }
    void withdrawBulletinsWithRecordID(const std::string& recordID) override {
        if (auto c = connection_.lock()) c->withdraw(sectionID_, recordID);
    }
    void invalidateBulletins() override {
        auto c = connection_.lock();
        auto p = provider_.lock();
        if (c && p) c->invalidateBulletins(p);
    }

private:
    std::weak_ptr<WLXBoardDataProviderConnection> connection_;
    std::weak_ptr<WLXTestDataProvider> provider_;
    std::string sectionID_;
};

postrel::PSTBulletinPtr WLXBoardDataProviderConnection::bulletinForRequest(const WLXBulletinRequest& r,
                                                                           const std::string& sectionDisplayName,
                                                                           const std::optional<WLXSectionIcon>& icon) {
    auto b = std::make_shared<postrel::PSTBulletin>();
    // Each request is a bulletin of its own: its publisher identifier names it and matches it.
    b->bulletinID = r.publisherBulletinID;
    b->publisherMatchID = r.publisherBulletinID;
    b->sectionID = r.sectionID;
    b->recordID = r.recordID;
    b->date = r.date;
    b->title = r.title;
    b->subtitle = r.subtitle;
    b->message = r.message;
    b->clearable = true;
    b->sectionDisplayName = sectionDisplayName;
    if (r.defaultDismissAction) b->dismissAction = postrel::PSTAction{};
    for (const auto& a : r.supplementaryActions) {
        postrel::PSTAction action;
        action.identifier = a.identifier;
        action.activationMode = a.activationMode;
        action.behavior = a.behavior;
        action.appearance.title = a.appearanceTitle;
        b->supplementaryActions.push_back(std::move(action));
    }
    if (icon && !icon->png.empty()) {
        auto sectionIcon = std::make_shared<postrel::PSTSectionIcon>();
        sectionIcon->variants.push_back(postrel::PSTSectionIconVariant{icon->format, icon->png, {}, {}, {}, false});
        b->sectionIcon = std::move(sectionIcon);
    }
    return b;
}

WLXBoardDataProviderConnection::WLXBoardDataProviderConnection(dispatch::QueuePtr queue)
    : queue_(queue ? std::move(queue) : dispatch::Queue::createSerial("com.quillon.leapdeck.PSTDataProvider")) {}

std::shared_ptr<WLXDataProviderProxy> WLXBoardDataProviderConnection::addDataProvider(
    const std::shared_ptr<WLXTestDataProvider>& provider) {
    if (!provider) return nullptr;
    std::shared_ptr<postrel::PSTBoardServer> board;
    {
        std::lock_guard lock(m_);
        providers_.push_back(provider);
        board = board_.lock();
    }
    if (board) watchSection(board, provider);
    return std::make_shared<Proxy>(weak_from_this(), provider, provider->sectionIdentifier());
}

void WLXBoardDataProviderConnection::watchSection(const std::shared_ptr<postrel::PSTBoardServer>& board,
                                                  const std::weak_ptr<WLXTestDataProvider>& weakProvider) {
    auto provider = weakProvider.lock();
    if (!provider) return;
    // What the shell clears on the board the provider forgets, as the board tells its providers.
    board->setSectionTakenOffHandler(provider->sectionIdentifier(),
                                     [weakProvider](const std::vector<postrel::PSTBulletinPtr>& gone) {
                                         auto p = weakProvider.lock();
                                         if (!p) return;
                                         std::vector<WLXBulletinRequest> cleared;
                                         for (const auto& b : gone) {
                                             WLXBulletinRequest r;
                                             r.sectionID = b->sectionID;
                                             r.recordID = b->recordID.value_or("");
                                             r.publisherBulletinID = b->bulletinID;
                                             cleared.push_back(std::move(r));
                                         }
                                         p->clearedInfoForBulletins(cleared);
                                     });
    // The answer to one of its bulletins' actions reaches the provider on the connection's queue.
    board->setSectionResponseHandler(provider->sectionIdentifier(),
                                     [weakProvider, queue = queue_](const postrel::PSTResponse& r) {
                                         WLXBulletinResponse response{r.recordID.value_or(""), r.bulletinID,
                                                                      r.actionID, r.context};
                                         queue->async([weakProvider, response = std::move(response)] {
                                             if (auto p = weakProvider.lock())
                                                 p->handleBulletinActionResponse(response);
                                         });
                                     });
}

void WLXBoardDataProviderConnection::invalidateBulletins(const std::shared_ptr<WLXTestDataProvider>& provider) {
    if (!provider) return;
    withdraw(provider->sectionIdentifier(), std::nullopt);
    std::weak_ptr<WLXBoardDataProviderConnection> weakSelf = weak_from_this();
    std::weak_ptr<WLXTestDataProvider> weakProvider = provider;
    queue_->async([weakSelf, weakProvider] {
        auto self = weakSelf.lock();
        auto p = weakProvider.lock();
        if (!self || !p) return;
        const WLXBulletinRequestParameters parameters{kWLXPublisherDestinationNotificationCenter,
                                                      p->defaultSectionInfo().notificationCenterLimit, std::nullopt};
        for (const auto& request : p->bulletinsWithRequestParameters(parameters, std::nullopt))
            self->add(p, request, kWLXPublisherDestinationNotificationCenter);
    });
}

void WLXBoardDataProviderConnection::attachBoard(const std::shared_ptr<postrel::PSTBoardServer>& board) {
    std::vector<Pending> pending;
    std::vector<std::weak_ptr<WLXTestDataProvider>> providers;
    {
        std::lock_guard lock(m_);
        board_ = board;
        attached_ = bool(board);
        if (board) pending.swap(pending_);
        providers = providers_;
    }
    if (!board) return;
    for (const auto& p : providers) watchSection(board, p);
    for (auto& p : pending) board->publishLocalBulletin(std::move(p.bulletin), p.feed);
}

size_t WLXBoardDataProviderConnection::pendingCount() const {
    std::lock_guard lock(m_);
    return pending_.size();
}

void WLXBoardDataProviderConnection::add(const std::shared_ptr<WLXTestDataProvider>& provider,
                                         const WLXBulletinRequest& request, unsigned destinations) {
    const uint64_t feed = postrel::PSTFeedForPublisherDestinations(destinations);
    auto bulletin = bulletinForRequest(request, provider->sectionDisplayName(), provider->sectionIcon());
    std::shared_ptr<postrel::PSTBoardServer> board;
    {
        std::lock_guard lock(m_);
        board = board_.lock();
        if (!board) {
            if (attached_) {
                KESTROS_LOG(log::kNotice, "The bulletin board is gone: dropped bulletin {}", bulletin->bulletinID);
                return;
            }
            pending_.push_back({std::move(bulletin), feed});
            return;
        }
    }
    board->publishLocalBulletin(std::move(bulletin), feed);
}

void WLXBoardDataProviderConnection::withdraw(const std::string& sectionID, const std::optional<std::string>& recordID) {
    std::shared_ptr<postrel::PSTBoardServer> board;
    {
        std::lock_guard lock(m_);
        board = board_.lock();
        std::erase_if(pending_, [&](const Pending& p) {
            return p.bulletin->sectionID == sectionID && (!recordID || p.bulletin->recordID == recordID);
        });
    }
    if (board) board->withdrawLocalBulletins(sectionID, recordID);
}

// ---- the provider -------------------------------------------------------------------------------

std::shared_ptr<WLXTestDataProvider> WLXTestDataProvider::sharedInstance() {
    registerReset();
    std::shared_ptr<WLXTestDataProvider> created;
    {
        std::lock_guard lock(gMutex);
        if (gProvider) return gProvider;
        gProvider = created = std::shared_ptr<WLXTestDataProvider>(new WLXTestDataProvider);
    }
    created->start();
    return created;
}

WLXTestDataProvider::WLXTestDataProvider() : queue_(dispatch::Queue::createSerial(kWLXTestDataProviderQueueLabel)) {
    if (auto bundle = bundle::Bundle::main()) {
        if (auto image = ui::Image::named("TestBulletinIcon@2x", *bundle)) {
            auto png = ui::encodePNG((*image)->surface());
            if (png && !png->empty()) sectionIcon_ = WLXSectionIcon{0, std::move(*png)};
        }
    }
}

WLXTestDataProvider::~WLXTestDataProvider() {
    for (auto& t : tokens_) notify::NotificationCenter::defaultCenter().removeObserver(t);
}

void WLXTestDataProvider::start() {
    auto& center = notify::NotificationCenter::defaultCenter();
    std::weak_ptr<WLXTestDataProvider> weak = weak_from_this();
    tokens_.push_back(center.addObserver(kWLXNotificationTest, nullptr, [weak](const notify::Notification&) {
        if (auto self = weak.lock()) self->simulateBulletin();
    }));
    tokens_.push_back(center.addObserver(kWLXNotificationWithdrawTest, nullptr, [weak](const notify::Notification&) {
        if (auto self = weak.lock()) self->withdrawAll();
    }));
    if (auto connection = WLXPostrelConnection()) proxy_ = connection->addDataProvider(shared_from_this());
    else KESTROS_LOG(log::kNotice, "No bulletin board connection: test bulletins are kept but not published");
}

WLXSectionInfo WLXTestDataProvider::defaultSectionInfo() const {
    WLXSectionInfo info;
    info.sectionID = kWLXTestDataProviderSectionID;
    info.sectionType = 0;
    info.showsInNotificationCenter = true;
    info.showsInLockScreen = true;
    info.showsMessagePreview = true;
    info.notificationCenterLimit = 5;
    info.pushSettings = 45;
    info.alertType = 2;
    info.displayName = sectionDisplayName();
    return info;
}

void WLXTestDataProvider::simulateBulletin() {
    size_t index;
    {
        std::lock_guard lock(gMutex);
        index = gSampleIndex;
        gSampleIndex = (gSampleIndex + 1) % kSampleCount;
    }
    const Sample& s = kSamples[index];
    simulateBulletinWithTitle(s.title, s.subtitle, s.message);
}

void WLXTestDataProvider::simulateBulletinWithTitle(const std::string& title, const std::string& subtitle,
                                                    const std::string& message) {
    WLXBulletinRequest bulletin;
    bulletin.sectionID = kWLXTestDataProviderSectionID;
    bulletin.date = time::wallSeconds();
    bulletin.publisherBulletinID = UUID::createString();
    bulletin.title = title;
    bulletin.subtitle = subtitle;
    bulletin.message = message;
    bulletin.defaultDismissAction = true;
    bulletin.supplementaryActions.push_back(WLXBulletinAction{1, "TextAction", 1, "Text"});
    queue_->sync([&] {
        bulletin.recordID = std::to_string(static_cast<long>(++mostRecentRecordIdentifier_));
        bulletins_.push_back(bulletin);
    });
    KESTROS_LOG(log::kDebug, "Generated bulletin with record ID {}", bulletin.recordID);
    if (proxy_) proxy_->addBulletin(bulletin, kWLXTestDataProviderPublishDestinations);
}

std::vector<WLXBulletinRequest> WLXTestDataProvider::bulletinsWithRequestParameters(
    const WLXBulletinRequestParameters& parameters, std::optional<double>) {
    if (!(parameters.publisherDestination & kWLXTestDataProviderFetchDestinationBit)) return {};
    return bulletinsWithLimit(parameters.maximumCount, parameters.sinceDate);
}

std::vector<WLXBulletinRequest> WLXTestDataProvider::bulletinsWithLimit(unsigned limit, std::optional<double> since) {
    if (limit == 0) return {};
    std::vector<WLXBulletinRequest> sorted;
    queue_->sync([&] { sorted = bulletins_; });
    std::stable_sort(sorted.begin(), sorted.end(), [](auto& a, auto& b) { return a.date > b.date; });
    std::vector<WLXBulletinRequest> taken;
    for (auto& b : sorted) {
        if (taken.size() >= limit) break;
        if (since && b.date < *since) break;
        taken.push_back(b);
    }
    return taken;
}

void WLXTestDataProvider::clearedInfoForBulletins(const std::vector<WLXBulletinRequest>& cleared) {
    queue_->sync([&] {
        std::erase_if(bulletins_, [&](const WLXBulletinRequest& b) {
            return std::any_of(cleared.begin(), cleared.end(), [&](auto& c) { return c.recordID == b.recordID; });
        });
    });
}

void WLXTestDataProvider::removeBulletins(const std::vector<WLXBulletinRequest>& bulletins) {
    queue_->sync([&] {
        for (auto& gone : bulletins) {
            auto it = std::find_if(bulletins_.begin(), bulletins_.end(),
                                   [&](auto& b) { return b.recordID == gone.recordID; });
            if (it != bulletins_.end()) bulletins_.erase(it);
        }
    });
}

// The bulletin board drops it; the provider still answers it to a later fetch.
void WLXTestDataProvider::handleBulletinActionResponse(const WLXBulletinResponse& response) {
    if (proxy_) proxy_->withdrawBulletinsWithRecordID(response.recordID);
}

void WLXTestDataProvider::withdrawAll() {
    queue_->sync([&] { bulletins_.clear(); });
    if (proxy_) proxy_->invalidateBulletins();
}

std::vector<WLXBulletinRequest> WLXTestDataProvider::bulletins() const {
    std::vector<WLXBulletinRequest> out;
    queue_->sync([&] { out = bulletins_; });
    return out;
}

}  // namespace whirlex

#include "Whirlex/Testing/WLXTestDataProvider.h"

#include <algorithm>
#include <mutex>

#include "kestros/base/Singleton.h"
#include "kestros/base/UUID.h"
#include "kestros/bundle/Bundle.h"
#include "kestros/log/Log.h"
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
void WLXTestDataProvider::handleBulletinActionResponse(const std::string& recordID) {
    if (proxy_) proxy_->withdrawBulletinsWithRecordID(recordID);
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

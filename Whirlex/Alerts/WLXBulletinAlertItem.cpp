/*
 * Holds the bulletins of one alert and derives from them the texts, the app colour and the
 * do-not-disturb answer. Title, subtitle, sound, date and section come from the seed alone; the
 * merged list counts in message(), the ID searches and the override check. The itemWithItem()
 * functions and copy() build a new item that shares the bulletins and leave the given one as it
 * was, so a caller can shrink or merge while the old alert still stands. The override check may
 * ask the bulletin board and block its caller for a limited time, through a query that is
 * process-wide state under a mutex.
 */
#include "Whirlex/Alerts/WLXBulletinAlertItem.h"

#include <fmt/format.h>
#include <unicode/unum.h>
#include <unicode/ustring.h>
#include <unicode/uloc.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>

#include "HandrosSystemShell/Workspace/HDRSHLApplicationsManager.h"
#include "Whirlex/Notifications/WLXBulletinCategories.h"
#include "Whirlex/Notifications/WLXBulletinManager.h"
#include "kestros/bundle/Bundle.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/postrel/BehaviorOverrides.h"
#include "kestros/postrel/Distributor.h"
#include "kestros/wlx/WLXLogging.h"

namespace whirlex {

using kestros::postrel::PSTBulletin;
using kestros::postrel::PSTBulletinPtr;

namespace {

// Guards behaviorQuery(). It is held only while the function object is copied or replaced, never
// while the query runs.
std::mutex gQueryMutex;
std::atomic<double> gBehaviorTimeout{1.0};
// Allocated once and never destroyed, so a block that still runs on a global queue at process exit
// can't meet a destroyed function object.
WLXBulletinAlertItem::NotificationBehaviorQuery& behaviorQuery() {
    static auto* q = new WLXBulletinAlertItem::NotificationBehaviorQuery;
    return *q;
}

// A null on either side is no match, not even against another null. itemWithItem() relies on this:
// no bulletin to leave out must not match a missing seed.
bool sameID(const PSTBulletinPtr& a, const PSTBulletinPtr& b) { return a && b && a->bulletinID == b->bulletinID; }

// Fills "%@" (and positional "%n$@") placeholders in order.
std::string fillPlaceholders(const std::string& format, const std::vector<std::string>& args) {
    // With the arguments "3" and "Mail", "%2$@ has %1$@" gives "Mail has 3". A percent sign that
    // starts neither placeholder form, or that ends the string, is copied as it stands.
    std::string out;
    size_t next = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%' || i + 1 >= format.size()) {
            out += format[i];
            continue;
        }
        if (format[i + 1] == '@') {
            // A placeholder with no argument left gives no text, but still moves the counter on.
            if (next < args.size()) out += args[next];
            ++next;
            ++i;
            continue;
        }
        size_t j = i + 1;
        while (j < format.size() && std::isdigit(static_cast<unsigned char>(format[j]))) ++j;
        if (j > i + 1 && j + 1 < format.size() && format[j] == '$' && format[j + 1] == '@') {
            size_t n = std::stoul(format.substr(i + 1, j - i - 1));
            if (n >= 1 && n <= args.size()) out += args[n - 1];
            // Lands on the '@', which the loop's own increment then passes. For "%12$@" at i = 0,
            // the digits end at j = 3, so i becomes 4 and the scan goes on at 5.
            i = j + 1;
            continue;
        }
        out += format[i];
    }
    return out;
}

// The count in the current locale's digits; one formatter for the process.
std::string localizedCount(int64_t n) {
    static std::once_flag once;
    static UNumberFormat* formatter = nullptr;
    static std::mutex m;
    std::call_once(once, [] {
        UErrorCode status = U_ZERO_ERROR;
        formatter = unum_open(UNUM_DECIMAL, nullptr, 0, uloc_getDefault(), nullptr, &status);
        if (U_FAILURE(status)) formatter = nullptr;
    });
    // The formatter is shared by all callers, so its use is serialised here. If it could not be
    // opened or a conversion fails, the plain decimal digits are returned, so the count is never
    // empty.
    std::lock_guard l(m);
    if (!formatter) return std::to_string(n);
    UChar buf[64];
    UErrorCode status = U_ZERO_ERROR;
    int32_t len = unum_formatInt64(formatter, n, buf, 64, nullptr, &status);
    if (U_FAILURE(status)) return std::to_string(n);
    char utf8[256];
    int32_t outLen = 0;
    status = U_ZERO_ERROR;
    // Both buffers leave room: an int64 has at most 19 digits, and 64 UTF-16 units take at most 64
    // * 3 = 192 bytes of UTF-8. The length is passed on explicitly, so a terminator isn't relied
    // on.
    u_strToUTF8(utf8, sizeof utf8, &outLen, buf, len, &status);
    if (U_FAILURE(status)) return std::to_string(n);
    return std::string(utf8, size_t(outLen));
}

// Asked on a global queue; the caller waits a bounded time so that a platform answering on the
// caller's own queue cannot hang it.
bool shouldPresentNotificationFromSender(const std::string& sender) {
    WLXBulletinAlertItem::NotificationBehaviorQuery query;
    {
        std::lock_guard l(gQueryMutex);
        // Copied under the lock and called without it, so a query that takes long or sets a new
        // query itself doesn't block on this mutex.
        query = behaviorQuery();
    }
    // Unless a test stands in for it, the bulletin board answers.
    if (!query) query = kestros::postrel::PSTNotificationBehaviorShouldPresentNotificationOfTypeFromSenderWithHandler;
    // Shared with the block and the completion, so an answer that comes after the caller has given
    // up still finds a live promise. This function's own reference keeps a query that drops its
    // completion from breaking the promise: that case simply runs into the time-out.
    auto answer = std::make_shared<std::promise<bool>>();
    auto once = std::make_shared<std::once_flag>();
    auto future = answer->get_future();
    kestros::dispatch::Queue::global()->async([query, sender, answer, once] {
        // A promise takes one value and throws on a second, so the once flag lets only the first
        // answer through.
        query(1, sender, [answer, once](bool present) { std::call_once(*once, [&] { answer->set_value(present); }); });
    });
    if (future.wait_for(std::chrono::duration<double>(gBehaviorTimeout.load())) !=
        std::future_status::ready) {
        WLXLOG(kestros::wlx::WLXLogCategory::kBulletinBoard, 5,
               "Notification behavior did not answer in time; not overriding do not disturb");
        return false;
    }
    return future.get();
}

// The cheap tests come first: a critical section qualifies at once, and a bulletin without contact
// info is refused at once. The board is asked, and the caller made to wait, only for the rest.
bool qualifiesForDoNotDisturbOverride(const PSTBulletin& b) {
    if (b.sectionDisplaysCriticalBulletins) return true;
    auto contact = b.contextString(kestros::postrel::kPSTBulletinContextContactInfoKey);
    if (!contact) return false;
    return shouldPresentNotificationFromSender(*contact);
}

}  // namespace

void WLXBulletinAlertItem::setNotificationBehaviorQuery(NotificationBehaviorQuery query) {
    std::lock_guard l(gQueryMutex);
    behaviorQuery() = std::move(query);
}

void WLXBulletinAlertItem::setNotificationBehaviorTimeout(double seconds) { gBehaviorTimeout = seconds; }

void WLXBulletinAlertItem::registerApplicationInfoKeys() {
    HDRSHLApplicationsManagerAddInfoKeyForLoad(kVUKApplicationPrimaryColorKey, HDRSHLInfoValueClass::String);
}

namespace {
// As the class loads, before the applications manager reads the installed apps: a key registered
// later is missing from every record read before it.
const bool gApplicationInfoKeysRegistered = [] {
    WLXBulletinAlertItem::registerApplicationInfoKeys();
    return true;
}();
}  // namespace

std::shared_ptr<WLXBulletinAlertItem> WLXBulletinAlertItem::itemWithSeedBulletin(PSTBulletinPtr seed,
                                                                                 const std::optional<Bulletins>& additional,
                                                                                 Attachment attachment) {
    auto item = std::make_shared<WLXBulletinAlertItem>();
    item->seed_ = std::move(seed);
    item->attachment_ = std::move(attachment);
    // An empty list is dropped because message() goes by the list's presence, not its size: an
    // empty one would switch a single bulletin to the counting text.
    if (additional && !additional->empty()) item->additional_ = *additional;
    return item;
}

std::shared_ptr<WLXBulletinAlertItem> WLXBulletinAlertItem::itemWithItem(const WLXBulletinAlertItem& item,
                                                                         const PSTBulletinPtr& without) {
    std::optional<Bulletins> additional = item.additional_;
    PSTBulletinPtr seed = item.seed_;
    // Leaving out the seed promotes the first merged bulletin. Seed A with [B, C] without A
    // becomes B with [C]; without B it becomes A with [C]; A alone without A gives null.
    if (sameID(without, seed)) {
        if (!additional || additional->empty()) return nullptr;
        seed = additional->front();
        additional->erase(additional->begin());
    } else if (additional && without) {
        for (auto it = additional->begin(); it != additional->end(); ++it) {
            if ((*it)->bulletinID == without->bulletinID) {
                additional->erase(it);
                break;
            }
        }
    }
    // The old attachment may belong to a seed that is gone, so none is passed on; the provider
    // fetches one again for the new seed.
    return itemWithSeedBulletin(seed, additional, nullptr);
}

std::shared_ptr<WLXBulletinAlertItem> WLXBulletinAlertItem::itemWithItem(const WLXBulletinAlertItem& item,
                                                                         const std::set<std::string>& ids) {
    std::optional<Bulletins> additional = item.additional_;
    // The list is thinned before a new seed is picked, so the promoted bulletin is one that stays.
    // Seed A with [B, C] without {A, B} first becomes A with [C], then C alone.
    if (additional) std::erase_if(*additional, [&](const PSTBulletinPtr& b) { return ids.count(b->bulletinID) != 0; });
    PSTBulletinPtr seed = item.seed_;
    if (seed && ids.count(seed->bulletinID)) {
        if (!additional || additional->empty()) return nullptr;
        seed = additional->front();
        additional->erase(additional->begin());
    }
    return itemWithSeedBulletin(seed, additional, nullptr);
}

std::shared_ptr<WLXBulletinAlertItem> WLXBulletinAlertItem::copy() const {
    auto c = std::make_shared<WLXBulletinAlertItem>();
    c->seed_ = seed_;
    // The list itself is copied and only the bulletins are shared, so merging into the copy
    // doesn't lengthen the original's list.
    c->additional_ = additional_;
    c->attachment_ = attachment_;
    c->shouldPlayLightsAndSirens_ = shouldPlayLightsAndSirens_;
    c->actionTaken_ = actionTaken_;
    c->bulletinRemoved_ = bulletinRemoved_;
    return c;
}

bool WLXBulletinAlertItem::containsBulletin(const PSTBulletinPtr& bulletin) const {
    if (!bulletin) return false;
    return containsBulletinIDs({bulletin->bulletinID});
}

// Compares IDs, not pointers, so a newer object for the same bulletin still matches. The
// provider's modify and remove paths depend on that.
bool WLXBulletinAlertItem::containsBulletinIDs(const std::set<std::string>& ids) const {
    if (seed_ && ids.count(seed_->bulletinID)) return true;
    if (additional_)
        for (auto& b : *additional_)
            if (ids.count(b->bulletinID)) return true;
    return false;
}

std::string WLXBulletinAlertItem::sectionID() const { return seed_ ? seed_->sectionID : std::string(); }
std::string WLXBulletinAlertItem::localSectionID() const { return seed_ ? WLXBulletinLocalSectionID(*seed_) : std::string(); }
std::optional<kestros::postrel::PSTSound> WLXBulletinAlertItem::sound() const { return seed_ ? seed_->sound : std::nullopt; }
std::optional<double> WLXBulletinAlertItem::sourceDate() const {
    return seed_ ? WLXBulletinDateOrRecencyDate(*seed_) : std::nullopt;
}

std::string WLXBulletinAlertItem::appName() const {
    auto manager = WLXBulletinManager::sharedBulletinManager();
    return manager ? manager->sectionDisplayNameForBulletin(seed_) : std::string();
}

std::string WLXBulletinAlertItem::title() const {
    if (!seed_) return {};
    // Modal content replaces the bulletin's own text as a whole: an empty modal title stays empty
    // and doesn't fall back. subtitle() and message() choose the same way.
    return seed_->modalAlertContent ? seed_->modalAlertContent->title : seed_->title;
}

std::string WLXBulletinAlertItem::subtitle() const {
    if (!seed_) return {};
    return seed_->modalAlertContent ? seed_->modalAlertContent->subtitle : seed_->subtitle;
}

std::string WLXBulletinAlertItem::message() const {
    if (!seed_) return {};
    if (additional_) {
        // The seed counts too: with two merged bulletins the text says 2 + 1 = 3.
        std::string count = localizedCount(int64_t(additional_->size()) + 1);
        if (seed_->missedBannerDescriptionFormat) return fillPlaceholders(*seed_->missedBannerDescriptionFormat, {count});
        auto bundle = kestros::bundle::Bundle::main();
        std::string format = bundle ? bundle->localizedString("AWAY_ITEM_PENDED_DEFAULT_FORMAT", "", "Postrel") : std::string();
        // A string lookup that finds no translation gives back the key. It is cleared so that the
        // wearer sees no text rather than the key.
        if (format == "AWAY_ITEM_PENDED_DEFAULT_FORMAT") format.clear();
        return fillPlaceholders(format, {count, appName()});
    }
    return seed_->modalAlertContent ? seed_->modalAlertContent->message : seed_->message;
}

std::optional<std::string> WLXBulletinAlertItem::appColor() const {
    if (!seed_) return std::nullopt;
    // The watch app's identifier from the bulletin's context wins over the local section. From
    // there each missing step, manager, app or record, ends in no colour.
    auto appID = seed_->contextString(kestros::postrel::kTidrelContextWatchAppBundleIdentifierKey);
    if (!appID) appID = WLXBulletinLocalSectionID(*seed_);
    auto* apps = HDRSHLApplicationsManager::sharedInstanceIfExists();
    if (!apps) return std::nullopt;
    auto app = apps->applicationWithBundleIdentifier(*appID);
    if (!app || !app->appInfo()) return std::nullopt;
    return app->appInfo()->extendedInfo.getString(kVUKApplicationPrimaryColorKey);
}

// Stops at the first bulletin that qualifies, because each question to the board can block for the
// whole time-out. With three contacts and no answers, the default adds up to 3 s.
bool WLXBulletinAlertItem::bulletinAlertShouldOverrideDoNotDisturb() const {
    if (seed_ && qualifiesForDoNotDisturbOverride(*seed_)) return true;
    if (additional_)
        for (auto& b : *additional_)
            if (qualifiesForDoNotDisturbOverride(*b)) return true;
    return false;
}

std::string WLXBulletinAlertItem::description() const {
    // "(null)" stands for no list and "()" for an empty one, so the log tells the two apart.
    std::string additional = "(null)";
    if (additional_) {
        additional = "(";
        for (size_t i = 0; i < additional_->size(); ++i)
            additional += (i ? ", " : "") + kestros::postrel::description(*(*additional_)[i]);
        additional += ")";
    }
    return fmt::format("<WLXBulletinAlertItem {}; seedBulletin = {}; additionalBulletins = {}> attachment: <{}: {}>; "
                       "shouldPlayLightsAndSirens = {}",
                       static_cast<const void*>(this), seed_ ? kestros::postrel::description(*seed_) : "(null)",
                       additional, attachment_ ? "attachment" : "(null)", static_cast<const void*>(attachment_.get()),
                       shouldPlayLightsAndSirens_ ? "YES" : "NO");
}

void WLXBulletinAlertItem::addAdditionalBulletins(const Bulletins& bulletins) {
    if (!additional_) additional_.emplace();
    // Nulls are left out because containsBulletinIDs() and description() read the elements
    // unchecked. Duplicates are not filtered here; the provider sends a bulletin it already holds
    // to modifyBulletin() instead.
    for (auto& b : bulletins)
        if (b) additional_->push_back(b);
}

}  // namespace whirlex

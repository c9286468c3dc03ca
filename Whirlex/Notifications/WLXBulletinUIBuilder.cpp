/*
 * Turns an alert item into a view controller in stages: choose a factory, get a page from it, set
 * the header if the page is a quick look one, then create the controller. Creation sorts the
 * plug-in bundles into three tables (section ID, universal section ID, dynamic) that later lookups
 * read. An asynchronous build stays in one list from just before its start until its completion
 * block removes it, and the query and invalidate methods work on that list. The list has no lock,
 * so its users must share a queue. A build that fails without being cancelled gets one more pass
 * with the default factory.
 */
#include "Whirlex/Notifications/WLXBulletinUIBuilder.h"

#include <algorithm>
#include <chrono>
#include <mutex>

#include "Whirlex/Notifications/WLXBulletinCategories.h"
#include "Whirlex/Notifications/WLXBulletinDefaultFactory.h"
#include "kestros/base/Singleton.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/root/Root.h"
#include "kestros/time/Clock.h"
#include "kestros/wlx/WLXLogging.h"

namespace whirlex {

namespace fs = std::filesystem;
using kestros::bundle::BundlePtr;
using kestros::postrel::PSTBulletin;
using kestros::postrel::PSTBulletinPtr;
namespace dispatch = kestros::dispatch;

namespace {

constexpr uint64_t kCategory = kestros::wlx::WLXLogCategory::kBulletinBoard;

// Gives text such as "{a = X.bundle, b = Y.bundle}". The size is still 1 before the first entry,
// which is how that entry goes without a comma.
template <class Map>
std::string describeBundles(const Map& map) {
    std::string out = "{";
    for (auto& [id, b] : map) out += (out.size() > 1 ? ", " : "") + id + " = " + b->bundlePath().filename().string();
    return out + "}";
}

// Resolves symbolic links and ".." in both paths before comparing, so a link inside the folder
// that points elsewhere counts as outside: its relative path starts with "..". A path that cannot
// be resolved counts as outside too.
bool isInside(const fs::path& folder, const fs::path& entry) {
    std::error_code ec;
    auto base = fs::weakly_canonical(folder, ec);
    if (ec) return false;
    auto real = fs::weakly_canonical(entry, ec);
    if (ec) return false;
    auto rel = real.lexically_relative(base);
    return !rel.empty() && *rel.begin() != ".." && rel.is_relative();
}

}  // namespace

BundlePtr WLXOpenSystemPluginBundle(const fs::path& folder, const fs::path& path) {
    // Plug-ins run in the shell: only code that really lies in the read-only system folder.
    if (!isInside(folder, path)) {
        KESTROS_LOG(kestros::log::kNotice, "Whirlex: plug-in {} leads out of {}; skipped", path.filename().string(),
                    folder.string());
        return nullptr;
    }
    auto b = kestros::bundle::Bundle::open(path);
    return b ? *b : nullptr;
}

// An unreadable or absent folder gives an empty list, not an exception, because the iterator
// reports through the error code. If listing fails midway, the entries found so far are still
// used.
std::vector<BundlePtr> WLXSystemPluginBundles(const fs::path& folder, const std::string& suffix) {
    std::vector<BundlePtr> out;
    std::error_code ec;
    std::vector<fs::path> entries;
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        auto name = it->path().filename().string();
        // The length test must come first: for a name shorter than the suffix the subtraction
        // would wrap and compare() would throw. With "a.bundle" and ".bundle" the comparison
        // starts at 8 - 7 = 1.
        if (!suffix.empty() && (name.size() < suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0))
            continue;
        entries.push_back(it->path());
    }
    // Directory order is unspecified. Sorting makes it repeatable which plug-in wins when two
    // claim the same section.
    std::sort(entries.begin(), entries.end());
    for (auto& path : entries)
        if (auto b = WLXOpenSystemPluginBundle(folder, path)) out.push_back(b);
    return out;
}

// The single identifier comes first, then those of the array; both keys may be present and
// duplicates are kept. Array elements that give no string are skipped without dropping the rest.
WLXBulletinContentBinding WLXBulletinContentBindingForInfoDictionary(const kestros::plist::Value& info) {
    WLXBulletinContentBinding out;
    if (auto s = info.getString(kWLXBulletinSectionIDKey); s && !s->empty()) out.sectionIDs.push_back(*s);
    if (auto ids = info.getArray(kWLXBulletinSectionIDsKey))
        for (size_t i = 0; i < ids->size(); ++i)
            if (auto s = ids->getString(i); s && !s->empty()) out.sectionIDs.push_back(*s);
    if (auto s = info.getString(kWLXBulletinUniversalSectionIDKey); s && !s->empty()) out.universalSectionID = *s;
    return out;
}

// --- builder ---

namespace {
std::mutex gSharedMutex;
std::shared_ptr<WLXBulletinUIBuilder> gShared;
}  // namespace

std::shared_ptr<WLXBulletinUIBuilder> WLXBulletinUIBuilder::sharedInstance() {
    // Held during create() as well, so two first callers cannot make two builders. The mutex is
    // not recursive: code that runs during creation, plug-in loading included, must not call
    // sharedInstance() or exists() on the same thread.
    std::lock_guard lock(gSharedMutex);
    if (!gShared) {
        // The builder can be made again after a reset, but the reset handler must be registered
        // just once.
        static std::once_flag once;
        std::call_once(once, [] {
            kestros::registerSingletonReset([] {
                // Declared before the lock so that it is destroyed after it: the builder's last
                // reference is then dropped with the mutex already released.
                std::shared_ptr<WLXBulletinUIBuilder> gone;
                std::lock_guard l(gSharedMutex);
                gone.swap(gShared);
            });
        });
        gShared = create({});
    }
    return gShared;
}

bool WLXBulletinUIBuilder::exists() {
    std::lock_guard lock(gSharedMutex);
    return gShared != nullptr;
}

// didCreate() is a second step because weak_from_this() is empty until a shared_ptr owns the
// object.
std::shared_ptr<WLXBulletinUIBuilder> WLXBulletinUIBuilder::create(Neighbours neighbours) {
    std::shared_ptr<WLXBulletinUIBuilder> b(new WLXBulletinUIBuilder(std::move(neighbours)));
    b->didCreate();
    return b;
}

WLXBulletinUIBuilder::WLXBulletinUIBuilder(Neighbours neighbours) : n_(std::move(neighbours)) {
    if (n_.bulletinContentsFolder.empty()) n_.bulletinContentsFolder = kestros::root::path(kWLXBulletinContentsFolder);
}

void WLXBulletinUIBuilder::didCreate() {
    loadClientFactoryBundles();
    // The alert queue asks whether a section coalesces all its subtypes.
    std::weak_ptr<WLXBulletinUIBuilder> weak = weak_from_this();
    // The callback may outlive the builder, so it holds a weak pointer and answers false once the
    // builder is gone.
    WLXSetBulletinShouldCoalesceAllSectionSubtypes([weak](const PSTBulletin& b) {
        auto self = weak.lock();
        return self && self->bulletinShouldCoelesceAllSectionSubtypes(b);
    });
}

kestros::postrel::TidrelSectionIdentifierMapper& WLXBulletinUIBuilder::mapper() const {
    return n_.sectionIdentifierMapper ? *n_.sectionIdentifierMapper : kestros::postrel::TidrelSectionIdentifierMapper::shared();
}

kestros::postrel::TidrelClient& WLXBulletinUIBuilder::tidrel() const {
    return n_.tidrelClient ? *n_.tidrelClient : kestros::postrel::TidrelClient::shared();
}

void WLXBulletinUIBuilder::loadClientFactoryBundles() {
    std::error_code ec;
    // Returning here leaves the three tables absent, which the lookups test for. A folder without
    // usable plug-ins gives tables that are present but empty.
    if (!fs::is_directory(n_.bulletinContentsFolder, ec)) return;
    bundleBySectionID_.emplace();
    bundleByUniversalSectionID_.emplace();
    dynamicBundles_.emplace();
    for (auto& b : WLXSystemPluginBundles(n_.bulletinContentsFolder, ".bundle")) {
        // The instance serves only to check the type and to ask for supported sections. The tables
        // keep the bundle, and createClientFactoryForBulletin() asks it for a factory at each
        // build.
        auto instance = b->principalClass();
        if (!instance || !*instance) continue;
        auto factory = std::dynamic_pointer_cast<WUISBulletinClientFactory>(*instance);
        if (!factory) continue;
        auto extension = dynamic_cast<WUISBulletinClientFactoryExtension*>(factory.get());
        // A plug-in that returns a set of sections, even an empty one, is dynamic: the identifiers
        // in its information dictionary are ignored and it is asked again for each bulletin.
        if (extension && extension->sectionIDsSupported()) {
            dynamicBundles_->push_back(b);
            continue;
        }
        auto binding = WLXBulletinContentBindingForInfoDictionary(b->infoDictionary());
        // The last bundle in path order wins: if A.bundle and B.bundle both name one section,
        // B.bundle gets it.
        for (auto& id : binding.sectionIDs) (*bundleBySectionID_)[id] = b;
        if (binding.universalSectionID) (*bundleByUniversalSectionID_)[*binding.universalSectionID] = b;
    }
    WLXLOG(kCategory, 5, "bulletin bundles loaded by section ID: {}", describeBundles(*bundleBySectionID_));
    WLXLOG(kCategory, 5, "bulletin bundles loaded by universal section ID: {}", describeBundles(*bundleByUniversalSectionID_));
    std::string dynamic = "(";
    for (auto& b : *dynamicBundles_) dynamic += (dynamic.size() > 1 ? ", " : "") + b->bundlePath().filename().string();
    WLXLOG(kCategory, 5, "dynamic bundles loaded: {}", dynamic + ")");
}

// Tries the exact section ID first, then translates it to a universal ID, by the local mapping
// and, if that gives none or an empty one, by the mirrored mapping. Null means no bound plug-in;
// dynamic ones are not considered here, so they have no coalescing settings either.
BundlePtr WLXBulletinUIBuilder::bundleForBulletin(const PSTBulletin& bulletin) const {
    if (bundleBySectionID_)
        if (auto it = bundleBySectionID_->find(bulletin.sectionID); it != bundleBySectionID_->end()) return it->second;
    auto mapping = mapper().mappingWithLocalSectionID(bulletin.sectionID);
    std::optional<std::string> universal = mapping ? std::optional(mapping->universalSectionID) : std::nullopt;
    if (!universal || universal->empty()) {
        auto mirrored = mapper().mappingWithMirroredSectionID(bulletin.sectionID);
        universal = mirrored ? std::optional(mirrored->universalSectionID) : std::nullopt;
    }
    if (!universal || universal->empty() || !bundleByUniversalSectionID_) return nullptr;
    auto it = bundleByUniversalSectionID_->find(*universal);
    return it == bundleByUniversalSectionID_->end() ? nullptr : it->second;
}

bool WLXBulletinUIBuilder::bulletinShouldCoelesceAllSectionSubtypes(const PSTBulletin& bulletin) const {
    auto b = bundleForBulletin(bulletin);
    return b && b->infoDictionary().getBool(kWLXShouldCoelesceAllSectionSubtypesKey).value_or(false);
}

int64_t WLXBulletinUIBuilder::coalescingWindowForBulletin(const PSTBulletin& bulletin) const {
    auto b = bundleForBulletin(bulletin);
    return b ? coalescingWindowForString(b->infoDictionary().get(kWLXCoalescingWindowLengthKey)) : kWLXBulletinCoalescingWindowNone;
}

// Only the short-window string, in any letter case, selects the short window. An absent key, a
// value of another type or any other text means no window.
int64_t WLXBulletinUIBuilder::coalescingWindowForString(const kestros::plist::Value* value) {
    if (!value || !value->isString()) return kWLXBulletinCoalescingWindowNone;
    std::string a = value->stringValue(), b = kWLXCoalescingWindowLengthShort;
    // The sizes are compared first because this form of std::equal would read past the end of a
    // shorter second string. The unsigned char casts are needed because std::tolower is undefined
    // for negative values.
    bool same = a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
                    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
                });
    return same ? kWLXBulletinCoalescingWindowShort : kWLXBulletinCoalescingWindowNone;
}

// Covers only plug-ins bound by exact section ID; identifiers without one are skipped. The block
// captures the bundle and not the builder, so the plug-in's principalClass() and
// prepareForBulletins() run off the main queue without touching builder state.
void WLXBulletinUIBuilder::primeFactoriesForSectionIDs(const std::vector<std::string>& sectionIDs) {
    if (!bundleBySectionID_) return;
    for (auto& id : sectionIDs) {
        auto it = bundleBySectionID_->find(id);
        if (it == bundleBySectionID_->end()) continue;
        BundlePtr b = it->second;
        dispatch::Queue::global(dispatch::Priority::Low)->async([b] {
            auto instance = b->principalClass();
            if (!instance || !*instance) return;
            if (auto f = std::dynamic_pointer_cast<WUISBulletinClientFactory>(*instance)) f->prepareForBulletins();
        });
    }
}

// The item must not be null. Only a mirrored section switches off clearing and the action menu
// here; other sections keep the factory's own defaults.
WUISBulletinClientFactoryPtr WLXBulletinUIBuilder::createDefaultClientFactoryForBulletin(const WLXBulletinAlertItemPtr& item) const {
    auto f = std::make_shared<WLXBulletinDefaultFactory>(item);
    if (mapper().mappingWithMirroredSectionID(item->sectionID())) {
        f->setShouldClearBulletinsAfterDismissal(false);
        f->setShouldPresentActionMenu(false);
    }
    return f;
}

// Order of choice: the bound plug-in, the first dynamic plug-in that supports the section, the
// default factory. Null is returned for an item without a seed bulletin, which the caller treats
// as a failed build.
WUISBulletinClientFactoryPtr WLXBulletinUIBuilder::createClientFactoryForBulletin(const WLXBulletinAlertItemPtr& item) const {
    if (!item || !item->seedBulletin()) return nullptr;
    auto make = [&](const BundlePtr& b) -> WUISBulletinClientFactoryPtr {
        auto instance = b->principalClass();
        if (!instance || !*instance) return nullptr;
        return std::dynamic_pointer_cast<WUISBulletinClientFactory>(*instance);
    };
    if (auto b = bundleForBulletin(*item->seedBulletin())) {
        auto f = make(b);
        if (f) f->initWithBulletins(WLXBulletinAlertItemBulletins(*item), item->attachment());
        // May be null: a bound plug-in that yields no factory does not go on to the dynamic ones.
        // The null reaches buildWithFactory(), which reports failure and so leads to the fallback.
        return f;
    }
    if (dynamicBundles_)
        for (auto& b : *dynamicBundles_) {
            auto f = make(b);
            if (!f) continue;
            // The factory receives the bulletins before it is asked for its sections, so a dynamic
            // plug-in that is then passed over has been initialised as well.
            f->initWithBulletins(WLXBulletinAlertItemBulletins(*item), item->attachment());
            auto extension = dynamic_cast<WUISBulletinClientFactoryExtension*>(f.get());
            auto ids = extension ? extension->sectionIDsSupported() : std::nullopt;
            if (ids && ids->count(item->sectionID())) return f;
        }
    return createDefaultClientFactoryForBulletin(item);
}

void WLXBulletinUIBuilder::alertViewControllerForBulletinItem(const WLXBulletinAlertItemPtr& item, bool canWait,
                                                              Completion completion) {
    auto seed = item ? item->seedBulletin() : nullptr;
    tidrel().noteUIBuildAttempt(seed ? seed->sectionID : std::string());
    // Taken before the factory is created, so the reported time includes getting the plug-in's
    // instance.
    double start = kestros::time::wallSeconds();
    std::weak_ptr<WLXBulletinUIBuilder> weak = weak_from_this();
    buildWithFactory(item, canWait, createClientFactoryForBulletin(item),
                     [weak, item, seed, canWait, start, completion](WLXBulletinAlertViewControllerPtr vc, bool cancelled) {
        auto self = weak.lock();
        // A cancelled build without a controller is not reported. One that fails otherwise is
        // reported as completed with success false, even if the fallback then shows something: the
        // fallback pass has its own completion and sends no report.
        if (self && (vc || !cancelled)) {
            kestros::postrel::TidrelClient::UIBuildReport r;
            r.completed = true;
            r.success = vc != nullptr;
            r.sectionID = seed ? seed->sectionID : std::string();
            r.publisherMatchID = seed ? seed->publisherMatchID : std::nullopt;
            r.publishDate = seed ? WLXBulletinPublishDate(*seed) : std::nullopt;
            r.startTime = start;
            self->tidrel().noteUIBuildCompletion(std::move(r));
        }
        if (vc) {
            completion(vc);
            return;
        }
        std::string what = item ? item->description() : "(none)";
        if (cancelled) {
            WLXLOG(kCategory, 5, "Cancelled create custom bulletin UI for bulletin {}", what);
            completion(nullptr);
            return;
        }
        WLXLOG(kCategory, 3, "Unable to create custom bulletin UI in time for bulletin {}", what);
        if (!self || !item) {
            completion(nullptr);
            return;
        }
        // Built directly, not through createDefaultClientFactoryForBulletin(), so both options are
        // off for every section and not just mirrored ones.
        auto fallback = std::make_shared<WLXBulletinDefaultFactory>(item);
        fallback->setShouldClearBulletinsAfterDismissal(false);
        fallback->setShouldPresentActionMenu(false);
        // The result is passed on whatever it is, null included, so there is no second fallback
        // and no loop.
        self->buildWithFactory(item, canWait, fallback, [completion](WLXBulletinAlertViewControllerPtr vc, bool) {
            completion(std::move(vc));
        });
    });
}

// The completion's flag separates a cancelled build from a failed one; only the asynchronous path
// can pass true. The asynchronous path needs both the caller's consent and the factory's support.
void WLXBulletinUIBuilder::buildWithFactory(const WLXBulletinAlertItemPtr& item, bool canWait,
                                            WUISBulletinClientFactoryPtr factory, BuildCompletion completion) {
    if (!factory) {
        completion(nullptr, false);
        return;
    }
    if (canWait && factory->supportsCreatePrimaryPagePresentationAsychronously()) {
        auto build = std::make_shared<WLXBulletinAsyncBuildItem>(factory, item);
        // The build item holds this block, so a strong pointer to the item inside it would be a
        // cycle that keeps both alive.
        std::weak_ptr<WLXBulletinUIBuilder> weakSelf = weak_from_this();
        std::weak_ptr<WLXBulletinAsyncBuildItem> weakBuild = build;
        build->setCompletionBlock([weakSelf, weakBuild, factory, item, completion](WUISBulletinPrimaryPagePresentationPtr page,
                                                                                  bool cancelled) {
            auto self = weakSelf.lock();
            // This strong pointer also keeps the item alive after the erase below drops the list's
            // reference, while the item's own block is still running.
            auto build = weakBuild.lock();
            if (!self || !build) return;
            auto& active = self->activeAsyncBuildItems_;
            auto it = std::find(active.begin(), active.end(), build);
            // An item no longer in the list has already been answered, so a repeated call ends
            // here and the completion is not run twice.
            if (it == active.end()) return;
            active.erase(it);
            if (page)
                self->createAlertViewController(page, factory, item, false, completion);
            else
                completion(nullptr, cancelled);
        });
        // Must come before start(): if the block runs during start(), it has to find the item in
        // the list, or the result would be dropped.
        activeAsyncBuildItems_.push_back(build);
        build->start();
        return;
    }
    createAlertViewController(factory->primaryPagePresentation(), factory, item, true, completion);
}

// With createDefault set, as on the synchronous path, a missing page is replaced by a default one
// made from the same factory. The asynchronous path passes false, so a page without a view
// controller counts as a failure and leads to the fallback factory.
void WLXBulletinUIBuilder::createAlertViewController(WUISBulletinPrimaryPagePresentationPtr page,
                                                     const WUISBulletinClientFactoryPtr& factory,
                                                     const WLXBulletinAlertItemPtr& item, bool createDefault,
                                                     BuildCompletion completion) {
    if (!page || !page->viewController) {
        if (!createDefault) {
            completion(nullptr, false);
            return;
        }
        page = createDefaultPrimaryPage(item, factory);
    }
    // Captures the page by value after any replacement above. Creation is deferred because a quick
    // look page must have its header first, and that may wait for an icon.
    auto make = [item, factory, page] {
        return WLXBulletinAlertViewController::create(item, factory, page,
                                                      WLXBulletinAlertViewController::kAnimationStyleQuickLook);
    };
    if (auto quick = std::dynamic_pointer_cast<WUISBulletinQuickLongLookViewController>(page->viewController)) {
        setupHeaderInQuickLongLook(quick, item, [make, completion] { completion(make(), false); });
        return;
    }
    completion(make(), false);
}

WUISBulletinPrimaryPagePresentationPtr WLXBulletinUIBuilder::createDefaultPrimaryPage(const WLXBulletinAlertItemPtr& item,
                                                                                      const WUISBulletinClientFactoryPtr& factory) {
    // The factory's own client view controller is preferred; only without one is a plain
    // controller made from the item's title, message and image.
    std::shared_ptr<WUISBulletinClientViewController> vc = factory ? factory->clientViewController() : nullptr;
    if (!vc)
        vc = std::make_shared<WUISBulletinDefaultClientViewController>(item ? item->title() : std::string(),
                                                                      item ? item->message() : std::string(),
                                                                      item ? WLXBulletinAlertItemAttachmentImage(*item) : nullptr);
    return WUISBulletinPrimaryPagePresentation::createPresentationWithClientViewController(vc, {});
}

// Looks for the icon in the page's custom info, then asks the delegate; without either, the header
// is set with no icon added. The completion follows the header in each case and may be empty.
void WLXBulletinUIBuilder::setupHeaderInQuickLongLook(const std::shared_ptr<WUISBulletinQuickLongLookViewController>& page,
                                                      const WLXBulletinAlertItemPtr& bulletin, std::function<void()> completion) {
    auto header = [page, bulletin, completion](const WUISCustomInfo& info) {
        page->setHeaderInfo(std::make_shared<WLXBulletinHeaderInfo>(bulletin, info));
        if (completion) completion();
    };
    WUISCustomInfo info = page->customInfo();
    // The pointer form of any_cast gives null for a wrong type where the value form would throw,
    // so it is tested first; the second cast then rejects a null image.
    if (auto it = info.find(WUISBulletinQuickLookIconKey);
        it != info.end() && std::any_cast<kestros::ui::ImagePtr>(&it->second) && std::any_cast<kestros::ui::ImagePtr>(it->second)) {
        header(info);
        return;
    }
    // Without a style entry the shape is 0. An entry of 0 or of another type gives 1, and a
    // non-zero int64_t, such as 3, gives 2.
    int64_t shape = 0;
    if (auto it = info.find(WUISBulletinIconStyleKey); it != info.end()) {
        auto style = std::any_cast<int64_t>(&it->second);
        shape = style && *style != 0 ? 2 : 1;
    }
    auto d = delegate();
    if (!d || !bulletin) {
        header(info);
        return;
    }
    d->getIconForBulletin(bulletin->seedBulletin(), shape, 0, [page, info, header](kestros::ui::ImagePtr icon) {
        if (!icon) {
            header(info);
            return;
        }
        // The captured info is const inside the lambda, hence the copy. It goes to the page as
        // well as the header, so both hold the same icon.
        WUISCustomInfo copy = info;
        copy[WUISBulletinQuickLookIconKey] = icon;
        page->setCustomInfo(copy);
        header(copy);
    });
}

WLXBulletinAlertItemPtr WLXBulletinUIBuilder::buildingBulletinItemWithID(const std::string& bulletinID) const {
    for (auto& b : activeAsyncBuildItems_)
        if (b->bulletin() && b->bulletin()->containsBulletinIDs({bulletinID})) return b->bulletin();
    return nullptr;
}

// Compares with the seed bulletin only, not with others the item has gathered. The earliest
// started match is returned.
WLXBulletinAlertItemPtr WLXBulletinUIBuilder::buildingCoalescableBulletinItemWithBulletin(const PSTBulletin& bulletin) const {
    for (auto& b : activeAsyncBuildItems_)
        if (b->bulletin() && b->bulletin()->seedBulletin() &&
            WLXBulletinShouldCoalesceWithBulletin(*b->bulletin()->seedBulletin(), bulletin)) return b->bulletin();
    return nullptr;
}

// The longest time left among matching builds: 3.0 and 5.5 give 5.5. With no matching build the
// result is -1.
double WLXBulletinUIBuilder::timeRemainingForBulletin(const PSTBulletin& bulletin) const {
    double best = -1.0;
    for (auto& b : activeAsyncBuildItems_)
        if (b->bulletin() && b->bulletin()->containsBulletinIDs({bulletin.bulletinID})) best = std::max(best, b->timeRemaining());
    return best;
}

void WLXBulletinUIBuilder::invalidateBulletin(const PSTBulletin& bulletin) {
    // Works on a copy because the completion block erases from the real list; if stop() runs it at
    // once, a loop over that list would be left with invalid iterators.
    auto copy = activeAsyncBuildItems_;
    for (auto& b : copy)
        if (b->bulletin() && b->bulletin()->containsBulletinIDs({bulletin.bulletinID})) b->stop();
}

void WLXBulletinUIBuilder::invalidateBulletinsOfIDs(const std::set<std::string>& bulletinIDs) {
    auto copy = activeAsyncBuildItems_;
    for (auto& b : copy) {
        if (b->bulletin() && b->bulletin()->containsBulletinIDs(bulletinIDs)) b->stop();
    }
}

void WLXBulletinUIBuilderAlertBuilding::alertViewControllerForBulletinItem(
    const WLXBulletinAlertItemPtr& item, bool canWait, std::function<void(WLXBulletinPresenterPtr)> completion) {
    // The builder calls its completion without testing it, so this wrapper is what allows an empty
    // one.
    builder_->alertViewControllerForBulletinItem(item, canWait, [completion = std::move(completion)](
                                                                    WLXBulletinAlertViewControllerPtr controller) {
        if (completion) completion(std::move(controller));
    });
}

int64_t WLXBulletinUIBuilderAlertBuilding::coalescingWindowForBulletin(const PSTBulletinPtr& bulletin) {
    return bulletin ? builder_->coalescingWindowForBulletin(*bulletin) : kWLXBulletinCoalescingWindowNone;
}

// A null bulletin gives the same -1 as a bulletin that is not being built, so callers have one
// value to test.
double WLXBulletinUIBuilderAlertBuilding::timeRemainingForBulletin(const PSTBulletinPtr& bulletin) {
    return bulletin ? builder_->timeRemainingForBulletin(*bulletin) : -1.0;
}

void WLXBulletinUIBuilderAlertBuilding::invalidateBulletin(const PSTBulletinPtr& bulletin) {
    if (bulletin) builder_->invalidateBulletin(*bulletin);
}

void WLXBulletinUIBuilderAlertBuilding::invalidateBulletinsOfIDs(const std::set<std::string>& bulletinIDs) {
    builder_->invalidateBulletinsOfIDs(bulletinIDs);
}

WLXBulletinAlertItemPtr WLXBulletinUIBuilderAlertBuilding::buildingBulletinItemWithID(const std::string& bulletinID) {
    return builder_->buildingBulletinItemWithID(bulletinID);
}

WLXBulletinAlertItemPtr WLXBulletinUIBuilderAlertBuilding::buildingCoalescableBulletinItemWithBulletin(
    const PSTBulletinPtr& bulletin) {
    return bulletin ? builder_->buildingCoalescableBulletinItemWithBulletin(*bulletin) : nullptr;
}

}  // namespace whirlex

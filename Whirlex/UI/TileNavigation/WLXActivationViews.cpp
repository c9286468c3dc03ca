/*
 * Builds the view shown while an application activates, and keeps the book of activation
 * assertions. The manager finds the application, packs its state into context data and hands that
 * to a plug-in's provider or the default one. The default provider then calls back to the manager,
 * its delegate, for the image, status bar and badge. The image must be asked for first, because
 * that call decides whether an activity indicator is wanted. Assertions are kept by UUID with
 * their bundle identifier, and observers hear of each take and release.
 */
#include "Whirlex/UI/TileNavigation/WLXActivationViews.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <mutex>

#include "HandrosSystemShell/Workspace/HDRSHLApplicationsManager.h"
#include "HandrosSystemShell/Workspace/HDRSHLImageFunctions.h"
#include "Whirlex/Glances/WLXGlanceServices.h"
#include "kestros/bundle/Bundle.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/log/Log.h"
#include "kestros/prefs/SystemConfigPreferences.h"
#include "kestros/root/Root.h"
#include "kestros/ui/Label.h"
#include "kestros/ui/Screen.h"
#include "kestros/wlx/WLXLogging.h"

namespace whirlex {

using namespace kestros;
namespace fs = std::filesystem;

// The shell's logging category of activation-view plug-ins.
constexpr uint64_t kActivationViewsCategory = uint64_t(1) << 10;

// ---- views ----

ui::ViewPtr WLXMakeActivityIndicatorView(ui::Point center) {
    constexpr double kSize = 28, kDot = 4;
    auto v = ui::View::create(ui::Rect(center.x - kSize / 2, center.y - kSize / 2, kSize, kSize));
    for (int i = 0; i < 12; ++i) {
        double a = i * M_PI / 6;
        // The dots' centres lie on a circle of radius 14 - 2 = 12, so the outermost dots just
        // touch the view's edge.
        double r = kSize / 2 - kDot / 2;
        // Sine for x and minus cosine for y start at the top and go clockwise: dot 0 is centred at
        // (14, 2) and dot 3 at (26, 14). The animation relies on this order.
        auto dot = ui::View::create(ui::Rect(kSize / 2 + r * std::sin(a) - kDot / 2, kSize / 2 - r * std::cos(a) - kDot / 2,
                                             kDot, kDot));
        dot->setCornerRadius(kDot / 2);
        // Dividing by 13 rather than 12 keeps the last dot visible: dot 11 has alpha 1 - 11/13,
        // about 0.15.
        dot->setBackgroundColor(ui::Color::white(1, 1 - i / 13.0));
        v->addSubview(dot);
    }
    return v;
}

ui::ViewPtr WLXMakeLaunchStatusBarView(const WLXLaunchStatusBarItem& item, double width, double height) {
    auto bar = ui::View::create(ui::Rect(0, 0, width, height));
    bar->setBackgroundColor(item.backgroundColor);
    // The title starts 4 points in, or 18 when the back mark takes the left edge. A 100-point bar
    // with the mark leaves the title 100 - 18 - 4 = 78 points.
    double inset = 4;
    if (item.showNavigationUI) {
        auto back = ui::Label::create(ui::Rect(2, 0, 14, height), "<");
        back->setFont(ui::Font::boldSystem(15));
        back->setTextColor(item.backButtonDisabled ? item.titleColor.withAlpha(0.35) : item.titleColor);
        bar->addSubview(back);
        inset = 18;
    }
    auto title = ui::Label::create(ui::Rect(inset, 0, width - inset - 4, height), item.title);
    title->setFont(ui::Font::system(15, ui::FontWeight::Semibold));
    title->setTextColor(item.titleColor);
    title->setTextAlignment(item.showNavigationUI ? ui::TextAlignment::Left : ui::TextAlignment::Right);
    bar->addSubview(title);
    return bar;
}

void WUISActivateUIApplicationView::beginActivatingAnimations() {
    // A second begin leaves the running chain of timers alone, so the animation neither restarts
    // nor jumps ahead.
    if (animating_) return;
    animating_ = true;
    // The new generation number marks this run. The first step is taken at once and each step
    // schedules the next with the same number.
    step(++generation_);
}

void WUISActivateUIApplicationView::endActivatingAnimations() {
    animating_ = false;
    // Outdates the timer still pending. Without this, a begin shortly after an end would let the
    // old timer carry on beside the new chain.
    ++generation_;
}

void WUISActivateUIApplicationView::step(uint64_t generation) {
    if (!animating_ || generation != generation_) return;
    if (indicator_) {
        // Each subview of the indicator is treated as a dot, in clockwise order.
        auto& dots = indicator_->subviews();
        for (size_t i = 0; i < dots.size(); ++i) {
            // The size is added before step_ is subtracted so that the unsigned value cannot go
            // below zero. With 12 dots and step_ at 3, dot 3 gets 0 and full alpha, dot 4 gets 1,
            // and dot 2 gets (2 + 12 - 3) % 12 = 11, the faintest.
            size_t behind = (i + dots.size() - step_) % dots.size();
            dots[i]->setAlpha(1 - behind / 13.0);
        }
        // The remainder keeps step_ below the number of dots, which the subtraction above depends
        // on, and an empty indicator avoids a division by zero.
        step_ = dots.empty() ? 0 : (step_ + 1) % dots.size();
    }
    // The pending timer holds the view weakly, so it does not keep a removed view alive; the chain
    // simply ends once the view is gone.
    std::weak_ptr<View> weak = shared();
    dispatch::Queue::main()->after(std::chrono::duration_cast<time::Duration>(std::chrono::duration<double>(kStepSeconds)),
                                   [weak, generation] {
                                       if (auto self = std::static_pointer_cast<WUISActivateUIApplicationView>(weak.lock()))
                                           self->step(generation);
                                   });
}

// Subviews are added from back to front: image, status bar, badge, indicator. The data is taken by
// reference because the delegate writes its answer about the indicator into it.
ui::ViewPtr WUISDefaultActivateUIApplicationViewProvider::snapshotViewForApplication(WUISLaunchApplicationContextData& data) {
    auto bounds = ui::Screen::main().bounds();
    auto v = ui::makeView<WUISActivateUIApplicationView>(bounds);
    v->setBackgroundColor(ui::Color::black());
    // Without a delegate there is nobody to ask for content, and the plain black view is the
    // result.
    if (!delegate_) return v;
    if (auto image = delegate_->activateImageForContextData(*this, data)) {
        image->setFrame(bounds);
        v->addSubview(image);
    }
    if (!data.statusBarHidden) {
        auto item = delegate_->statusBarItemForAppContextData(*this, data);
        v->addSubview(WLXMakeLaunchStatusBarView(item, bounds.size.width, kStatusBarHeight));
    }
    if (auto status = delegate_->statusImageViewForBundleID(*this, data.bundleIdentifier)) v->addSubview(status);
    // Read only now, since activateImageForContextData sets the flag above.
    if (data.wantsActivityIndicator) {
        // Centred in the area below the status bar. With a height of 200 and a bar of 20, the
        // centre is at y = 110 instead of 100.
        auto indicator = WLXMakeActivityIndicatorView({bounds.size.width / 2, (bounds.size.height + kStatusBarHeight) / 2});
        v->addSubview(indicator);
        v->setActivityIndicator(indicator);
    }
    return v;
}

// ---- manager ----

namespace {
// The two keys are copied into every application's extended information, so they are registered
// as the class loads, before the applications manager reads the installed applications.
const bool gActivationInfoKeysRegistered = [] {
    HDRSHLApplicationsManagerAddInfoKeyForLoad(kWLXApplicationPrimaryColorKey, HDRSHLInfoValueClass::String);
    HDRSHLApplicationsManagerAddInfoKeyForLoad(kVORMApplicationLaunchStatusBarDataKey, HDRSHLInfoValueClass::Array);
    return true;
}();
}  // namespace

WLXUIActivateApplicationViewManager::WLXUIActivateApplicationViewManager() {
    HDRSHLApplicationsManagerAddInfoKeyForLoad(kWLXApplicationPrimaryColorKey, HDRSHLInfoValueClass::String);
    HDRSHLApplicationsManagerAddInfoKeyForLoad(kVORMApplicationLaunchStatusBarDataKey, HDRSHLInfoValueClass::Array);
    defaultProvider_ = std::make_shared<WUISDefaultActivateUIApplicationViewProvider>();
    // The provider gets a plain pointer to this manager, not a share in it, so the destructor has
    // to take it back.
    defaultProvider_->setDelegate(this);
    // Assertions taken inside the shell reach this manager without the service.
    inProcessProvider_ = std::make_shared<InProcessAssertionProvider>();
    wlx::WLXSActivatingUIAssertion::setAssertionProvider(inProcessProvider_);
    loadPlugins();
}

WLXUIActivateApplicationViewManager::~WLXUIActivateApplicationViewManager() {
    // Providers are shared objects and can outlive the manager, so their pointers to it are
    // cleared here.
    defaultProvider_->setDelegate(nullptr);
    for (auto& [id, p] : providers_) p->setDelegate(nullptr);
}

void WLXUIActivateApplicationViewManager::loadPlugins() {
    // Errors are collected here instead of thrown: a folder that cannot be opened means that no
    // plug-ins are loaded, and an error while reading ends the loop.
    std::error_code ec;
    std::vector<fs::path> bundles;
    for (auto it = fs::directory_iterator(root::path(kWLXActivationViewsFolder), ec); !ec && it != fs::directory_iterator();
         it.increment(ec))
        if (it->path().extension() == ".bundle") bundles.push_back(it->path());
    // A later bundle overrides an earlier one for the same application; the order is the names'.
    std::sort(bundles.begin(), bundles.end());
    for (auto& path : bundles) {
        auto b = bundle::Bundle::open(path);
        // A bundle that does not open, has no principal class or has one of another type is passed
        // over, and loading goes on with the next.
        if (!b) continue;
        auto object = (*b)->principalClass();
        if (!object) continue;
        auto provider = std::dynamic_pointer_cast<WUISActivateUIApplicationViewProvider>(*object);
        if (!provider) continue;
        auto name = (*b)->principalClassName();
        WLXLOG(kActivationViewsCategory, 1, "Adding plugin activate view provider {}", name);
        provider->setDelegate(this);
        pluginClasses_.push_back(name);
        // One provider object may serve several applications. Assignment replaces an earlier
        // entry, so b.bundle wins over a.bundle for an identifier that both support.
        for (auto& id : provider->bundleIdentifiersSupportedForActivation()) providers_[id] = provider;
    }
}

HDRSHLApplicationPtr WLXUIActivateApplicationViewManager::applicationForBundleID(const std::string& id) const {
    // Only an existing applications manager is asked. Without one the result is null, as for an
    // unknown identifier, and the callers use their fallbacks.
    auto* m = HDRSHLApplicationsManager::sharedInstanceIfExists();
    return m ? m->applicationWithBundleIdentifier(id) : nullptr;
}

std::shared_ptr<WUISActivateUIApplicationViewProvider> WLXUIActivateApplicationViewManager::providerForBundleID(
    const std::string& id) const {
    auto it = providers_.find(id);
    if (it != providers_.end()) return it->second;
    return defaultProvider_;
}

WUISLaunchApplicationContextData WLXUIActivateApplicationViewManager::contextDataForApp(const HDRSHLApplication& app) const {
    WUISLaunchApplicationContextData d;
    d.bundleIdentifier = app.bundleIdentifier();
    d.wristKitApplication = app.isVantleKitApplication();
    // The version and native are set only for these applications; others keep the defaults of the
    // structure. native starts at version 2.
    if (d.wristKitApplication) {
        d.kitVersion = app.vantleKitApplicationVersion();
        d.native = double(d.kitVersion) >= 2;
    }
    d.statusBarHidden = app.statusBarHidden();
    // The same boundary as in activateImageForContextData: states above 1 resume, 0 and 1 launch.
    d.resume = app.applicationState() > 1;
    return d;
}

ui::ViewPtr WLXUIActivateApplicationViewManager::activationViewForApp(const HDRSHLApplicationPtr& app) const {
    if (!app) return nullptr;
    auto provider = providerForBundleID(app->bundleIdentifier());
    // A local copy for this one request, since the provider may change it while it builds the
    // view.
    auto data = contextDataForApp(*app);
    return provider->snapshotViewForApplication(data);
}

ui::ViewPtr WLXUIActivateApplicationViewManager::activationViewForBundleID(const std::string& id) const {
    // An unknown identifier becomes a null application, and that in turn a null view.
    return activationViewForApp(applicationForBundleID(id));
}

// ---- status bar ----

std::optional<plist::Value> WLXUIActivateApplicationViewManager::findLaunchStatusBarDictionary(
    const plist::Value& info, const std::optional<std::string>& url) {
    return WLXFindLaunchStatusBarEntry(info, url);
}

WLXLaunchStatusBarItem WLXUIActivateApplicationViewManager::statusBarItemForLaunchingApplication(const HDRSHLApplication& app) const {
    // The conditional mixes a member with a temporary, so it yields a temporary either way;
    // binding it to the const reference keeps it alive until the return.
    const auto& info = app.appInfo() ? app.appInfo()->infoDictionary : plist::Value();
    // The request URL takes precedence, and the application's own URL is used only when there is
    // none. The URL chosen here selects the matching status bar entry.
    auto url = app.veloraRequestURL();
    if (!url) url = app.url();
    return WLXLaunchStatusBarItemFor(info, WLXFindLaunchStatusBarEntry(info, url), app.presentationName());
}

WLXLaunchStatusBarItem WLXUIActivateApplicationViewManager::statusBarItemForAppContextData(
    WUISActivateUIApplicationViewProvider&, const WUISLaunchApplicationContextData& data) {
    auto app = applicationForBundleID(data.bundleIdentifier);
    // With no application to ask, the bundle identifier serves as the title and the remaining
    // fields keep their defaults.
    if (!app) return WLXLaunchStatusBarItem{data.bundleIdentifier};
    if (data.wristKitApplication || !data.resume) return statusBarItemForLaunchingApplication(*app);
    // A resuming application shows the bar it had when it was snapshotted, when it kept one.
    if (auto extended = app->extendedSnapshotData(); extended && extended->isDictionary())
        if (auto* saved = extended->get("VORMApplicationStatusBarItem"); saved && saved->isDictionary()) {
            // Starts from the launch bar and replaces one field at a time, so a title or colour
            // that is missing, or a colour that does not parse, keeps its launch value.
            auto item = statusBarItemForLaunchingApplication(*app);
            if (auto t = saved->getString("VORMLaunchStatusBarTitle")) item.title = *t;
            if (auto s = saved->getString("VORMLaunchStatusBarTitleColor"))
                if (auto c = ui::Color::fromHex(*s)) item.titleColor = *c;
            if (auto s = saved->getString("VORMLaunchStatusBarBackgroundColor"))
                if (auto c = ui::Color::fromHex(*s)) item.backgroundColor = *c;
            return item;
        }
    return statusBarItemForLaunchingApplication(*app);
}

std::optional<plist::Value> WLXUIActivateApplicationViewManager::statusBarGlobalContextPropertiesForAppContextData(
    WUISActivateUIApplicationViewProvider&, const WUISLaunchApplicationContextData& data) {
    // Limited to resuming applications of the other kind, as with the saved status bar. Each later
    // check that fails also gives no value, so a malformed snapshot counts as having no
    // properties.
    if (!data.resume || data.wristKitApplication) return std::nullopt;
    auto app = applicationForBundleID(data.bundleIdentifier);
    if (!app) return std::nullopt;
    auto extended = app->extendedSnapshotData();
    if (!extended || !extended->isDictionary()) return std::nullopt;
    auto* p = extended->get("VORMStatusBarGlobalContextProperties");
    if (!p || !p->isDictionary()) return std::nullopt;
    return *p;
}

std::string WLXUIActivateApplicationViewManager::displayNameForBundle(WUISActivateUIApplicationViewProvider&,
                                                                      const std::string& id) {
    auto app = applicationForBundleID(id);
    // The identifier stands in for the name of an unknown application, so a caller gets something
    // to show.
    return app ? app->presentationName() : id;
}

std::optional<std::string> WLXUIActivateApplicationViewManager::activatingURLForBundle(WUISActivateUIApplicationViewProvider&,
                                                                                      const std::string& id) {
    auto app = applicationForBundleID(id);
    if (!app) return std::nullopt;
    if (auto velora = app->veloraRequestURL()) return velora;
    return app->url();
}

// ---- images ----

ui::ImagePtr WLXUIActivateApplicationViewManager::defaultPNGImageForApplication(const HDRSHLApplication& app) const {
    auto& screen = ui::Screen::main();
    auto size = screen.bounds().size;
    // Orientation and scale are passed by pointer and can be replaced by the lookup; these are
    // their starting values.
    int orientation = 1;
    double scale = screen.scale();
    auto path = app.defaultPNGPathForSceneID(app.mainSceneID(), size.width, size.height, screen.scale(), 1, &orientation, &scale);
    if (!path) return nullptr;
    // A scale of zero or less from the lookup is not usable for an image, so the screen's is taken
    // instead.
    auto image = ui::Image::fromFile(*path, scale > 0 ? scale : screen.scale());
    return image ? *image : nullptr;
}

ui::ViewPtr WLXUIActivateApplicationViewManager::activateImageForContextData(WUISActivateUIApplicationViewProvider&,
                                                                             WUISLaunchApplicationContextData& data) {
    // Cleared first, so the flag tells only about this call, whatever the caller left in it.
    data.wantsActivityIndicator = false;
    auto app = applicationForBundleID(data.bundleIdentifier);
    ui::ImagePtr image;
    // An application that is not resuming gets its default image or none; its snapshots are not
    // consulted.
    if (app && app->applicationState() <= 1) {
        image = defaultPNGImageForApplication(*app);
    } else if (app) {
        // With a URL scheme the default image comes before any snapshot. Otherwise, or when that
        // image is missing, the snapshot is tried and then the cached surface.
        if (app->urlScheme()) image = defaultPNGImageForApplication(*app);
        if (!image)
            if (auto s = app->snapshotImage()) image = ui::Image::fromSurface(*s, ui::Screen::main().scale());
        if (!image)
            if (auto& s = app->cachedSnapshotSurface()) image = ui::Image::fromSurface(*s, ui::Screen::main().scale());
    }
    // Reached for an unknown application as well as for one without a usable picture. The view
    // then stays black and shows the indicator.
    if (!image) {
        data.wantsActivityIndicator = true;
        return nullptr;
    }
    return ui::ImageView::create(image);
}

ui::ImagePtr WLXUIActivateApplicationViewManager::imageForBundleID(WUISActivateUIApplicationViewProvider& p,
                                                                   const std::string& id, const std::string& name,
                                                                   const std::optional<std::string>& url,
                                                                   int64_t orientation) {
    auto suffix = HDRSHLScaleSuffixForScale(ui::Screen::main().scale());
    auto tag = HDRSHLImageTagForOrientation(orientation);
    std::vector<std::string> candidates;
    // The scheme is the part before the first colon, "mail" for "mail:x". A URL with no colon, or
    // with nothing before it, has no scheme.
    std::optional<std::string> scheme;
    if (url)
        if (auto colon = url->find(':'); colon != std::string::npos && colon > 0) scheme = url->substr(0, colon);
    // The most specific name goes first. For "Default" and "mail:x" these are Default-mail:x and
    // Default-mail with the orientation tag, the same two without it, then plain Default; each
    // ends in the scale suffix. Orientation therefore counts only together with a URL.
    if (url) candidates.push_back(name + "-" + *url + tag + suffix);
    if (scheme) candidates.push_back(name + "-" + *scheme + tag + suffix);
    if (url) candidates.push_back(name + "-" + *url + suffix);
    if (scheme) candidates.push_back(name + "-" + *scheme + suffix);
    candidates.push_back(name + suffix);
    for (auto& c : candidates)
        if (auto image = imageForBundleID(p, id, c)) return image;
    return nullptr;
}

ui::ImagePtr WLXUIActivateApplicationViewManager::imageForBundleID(WUISActivateUIApplicationViewProvider&,
                                                                   const std::string& id, const std::string& name) {
    // Names are built from launch URLs: one that would leave the application's folder names nothing.
    if (name.empty() || name.find('/') != std::string::npos || name.find("..") != std::string::npos ||
        name.find('\0') != std::string::npos)
        return nullptr;
    auto app = applicationForBundleID(id);
    if (!app || app->path().empty()) return nullptr;
    auto file = fs::path(app->path()) / (name + ".png");
    std::error_code ec;
    // symlink_status looks at the last path component itself, so a symbolic link is turned down
    // here, as is a missing file or a folder.
    if (!fs::is_regular_file(fs::symlink_status(file, ec))) return nullptr;
    // The scale is read from the name: "Default@2x" gives 2, and a name without either mark gives
    // 1.
    double scale = name.find("@2x") != std::string::npos ? 2 : name.find("@3x") != std::string::npos ? 3 : 1;
    auto image = ui::Image::fromPNGFile(file, scale);
    return image ? *image : nullptr;
}

// ---- status image ----

namespace {
bool airplaneModeOn() {
    auto prefs = prefs::SCPreferences::create("Whirlex", "com.quillon.radios.plist");
    if (!prefs) return false;
    auto v = prefs->getValue("AirplaneMode");
    // Preferences that cannot be opened, a missing value and one that is not a boolean all count
    // as off.
    return v && v->isBool() && v->boolValue();
}
ui::ViewPtr statusBadge(const std::string& text, int tag) {
    auto bounds = ui::Screen::main().bounds();
    // The label starts 40 points above the bottom edge and is 24 high, which leaves 16 points
    // below it.
    auto label = ui::Label::create(ui::Rect(0, bounds.size.height - 40, bounds.size.width, 24), text);
    label->setTextColor(ui::Color::white(0.8));
    label->setTextAlignment(ui::TextAlignment::Center);
    label->setTag(tag);
    return label;
}
}  // namespace

ui::ViewPtr WLXUIActivateApplicationViewManager::statusImageViewForBundleID(WUISActivateUIApplicationViewProvider&,
                                                                           const std::string& id) {
    auto app = applicationForBundleID(id);
    // Only applications of kit version 1 get a badge; for the rest neither the preferences nor the
    // connection is looked at.
    if (!app || !app->isVantleKitApplication() || app->vantleKitApplicationVersion() != 1) return nullptr;
    // At most one badge is shown, and airplane mode goes before a lost connection.
    if (airplaneModeOn()) return statusBadge("Airplane Mode", kStatusAirplaneTag);
    if (WLXConnectionStatusManager::sharedInstance()->status() == 1) return statusBadge("Disconnected", kStatusDisconnectedTag);
    return nullptr;
}

// ---- assertions ----

template <class F>
void WLXUIActivateApplicationViewManager::notify(F&& f) {
    // An observer may add or remove observers from inside the call, which would invalidate a loop
    // over the member itself. The lock below also keeps each observer alive during its call.
    auto copy = observers_;
    for (auto& w : copy)
        if (auto o = w.lock()) f(*o);
    // Done after the round, so observers that went away before or during it are dropped.
    std::erase_if(observers_, [](auto& w) { return w.expired(); });
}

void WLXUIActivateApplicationViewManager::addAssertionsObserver(std::weak_ptr<WLXUIActivatingUIAssertionObserver> o) {
    auto strong = o.lock();
    if (!strong) return;
    std::erase_if(observers_, [](auto& w) { return w.expired(); });
    // An observer already in the list is neither added again nor told again about the assertions
    // held.
    for (auto& w : observers_)
        if (w.lock() == strong) return;
    observers_.push_back(o);
    // Copied: an observer may take or release from inside the call.
    auto held = bundleForUUID_;
    // One call for each assertion, not for each bundle: two UUIDs for the same application give
    // two calls, which matches the releases that will follow.
    for (auto& [uuid, id] : held) strong->activateUIAssertionTakenForBundleID(id);
}

void WLXUIActivateApplicationViewManager::removeAssertionsObserver(const std::shared_ptr<WLXUIActivatingUIAssertionObserver>& o) {
    auto it = std::find_if(observers_.begin(), observers_.end(), [&](auto& w) { return w.lock() == o; });
    if (it != observers_.end()) observers_.erase(it);
    std::erase_if(observers_, [](auto& w) { return w.expired(); });
}

bool WLXUIActivateApplicationViewManager::takeActivatingUIAssertion(const std::string& id, const std::string& uuid) {
    // A UUID stands for exactly one assertion. Taking it again is refused and leaves the first
    // entry and its bundle unchanged.
    if (id.empty() || uuid.empty() || bundleForUUID_.count(uuid)) return false;
    // Recorded before the observers are told, so a count they ask for from inside the call
    // includes this assertion.
    bundleForUUID_[uuid] = id;
    notify([&](WLXUIActivatingUIAssertionObserver& o) { o.activateUIAssertionTakenForBundleID(id); });
    return true;
}

void WLXUIActivateApplicationViewManager::releaseActivatingUIAssertionForUUID(const std::string& uuid) {
    auto it = bundleForUUID_.find(uuid);
    // An unknown UUID, or one already released, is ignored and nobody is told.
    if (it == bundleForUUID_.end()) return;
    // Copied because the string belongs to the entry erased on the next line and is still needed
    // for the calls.
    auto id = it->second;
    bundleForUUID_.erase(it);
    // Counted after the erase and before any observer runs, so all of them get the same answer
    // even if one takes a new assertion. With two UUIDs for a bundle, the first release gives
    // false and the second true.
    bool last = assertionCountForBundleID(id) == 0;
    notify([&](WLXUIActivatingUIAssertionObserver& o) {
        o.activateUIAssertionReleasedForBundleID(id);
        if (last) o.allActivateUIAssertionsReleasedForBundleID(id);
    });
}

size_t WLXUIActivateApplicationViewManager::assertionCountForBundleID(const std::string& id) const {
    // Counts by going through the assertions of all bundles, as the map is keyed by UUID.
    return size_t(std::count_if(bundleForUUID_.begin(), bundleForUUID_.end(), [&](auto& e) { return e.second == id; }));
}

bool WLXUIActivateApplicationViewManager::InProcessAssertionProvider::takeActivatingUIAssertion(const std::string& id,
                                                                                                const std::string& uuid) {
    return WLXUIActivateApplicationViewManager::sharedInstance()->takeActivatingUIAssertion(id, uuid);
}

void WLXUIActivateApplicationViewManager::InProcessAssertionProvider::releaseActivatingUIAssertionForUUID(
    const std::string& uuid) {
    // A release checks that the manager exists before asking for it: without a manager no
    // assertion is held, so there is nothing to release. Taking one has no such check.
    if (WLXUIActivateApplicationViewManager::exists())
        WLXUIActivateApplicationViewManager::sharedInstance()->releaseActivatingUIAssertionForUUID(uuid);
}

namespace {
// Forwards to the shared manager just as the in-process provider does, but under the service's
// interface. It holds no state, so the UUIDs of both routes meet in the manager's single map.
class Provider : public WLXSActivatingUIAssertionProvider {
public:
    bool takeActivatingUIAssertion(const std::string& id, const std::string& uuid) override {
        return WLXUIActivateApplicationViewManager::sharedInstance()->takeActivatingUIAssertion(id, uuid);
    }
    void releaseActivatingUIAssertionForUUID(const std::string& uuid) override {
        if (WLXUIActivateApplicationViewManager::exists())
            WLXUIActivateApplicationViewManager::sharedInstance()->releaseActivatingUIAssertionForUUID(uuid);
    }
};
}  // namespace

std::shared_ptr<WLXSActivatingUIAssertionProvider> WLXUIActivateApplicationViewManager::provider() {
    // Made on first request and then kept, so later callers get the same object.
    if (!provider_) provider_ = std::make_shared<Provider>();
    return provider_;
}

}  // namespace whirlex

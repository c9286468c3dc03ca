#include "Whirlex/UI/Hexton/Controllers/WLXLauncherViewSettingsObserver.h"

#include <algorithm>
#include <cstdlib>
#include <fmt/format.h>
#include <random>

#include <unistd.h>

#include "HandrosSystemShell/Power/HDRSHLBacklight.h"
#include "HandrosSystemShell/Workspace/HDRSHLWorkspace.h"
#include "Whirlex/UI/Hexton/Models/WLXLauncherLogging.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/dispatch/Semaphore.h"
#include "kestros/log/Log.h"
#include "kestros/notify/Broker.h"
#include "kestros/notify/SystemCenter.h"
#include "kestros/prefs/UserDefaults.h"

namespace whirlex {

namespace prefs = kestros::prefs;
namespace dispatch = kestros::dispatch;

std::atomic<uint32_t> WLXLauncherViewSettingsObserver::randomSeed_{WLXLauncherViewSettingsObserver::kInitialRandomSeed};
std::atomic<int32_t> WLXLauncherViewSettingsObserver::additionCounter_{0};
std::atomic<bool> WLXLauncherViewSettingsObserver::addingTestIcons_{false};

namespace {

constexpr const char* kUniverseFalloffPercentageKey = "UniverseFalloffPercentage";
constexpr const char* kUniverseMaxScaleKey = "UniverseMaxScale";
constexpr const char* kUniverseDiameterScaleKey = "UniverseDiameterScale";
constexpr const char* kForcedApplicationCountKey = "ForcedApplicationCount";
constexpr const char* kForcedApplicationGrowthFactorKey = "ForcedApplicationGrowthFactor";
constexpr const char* kForcedApplicationFixedRandomSeedKey = "ForcedApplicationFixedRandomSeed";
constexpr const char* kUSR1Notification = "WLXUSR1SignalNotification";
constexpr int32_t kDefaultGrowthFactor = 75;

int32_t uniformRandom(int32_t bound) {
    if (bound <= 0) return 0;
    thread_local std::mt19937 engine{std::random_device{}()};
    return std::uniform_int_distribution<int32_t>(0, bound - 1)(engine);
}

std::string applicationBundleIdentifier(const WLXUIWhirlexApplication& app) {
    if (app.appInfo()) return app.appInfo()->bundleIdentifier;
    return app.bundleIdentifier();
}

// Any process may post the system-wide names: only the shell itself, or a program entitled to
// tune the launcher, is heeded. The poster is the broker's word (the kernel's credentials of the
// posting connection, with the start time the broker read for it), never the poster's.
bool acceptsTestNotification() {
    const int32_t poster = kestros::notify::currentPostPoster();
    if (poster <= 0) return false;
    if (poster == int32_t(::getpid())) return true;
    const kestros::plist::Value entitlements =
        HDRSHLWorkspace::entitlementsForPID(poster, kestros::notify::currentPostPosterStartTime());
    const kestros::plist::Value* v = entitlements.get(kWLXLauncherSettingsEntitlement);
    return v && v->isBool() && v->boolValue();
}

}  // namespace

// One placement run: its private graph and what the main queue hands back.
struct WLXLauncherViewSettingsObserver::Placement {
    std::weak_ptr<WLXLauncherViewSettingsObserver> observer;
    std::vector<std::string> sources;
    std::shared_ptr<WLXHexAppGraph> graph;
    int32_t target = 0;
    int32_t start = 0;
    int32_t growth = kDefaultGrowthFactor;
    bool fixedSeed = false;
    WLXHexAppNodes batch;
    size_t batchCount = 0;
};

std::shared_ptr<WLXLauncherViewSettingsObserver> WLXLauncherViewSettingsObserver::create() {
    auto o = std::shared_ptr<WLXLauncherViewSettingsObserver>(new WLXLauncherViewSettingsObserver());
    auto& defaults = prefs::UserDefaults::standard();
    defaults.synchronize();
    o->readUniverseSettingsWithDefaults(defaults);
    o->readForcedApplicationSettingsWithDefaults(defaults);
    o->forcedApplicationMustReload_ = true;
    o->startObserving();
    return o;
}

void WLXLauncherViewSettingsObserver::startObserving() {
    std::weak_ptr<WLXLauncherViewSettingsObserver> weak = weak_from_this();
    auto onMain = [weak](void (WLXLauncherViewSettingsObserver::*action)()) {
        return [weak, action](const std::string&) {
            if (!acceptsTestNotification()) {
                KESTROS_LOG(kestros::log::kNotice, "launcher settings: ignoring a notification from pid {}",
                            kestros::notify::currentPostPoster());
                return;
            }
            dispatch::Queue::main()->async([weak, action] {
                if (auto self = weak.lock()) ((*self).*action)();
            });
        };
    };
    auto& center = kestros::notify::SystemCenter::shared();
    center.addObserver(this, kWLXLauncherSettingsChangedNotification,
                       onMain(&WLXLauncherViewSettingsObserver::settingsChanged));
    center.addObserver(this, kWLXLauncherAddApplicationNotification,
                       onMain(&WLXLauncherViewSettingsObserver::addApplication));
    usr1_ = kestros::notify::NotificationCenter::defaultCenter().addObserver(
        kUSR1Notification, nullptr, [weak](const kestros::notify::Notification&) {
            if (auto self = weak.lock()) self->handleUSR1SignalNotification();
        });
}

WLXLauncherViewSettingsObserver::~WLXLauncherViewSettingsObserver() {
    kestros::notify::SystemCenter::shared().removeEveryObserver(this);
    kestros::notify::NotificationCenter::defaultCenter().removeObserver(usr1_);
}

int32_t WLXLauncherViewSettingsObserver::integerValueForKey(prefs::UserDefaults& defaults, const std::string& key,
                                                            int32_t defaultValue) {
    auto v = defaults.objectForKey(key);
    if (!v) return defaultValue;
    if (v->isString()) return int32_t(std::strtol(v->stringValue().c_str(), nullptr, 10));
    return int32_t(v->asInt64());
}

bool WLXLauncherViewSettingsObserver::readUniverseSettingsWithDefaults(prefs::UserDefaults& defaults) {
    const int32_t falloff = integerValueForKey(defaults, kUniverseFalloffPercentageKey, -1);
    const int32_t maxScale = integerValueForKey(defaults, kUniverseMaxScaleKey, -1);
    const int32_t diameter = integerValueForKey(defaults, kUniverseDiameterScaleKey, -1);
    const int32_t doubledDiameter = int32_t(2.0 * double(diameter));
    // The diameter is kept doubled: compare it doubled, so that an unchanged key is no change.
    if (falloff == universeFalloffPercentage_ && maxScale == universeMaxScale_ &&
        doubledDiameter == universeDiameterScale_)
        return false;
    universeFalloffPercentage_ = falloff;
    universeMaxScale_ = maxScale;
    universeDiameterScale_ = doubledDiameter;
    return true;
}

bool WLXLauncherViewSettingsObserver::readForcedApplicationSettingsWithDefaults(prefs::UserDefaults& defaults) {
    const int32_t count = integerValueForKey(defaults, kForcedApplicationCountKey, -1);
    const int32_t growth = integerValueForKey(defaults, kForcedApplicationGrowthFactorKey, -1);
    const bool seed = defaults.boolForKey(kForcedApplicationFixedRandomSeedKey);
    if (count == forcedApplicationCount_ && growth == forcedApplicationGrowthFactor_ &&
        seed == forcedApplicationFixedRandomSeed_)
        return false;
    // Raising the count alone keeps the icons already added.
    if (count <= forcedApplicationCount_ || growth != forcedApplicationGrowthFactor_ ||
        seed != forcedApplicationFixedRandomSeed_)
        forcedApplicationMustReload_ = true;
    forcedApplicationCount_ = count;
    forcedApplicationGrowthFactor_ = growth;
    forcedApplicationFixedRandomSeed_ = seed;
    return true;
}

void WLXLauncherViewSettingsObserver::applySettings() {
    if (forcedApplicationCount_ != -1) applyForcedApplicationSettings();
    applyUniverseSettings();
}

void WLXLauncherViewSettingsObserver::settingsChanged() {
    auto& defaults = prefs::UserDefaults::standard();
    defaults.synchronize();
    const bool universe = readUniverseSettingsWithDefaults(defaults);
    if (universe) applyUniverseSettings();
    const bool forced = readForcedApplicationSettingsWithDefaults(defaults);
    if (forced) applyForcedApplicationSettings();
    // Show the result.
    if (universe || forced)
        HDRSHLBacklight::sharedInstance()->takeScreenOnAssertionReason(kScreenOnAssertionReason, true,
                                                                       kScreenOnSeconds, nullptr);
}

void WLXLauncherViewSettingsObserver::applyUniverseSettings() {
    if (overviewHexLayout_) {
        overviewHexLayout_->setMaxScale(universeMaxScale_ < 1 ? 0.38f : float(universeMaxScale_) / 100.0f);
        overviewHexLayout_->setFalloffPercentage(universeFalloffPercentage_ < 0 ? 0.5f
                                                                                : float(universeFalloffPercentage_) / 100.0f);
        overviewHexLayout_->setDiameterScale(universeDiameterScale_ < 1 ? 1.0f : float(universeDiameterScale_) / 100.0f);
    }
    if (auto launcher = launcher_.lock()) launcher->updateLayoutAnimated(true);
}

void WLXLauncherViewSettingsObserver::applyForcedApplicationSettings() {
    auto launcher = launcher_.lock();
    if (!launcher || !iconGraph_) return;
    const int32_t a = int32_t(launcher->applications().size());
    const int32_t growth = forcedApplicationGrowthFactor_ <= -1 ? kDefaultGrowthFactor : forcedApplicationGrowthFactor_;
    const int32_t target = std::max(forcedApplicationCount_, 0);
    int32_t n = int32_t(iconGraph_->count());
    const bool reload = forcedApplicationMustReload_ || (forcedApplicationFixedRandomSeed_ && n != target) ||
                        (!forcedApplicationFixedRandomSeed_ && n > target && n != a + 1);
    if (reload) {
        KESTROS_LOG(kestros::log::kNotice, "ForcedApplicationCount({}) triggering reload application graph", target);
        if (auto stored = launcher->loadApplicationGraph()) iconGraph_->changeToMatch(*stored);
        n = int32_t(iconGraph_->count());
        launcher->updateLayoutWithNormalizedRadius();
        forcedApplicationMustReload_ = false;
    }
    if (n >= target || addingTestIcons_.load()) return;

    auto p = std::make_shared<Placement>();
    for (const auto& node : iconGraph_->allNodes())
        if (node->bundleIdentifier() != kWLXClockBundleIdentifier) p->sources.push_back(node->bundleIdentifier());
    // Test icons are copies of real apps: with none in the field there is nothing to copy.
    if (p->sources.empty()) {
        KESTROS_LOG(kestros::log::kNotice, "ForcedApplicationCount({}): no application to copy, no test icons", target);
        return;
    }
    addingTestIcons_ = true;
    launcher->setHasFakeApps(true);
    p->observer = weak_from_this();
    p->graph = std::make_shared<WLXHexAppGraph>();
    p->graph->changeToMatch(*iconGraph_);
    p->target = target;
    p->start = n;
    p->growth = growth;
    p->fixedSeed = forcedApplicationFixedRandomSeed_;
    dispatch::Queue::global(dispatch::Priority::Low)->async([p] { runPlacement(p); });
}

void WLXLauncherViewSettingsObserver::runPlacement(const std::shared_ptr<Placement>& p) {
    auto& graph = *p->graph;
    graph.calculateNeighborCounts();
    WLXHexAppNodes anchors = graph.allNodes();
    if (p->fixedSeed) randomSeed_ = kInitialRandomSeed;
    auto random = [&](int32_t bound) { return randomWithBounds(p->fixedSeed, bound); };
    WLXHexAppNodePtr previous;
    for (int32_t i = p->start; i < p->target; ++i) {
        const std::string& base = p->sources[size_t(random(int32_t(p->sources.size()))) % p->sources.size()];
        const std::string name = fmt::format("{}.WLXFAKE.{}", base, i);

        // Anchors tried for this icon without a hex to grow into; they stay anchors for later icons.
        std::vector<WLXHexAppNodePtr> tried;
        std::optional<WLX::Hex> place;
        while (!place) {
            WLXHexAppNodePtr anchor;
            if (previous && random(100) <= p->growth) {
                anchor = previous;
                previous.reset();
            } else {
                if (anchors.empty()) break;
                anchor = anchors[size_t(random(int32_t(anchors.size()))) % anchors.size()];
            }
            if (graph.directNeighborCountOfHex(anchor->hex()) >= 6) {
                anchors.erase(std::remove(anchors.begin(), anchors.end(), anchor), anchors.end());
                continue;
            }
            int d = random(6);
            for (int tries = 0; tries < 6; ++tries, d = (d + 1) % 6) {
                const WLX::Hex h = anchor->hex().neighbor(d, 1);
                if (!graph.containsNodeAtHex(h) && graph.directNeighborCountOfHex(h) >= 2) {
                    place = h;
                    break;
                }
            }
            if (place) break;
            // No neighbour qualifies (an anchor standing alone): draw another among the rest.
            anchors.erase(std::remove(anchors.begin(), anchors.end(), anchor), anchors.end());
            tried.push_back(anchor);
        }
        for (auto& t : tried) anchors.push_back(t);

        WLXHexAppNodePtr node;
        if (place) {
            node = std::make_shared<WLXHexAppNode>(name, *place);
            if (!graph.addNode(node)) {
                node = graph.addNodeWithBundleIdentifier(name);
                KESTROS_LOG(kestros::log::kNotice, "unable to place {} at {}, put at first available instead",
                            node ? node->description() : name, place->description());
            }
        } else {
            node = graph.addNodeWithBundleIdentifier(name);
        }
        if (!node) continue;
        previous = node;
        p->batch.push_back(node);
        anchors.push_back(node);
        if (++p->batchCount == kFakeIconBatchSize) flushBatch(p);
    }
    flushBatch(p);
    addingTestIcons_ = false;
}

void WLXLauncherViewSettingsObserver::flushBatch(const std::shared_ptr<Placement>& p) {
    if (p->batchCount == 0) return;
    p->batchCount = 0;
    WLXHexAppNodes copy;
    for (const auto& n : p->batch) copy.push_back(n->copy());
    p->batch.clear();
    auto applied = std::make_shared<dispatch::Semaphore>(0);
    const int32_t target = p->target;
    std::weak_ptr<WLXLauncherViewSettingsObserver> weak = p->observer;
    dispatch::Queue::main()->async([weak, copy, applied, target] {
        if (auto self = weak.lock()) self->applyBatch(copy, target);
        applied->signal();
    });
    applied->wait();
}

void WLXLauncherViewSettingsObserver::applyBatch(const WLXHexAppNodes& batch, int32_t target) {
    if (!iconGraph_) return;
    auto& graph = *iconGraph_;
    WLXLOG(kWLXLauncherArrangementLogCategory, 2, "will add {} more ({}/{}) fake apps", batch.size(), graph.count(),
           target);
    auto saved = graph.delegate();
    graph.setDelegate({});
    graph.calculateNeighborCounts();
    WLXHexAppNodes added;
    for (const auto& node : batch) {
        if (graph.containsNodeAtHex(node->hex())) {
            auto moved = graph.addNodeWithBundleIdentifier(node->bundleIdentifier());
            KESTROS_LOG(kestros::log::kNotice, "unable to place {}, put at {} (first available) instead",
                        node->description(), moved ? moved->hex().description() : std::string("nowhere"));
            if (moved) added.push_back(moved);
        } else {
            auto c = node->copy();
            if (graph.addNode(c)) added.push_back(c);
        }
    }
    if (auto d = saved.lock()) d->hexAppGraph(graph, &added, nullptr, nullptr);
    graph.setDelegate(saved);
    if (auto launcher = launcher_.lock()) launcher->updateLayoutWithNormalizedRadius();
}

void WLXLauncherViewSettingsObserver::addApplication() {
    auto launcher = launcher_.lock();
    if (!launcher || !iconGraph_) return;
    auto apps = launcher->applications();
    if (apps.empty()) return;
    const auto& app = apps[size_t(uniformRandom(int32_t(apps.size())))];
    launcher->setHasFakeApps(true);
    const int32_t counter = ++additionCounter_;
    iconGraph_->addNodeWithBundleIdentifier(fmt::format("{}.WLXFAKE.add{}", applicationBundleIdentifier(*app), counter));
    launcher->updateLayoutWithNormalizedRadius();
}

void WLXLauncherViewSettingsObserver::resetRandom() {
    if (forcedApplicationFixedRandomSeed_) randomSeed_ = kInitialRandomSeed;
}

int32_t WLXLauncherViewSettingsObserver::randomWithBounds(int32_t bound) {
    return randomWithBounds(forcedApplicationFixedRandomSeed_, bound);
}

int32_t WLXLauncherViewSettingsObserver::randomWithBounds(bool fixedSeed, int32_t bound) {
    if (!fixedSeed) return uniformRandom(bound);
    const uint32_t seed = randomSeed_.load() * 1103515245u + 12345u;
    randomSeed_ = seed;
    return bound == 0 ? int32_t(seed) : int32_t(seed % uint32_t(bound));
}

void WLXLauncherViewSettingsObserver::resetProcessStateForTests() {
    randomSeed_ = kInitialRandomSeed;
    additionCounter_ = 0;
}

}  // namespace whirlex

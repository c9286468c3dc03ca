#include "Whirlex/Glances/WLXClockManager.h"

#include <algorithm>

#include "Whirlex/Glances/PKCClockViewController.h"
#include "kestros/wlx/WLXLogging.h"

namespace whirlex {

namespace {
constexpr uint64_t kClockAssertionCategory = uint64_t(1) << 25;
constexpr uint64_t kGeneralCategory = uint64_t(1) << 2;
}  // namespace

const char* WLXClockAssertionTypeDescription(uint32_t type) {
    switch (type) {
        case kWLXClockAssertionNone: return "None";
        case kWLXClockAssertionResume: return "Resume";
        case kWLXClockAssertionPreventResume: return "Prevent Resume";
        case kWLXClockAssertionPaused: return "Paused";
        default: return "";
    }
}

// ---- WLXClockAssertion ----

std::shared_ptr<WLXClockAssertion> WLXClockAssertion::create(std::optional<std::string> name) {
    return std::shared_ptr<WLXClockAssertion>(new WLXClockAssertion(std::move(name)));
}

std::shared_ptr<WLXClockAssertion> WLXClockAssertion::create(std::string name, uint32_t type, std::string pauseReason,
                                                             const std::shared_ptr<WLXClockAssertion>& parent, bool enabled) {
    auto a = create(std::move(name));
    a->type_ = type;
    if (!pauseReason.empty()) a->reason_ = std::move(pauseReason);
    a->enabled_ = enabled;
    if (parent) parent->addChildAssertion(a);
    return a;
}

void WLXClockAssertion::addChildAssertion(const std::shared_ptr<WLXClockAssertion>& child) {
    if (!child || child->parent_.lock().get() == this) return;
    child->removeFromParentAssertion();
    child->parent_ = weak_from_this();
    children_.push_back(child);
    hierarchyUpdated();
}

void WLXClockAssertion::removeFromParentAssertion() {
    if (auto parent = parent_.lock()) parent->removeChildAssertion(shared_from_this());
}

void WLXClockAssertion::removeChildAssertion(const std::shared_ptr<WLXClockAssertion>& child) {
    child->parent_.reset();
    children_.erase(std::remove(children_.begin(), children_.end(), child), children_.end());
    hierarchyUpdated();
}

void WLXClockAssertion::setEnabled(bool enabled) {
    if (enabled == enabled_) return;
    enabled_ = enabled;
    hierarchyUpdated();
}

void WLXClockAssertion::setAssertionType(uint32_t type) {
    if (type == type_) return;
    type_ = type;
    hierarchyUpdated();
}

void WLXClockAssertion::hierarchyUpdated() {
    // Keeps this node alive while the delegate re-weighs the tree.
    auto self = shared_from_this();
    if (auto d = delegate_.lock()) d->clockActiveAssertionHierarchyDidUpdate(*this);
    if (auto parent = parent_.lock()) parent->hierarchyUpdated();
}

void WLXClockAssertion::enumerateEnabledAssertionsWithBlock(const EnumerationBlock& block) {
    bool stop = false;
    enumerateEnabledHierarchy(*this, stop, block);
}

void WLXClockAssertion::enumerateEnabledHierarchy(WLXClockAssertion& node, bool& stop, const EnumerationBlock& block) {
    if (stop || !node.enabled_) return;
    block(node, stop);
    // The list must not change during the walk; a copy keeps a faulty block from corrupting it.
    auto children = node.children_;
    for (auto& c : children) enumerateEnabledHierarchy(*c, stop, block);
}

std::string WLXClockAssertion::description() const {
    std::string s = "<WLXClockAssertion";
    if (name_) s += "; name = " + *name_;
    if (reason_) s += "; DLVPauseReason = " + *reason_;
    s += std::string("; enabled = ") + (enabled_ ? "YES" : "NO");
    s += std::string("; assertionType = ") + WLXClockAssertionTypeDescription(type_);
    if (!children_.empty()) s += "; childAssertionCount = " + std::to_string(children_.size());
    return s + ">";
}

std::string WLXClockAssertion::descriptionWithIndent(int indent) const {
    const std::string pad(size_t(indent + 1) * 2, ' ');
    std::string s;
    if (name_) s += pad + "name = " + *name_ + "\n";
    if (reason_) s += pad + "DLVPauseReason = " + *reason_ + "\n";
    s += pad + "enabled = " + (enabled_ ? "YES" : "NO") + "\n";
    s += pad + "assertionType = " + WLXClockAssertionTypeDescription(type_) + "\n";
    if (!children_.empty()) {
        s += pad + "childAssertions = {\n";
        for (auto& c : children_) s += c->descriptionWithIndent(indent + 1) + pad + "\n";
        s += pad + "}\n";
    }
    return s;
}

// ---- WLXClockManager ----

WLXClockManager::WLXClockManager() = default;

void WLXClockManager::didCreate() { setUp(PKCClockViewController::sharedClockViewController()); }

std::shared_ptr<WLXClockManager> WLXClockManager::createWithClock(std::shared_ptr<WLXClockUpdating> clock) {
    std::shared_ptr<WLXClockManager> m(new WLXClockManager);
    m->setUp(std::move(clock));
    return m;
}

void WLXClockManager::setUp(std::shared_ptr<WLXClockUpdating> clock) {
    clock_ = std::move(clock);
    root_ = WLXClockAssertion::create(std::string("Screen"));
    root_->setDelegate(std::static_pointer_cast<WLXClockAssertionDelegate>(shared_from_this()));
    windowManager_ = WLXClockWindowManager::create();
    root_->addChildAssertion(windowManager_->mainWindowAssertion());
    root_->addChildAssertion(windowManager_->alertWindowAssertion());
    root_->addChildAssertion(windowManager_->nilWindowAssertion());
}

WLXClockManager::~WLXClockManager() = default;

const std::shared_ptr<WLXClockAssertion>& WLXClockManager::mainWindowAssertion() const {
    return windowManager_->mainWindowAssertion();
}

const std::shared_ptr<WLXClockAssertion>& WLXClockManager::alertWindowAssertion() const {
    return windowManager_->alertWindowAssertion();
}

WLXClockManager::LockScreenAssertions WLXClockManager::createLockScreenAssertions() {
    LockScreenAssertions a;
    a.container = WLXClockAssertion::create("Lockscreen Clock Container", kWLXClockAssertionResume, "", alertWindowAssertion(), false);
    a.active = WLXClockAssertion::create("Lockscreen Active", kWLXClockAssertionPaused, kPKCPauseReasonLockScreen, a.container, false);
    a.appearance =
        WLXClockAssertion::create("Lockscreen Appearance", kWLXClockAssertionPaused, kPKCPauseReasonRemoved, a.container, false);
    return a;
}

void WLXClockManager::endUpdates() {
    --updateCount_;
    updateAssertionTypeIfNeeded();
}

void WLXClockManager::clockActiveAssertionHierarchyDidUpdate(WLXClockAssertion&) {
    needsUpdate_ = true;
    updateAssertionTypeIfNeeded();
}

void WLXClockManager::updateAssertionTypeIfNeeded() {
    if (updateCount_ != 0 || !needsUpdate_) return;
    uint32_t result = kWLXClockAssertionNone;
    root_->enumerateEnabledAssertionsWithBlock([&](WLXClockAssertion& a, bool& stop) {
        result = std::max(result, a.assertionType());
        if (result >= kWLXClockAssertionPaused) stop = true;
    });
    // Cleared before the clock hears, so a change it makes in answer is weighed again.
    needsUpdate_ = false;
    setActiveAssertionType(result);
}

void WLXClockManager::setActiveAssertionType(uint32_t type) {
    const uint32_t previous = activeType_;
    activeType_ = type;
    if (type == kWLXClockAssertionPaused) {
        // Also when it was paused already: the set of reasons may have changed.
        pauseUpdates();
        return;
    }
    if (type == previous) return;
    switch (type) {
        case kWLXClockAssertionResume: resumeUpdates(); break;
        case kWLXClockAssertionNone:
            WLXLOG(kClockAssertionCategory, 5, "Active assertion type was None:\n{}", root_->debugDescription());
            resumeUpdates();
            break;
        default: break;  // Prevent Resume keeps whatever the clock does now
    }
}

void WLXClockManager::pauseUpdates() {
    clockActive_ = false;
    std::vector<WLXClockAssertion*> paused;
    root_->enumerateEnabledAssertionsWithBlock([&](WLXClockAssertion& a, bool&) {
        if (a.assertionType() == kWLXClockAssertionPaused) paused.push_back(&a);
    });
    tellClock(DLVPauseReasonsForPausedAssertions(paused));
}

void WLXClockManager::resumeUpdates() {
    clockActive_ = true;
    tellClock({});
}

std::set<std::string> WLXClockManager::DLVPauseReasonsForPausedAssertions(const std::vector<WLXClockAssertion*>& paused) const {
    std::set<std::string> reasons;
    for (auto* a : paused) {
        if (a->DLVPauseReason()) {
            reasons.insert(*a->DLVPauseReason());
            continue;
        }
        WLXLOG(kClockAssertionCategory, 3, "Clock assertion was paused but had unknown DLVPauseReason: {}", a->description());
        reasons.insert(kPKCPauseReasonUnknown);
    }
    return reasons;
}

void WLXClockManager::tellClock(std::set<std::string> reasons) {
    paused_ = !reasons.empty();
    reasons_ = reasons;
    if (clock_) clock_->setPauseReasons(reasons);
}

std::string WLXClockManager::description() const {
    std::string s = std::string("<WLXClockManager; clockActive = ") + (clockActive_ ? "YES" : "NO") +
                    "; activeAssertionType = " + WLXClockAssertionTypeDescription(activeType_) + ">\n";
    s += "  assertions = {\n";
    std::string body = root_->debugDescription();
    size_t start = 0;
    while (start < body.size()) {
        size_t end = body.find('\n', start);
        if (end == std::string::npos) end = body.size();
        s += "  " + body.substr(start, end - start) + "\n";
        start = end + 1;
    }
    return s + "  }";
}

// ---- WLXClockSlowModeManager ----

WLXClockSlowModeManager::WLXClockSlowModeManager() : clock_(PKCClockViewController::sharedClockViewController()) {}

std::shared_ptr<WLXClockSlowModeManager> WLXClockSlowModeManager::createWithClock(std::shared_ptr<WLXClockSlowModeClock> clock) {
    std::shared_ptr<WLXClockSlowModeManager> m(new WLXClockSlowModeManager(0));
    m->clock_ = std::move(clock);
    return m;
}

void WLXClockSlowModeManager::addSlowModeAssertion(const std::shared_ptr<WLXClockSlowModeAssertion>& assertion) {
    if (assertion) assertions_.insert(assertion);
    updateClockState();
}

void WLXClockSlowModeManager::removeSlowModeAssertion(const std::shared_ptr<WLXClockSlowModeAssertion>& assertion) {
    assertions_.erase(assertion);
    updateClockState();
}

void WLXClockSlowModeManager::removeSlowModeAssertion(const std::string& name) {
    auto it = std::find_if(assertions_.begin(), assertions_.end(), [&](auto& a) { return a->name() == name; });
    removeSlowModeAssertion(it == assertions_.end() ? nullptr : *it);
}

bool WLXClockSlowModeManager::holds(const std::string& name) const {
    return std::any_of(assertions_.begin(), assertions_.end(), [&](auto& a) { return a->name() == name; });
}

void WLXClockSlowModeManager::updateClockState() {
    if (isSlow()) {
        if (clock_) clock_->enableSlowMode();
        WLXLOG(kGeneralCategory, 5, "Enable clock slowmode");
    } else {
        if (clock_) clock_->disableSlowMode();
        WLXLOG(kGeneralCategory, 5, "Disable clock slowmode");
    }
}

std::string WLXClockSlowModeManager::description() const {
    std::string names;
    for (auto& a : assertions_) names += (names.empty() ? "" : ", ") + a->name();
    return std::string("<WLXClockSlowModeManager; slowModeEnabled = ") + (isSlow() ? "YES" : "NO") + "; assertions = (" +
           names + ")>";
}

}  // namespace whirlex

#pragma once

// The clock face runs only while somebody can see it. Many parts of the shell have a say (the
// screen, the window the clock view is in, a launch, alerts, the lock screen, the tile's
// scrolling), so the decision is a tree of named assertions: the highest type among the enabled
// nodes wins (a disabled node hides its subtree). Paused pauses the face with the reasons of every
// enabled Paused node, Resume and None let it run, Prevent Resume keeps what it does now.
// Separately, slow mode (the face's reduced update rate) holds while any slow-mode assertion is held.
// Everything here runs on the main thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Whirlex/Launch/WLXSharedComponent.h"

namespace whirlex {

// The order of the values is the order of precedence.
enum WLXClockAssertionType : uint32_t {
    kWLXClockAssertionNone = 0,
    kWLXClockAssertionResume = 1,
    kWLXClockAssertionPreventResume = 2,
    kWLXClockAssertionPaused = 3,
};
// "None", "Resume", "Prevent Resume", "Paused"; "" for any other value.
const char* WLXClockAssertionTypeDescription(uint32_t type);

// The clock-face kit's pause reasons.
inline constexpr const char* kPKCPauseReasonAppLaunch = "app launch";
inline constexpr const char* kPKCPauseReasonLockScreen = "lock screen";
inline constexpr const char* kPKCPauseReasonObscured = "obscured";
inline constexpr const char* kPKCPauseReasonRemoved = "removed";
inline constexpr const char* kPKCPauseReasonScreenOff = "screen off";
inline constexpr const char* kPKCPauseReasonUnknown = "unknown";

class WLXClockAssertion;

class WLXClockAssertionDelegate {
public:
    virtual ~WLXClockAssertionDelegate() = default;
    virtual void clockActiveAssertionHierarchyDidUpdate(WLXClockAssertion& root) = 0;
};

// One node of the tree. A parent owns its children, in the order they were added.
class WLXClockAssertion : public std::enable_shared_from_this<WLXClockAssertion> {
public:
    // A disabled node of type None, with no reason and no children.
    static std::shared_ptr<WLXClockAssertion> create(std::optional<std::string> name = std::nullopt);
    // A node of the given type and reason (none when empty), hung under parent (when there is one)
    // already enabled or not: one change of the tree.
    static std::shared_ptr<WLXClockAssertion> create(std::string name, uint32_t type, std::string pauseReason,
                                                     const std::shared_ptr<WLXClockAssertion>& parent, bool enabled);

    const std::optional<std::string>& name() const { return name_; }
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled);
    uint32_t assertionType() const { return type_; }
    void setAssertionType(uint32_t type);
    // Read only when the clock pauses, so setting it tells nobody.
    const std::optional<std::string>& DLVPauseReason() const { return reason_; }
    void setDLVPauseReason(std::optional<std::string> reason) { reason_ = std::move(reason); }
    const std::vector<std::shared_ptr<WLXClockAssertion>>& childAssertions() const { return children_; }
    std::shared_ptr<WLXClockAssertion> parentAssertion() const { return parent_.lock(); }
    std::shared_ptr<WLXClockAssertionDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<WLXClockAssertionDelegate> d) { delegate_ = std::move(d); }

    // Moves the node here (from its old parent); nothing when this is already its parent.
    void addChildAssertion(const std::shared_ptr<WLXClockAssertion>& child);
    void removeFromParentAssertion();

    // Pre-order over the enabled part of the subtree; a disabled node is skipped with its subtree,
    // a raised stop flag ends the walk at the next node.
    using EnumerationBlock = std::function<void(WLXClockAssertion&, bool& stop)>;
    void enumerateEnabledAssertionsWithBlock(const EnumerationBlock& block);

    std::string description() const;
    std::string debugDescription() const { return descriptionWithIndent(0); }

    // Short forms the shell's callers use.
    uint32_t type() const { return type_; }
    void setType(uint32_t t) { setAssertionType(t); }
    std::string pauseReason() const { return reason_.value_or(""); }
    std::string treeDescription() const { return debugDescription(); }

private:
    explicit WLXClockAssertion(std::optional<std::string> name) : name_(std::move(name)) {}
    void removeChildAssertion(const std::shared_ptr<WLXClockAssertion>& child);
    void hierarchyUpdated();
    static void enumerateEnabledHierarchy(WLXClockAssertion& node, bool& stop, const EnumerationBlock& block);
    std::string descriptionWithIndent(int indent) const;

    std::vector<std::shared_ptr<WLXClockAssertion>> children_;
    bool enabled_ = false;
    uint32_t type_ = kWLXClockAssertionNone;
    std::weak_ptr<WLXClockAssertionDelegate> delegate_;
    std::optional<std::string> name_;
    std::optional<std::string> reason_;
    std::weak_ptr<WLXClockAssertion> parent_;
};

// What the manager drives: an empty set of reasons lets the clock run.
class WLXClockUpdating {
public:
    virtual ~WLXClockUpdating() = default;
    virtual void setPauseReasons(const std::set<std::string>& reasons) = 0;
};

class WLXClockWindowManager;

class WLXClockManager : public WLXSharedComponent<WLXClockManager>,
                        public WLXClockAssertionDelegate,
                        public std::enable_shared_from_this<WLXClockManager> {
public:
    static constexpr const char* kComponentName = "WLXClockManager";
    // The shell's one manager, driving the shared clock view controller.
    static std::shared_ptr<WLXClockManager> sharedClockManager() { return sharedInstance(); }
    // A manager of its own clock (tests, and what sharedClockManager builds).
    static std::shared_ptr<WLXClockManager> createWithClock(std::shared_ptr<WLXClockUpdating> clock);
    ~WLXClockManager() override;

    std::shared_ptr<WLXClockUpdating> clock() const { return clock_; }
    void setClock(std::shared_ptr<WLXClockUpdating> clock) { clock_ = std::move(clock); }
    bool isClockActive() const { return clockActive_; }
    uint32_t activeAssertionType() const { return activeType_; }
    const std::shared_ptr<WLXClockWindowManager>& clockWindowManager() const { return windowManager_; }
    const std::shared_ptr<WLXClockAssertion>& screenAssertion() const { return root_; }
    const std::shared_ptr<WLXClockAssertion>& rootAssertion() const { return root_; }
    const std::shared_ptr<WLXClockAssertion>& mainWindowAssertion() const;
    const std::shared_ptr<WLXClockAssertion>& alertWindowAssertion() const;

    // Nest and must pair; changes in between are weighed once, at the outermost end.
    void beginUpdates() { ++updateCount_; }
    void endUpdates();
    bool isUpdating() const { return updateCount_ != 0; }

    void clockActiveAssertionHierarchyDidUpdate(WLXClockAssertion& root) override;

    // What the clock was last told: paused (with these reasons) or not. Neither until the first
    // evaluation that pauses or resumes.
    bool isPaused() const { return paused_; }
    const std::set<std::string>& pauseReasons() const { return reasons_; }
    // Weighs the tree again as if it had changed.
    void evaluate() { clockActiveAssertionHierarchyDidUpdate(*root_); }

    std::string description() const;

    // The lock screen's three nodes, all disabled: "Lockscreen Clock Container" (Resume) under the
    // alert-window node, and under it "Lockscreen Active" (Paused, lock screen) and
    // "Lockscreen Appearance" (Paused, removed).
    struct LockScreenAssertions {
        std::shared_ptr<WLXClockAssertion> container, active, appearance;
    };
    LockScreenAssertions createLockScreenAssertions();

private:
    friend class WLXSharedComponent<WLXClockManager>;
    WLXClockManager();
    void didCreate();
    void setUp(std::shared_ptr<WLXClockUpdating> clock);
    void updateAssertionTypeIfNeeded();
    void setActiveAssertionType(uint32_t type);
    void pauseUpdates();
    void resumeUpdates();
    std::set<std::string> DLVPauseReasonsForPausedAssertions(const std::vector<WLXClockAssertion*>& paused) const;
    void tellClock(std::set<std::string> reasons);

    int32_t updateCount_ = 0;
    bool needsUpdate_ = false;
    std::shared_ptr<WLXClockAssertion> root_;
    uint32_t activeType_ = kWLXClockAssertionNone;
    bool clockActive_ = false;
    std::shared_ptr<WLXClockUpdating> clock_;
    std::shared_ptr<WLXClockWindowManager> windowManager_;
    bool paused_ = false;
    std::set<std::string> reasons_;
};

// Holding one means being in the slow-mode manager's set.
class WLXClockSlowModeAssertion {
public:
    static std::shared_ptr<WLXClockSlowModeAssertion> create(std::string name) {
        return std::shared_ptr<WLXClockSlowModeAssertion>(new WLXClockSlowModeAssertion(std::move(name)));
    }
    const std::string& name() const { return name_; }

private:
    explicit WLXClockSlowModeAssertion(std::string name) : name_(std::move(name)) {}
    std::string name_;
};

// What the slow-mode manager drives: the clock-face kit's slow mode.
class WLXClockSlowModeClock {
public:
    virtual ~WLXClockSlowModeClock() = default;
    virtual void enableSlowMode() = 0;
    virtual void disableSlowMode() = 0;
};

class WLXClockSlowModeManager : public WLXSharedComponent<WLXClockSlowModeManager> {
public:
    static constexpr const char* kComponentName = "WLXClockSlowModeManager";
    static std::shared_ptr<WLXClockSlowModeManager> defaultSlowModeManager() { return sharedInstance(); }
    static std::shared_ptr<WLXClockSlowModeManager> createWithClock(std::shared_ptr<WLXClockSlowModeClock> clock);

    // Holding the same one twice holds it once; the clock is told on every call.
    void addSlowModeAssertion(const std::shared_ptr<WLXClockSlowModeAssertion>& assertion);
    void removeSlowModeAssertion(const std::shared_ptr<WLXClockSlowModeAssertion>& assertion);
    // By name: each add holds a new assertion of that name, each remove releases one of them.
    void addSlowModeAssertion(const std::string& name) { addSlowModeAssertion(WLXClockSlowModeAssertion::create(name)); }
    void removeSlowModeAssertion(const std::string& name);
    bool isSlow() const { return !assertions_.empty(); }
    // Whether an assertion of this name is held.
    bool holds(const std::string& name) const;
    std::string description() const;

private:
    friend class WLXSharedComponent<WLXClockSlowModeManager>;
    WLXClockSlowModeManager();
    explicit WLXClockSlowModeManager(int) {}
    void updateClockState();
    std::shared_ptr<WLXClockSlowModeClock> clock_;
    std::set<std::shared_ptr<WLXClockSlowModeAssertion>> assertions_;
};

}  // namespace whirlex

#pragma once

// The clock face's activity, decided by a tree of assertions: the highest type among the enabled
// nodes (a disabled node hides its subtree) wins. 3 pauses the face with the pause reasons of the
// enabled type-3 nodes, 1 keeps it running, 2 leaves it as it is, and none lets it run. Slow mode
// (a reduced update rate) holds while any slow-mode assertion is held.

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Whirlex/Launch/WLXSharedComponent.h"

namespace whirlex {

enum WLXClockAssertionType : int { kWLXClockAssertionNone = 0, kWLXClockAssertionRun = 1, kWLXClockAssertionHold = 2,
                                   kWLXClockAssertionPause = 3 };

class WLXClockAssertion : public std::enable_shared_from_this<WLXClockAssertion> {
public:
    static std::shared_ptr<WLXClockAssertion> create(std::string name, int type, std::string pauseReason,
                                                     const std::shared_ptr<WLXClockAssertion>& parent, bool enabled);
    const std::string& name() const { return name_; }
    int type() const { return type_; }
    const std::string& pauseReason() const { return pauseReason_; }
    bool isEnabled() const { return enabled_; }
    void setType(int t);
    void setEnabled(bool e);
    std::string treeDescription(int depth = 0) const;

private:
    friend class WLXClockManagerState;
    WLXClockAssertion(std::string name, int type, std::string reason, bool enabled)
        : name_(std::move(name)), type_(type), pauseReason_(std::move(reason)), enabled_(enabled) {}
    void collect(int& highest, std::set<std::string>& reasons) const;
    std::string name_;
    int type_;
    std::string pauseReason_;
    bool enabled_;
    std::vector<std::weak_ptr<WLXClockAssertion>> children_;
};

// The clock manager's side: its main-window assertion is the root of the tree.
class WLXClockManagerState : public WLXSharedComponent<WLXClockManagerState> {
public:
    static constexpr const char* kComponentName = "WLXClockManagerState";
    const std::shared_ptr<WLXClockAssertion>& mainWindowAssertion() const { return root_; }
    // The screen's node: what pauses the face whatever the window shows hangs here.
    const std::shared_ptr<WLXClockAssertion>& screenAssertion() const { return screen_; }
    bool isPaused() const { return paused_; }
    const std::set<std::string>& pauseReasons() const { return reasons_; }
    // Walks the tree again; the assertions call it on every change.
    void evaluate();
    // Changes between these (they nest) are walked once, at the outermost end.
    void beginUpdates() { ++updates_; }
    void endUpdates();
    bool isUpdating() const { return updates_ > 0; }

private:
    friend class WLXSharedComponent<WLXClockManagerState>;
    WLXClockManagerState();
    std::shared_ptr<WLXClockAssertion> root_, screen_;
    bool paused_ = false;
    std::set<std::string> reasons_;
    int updates_ = 0;
    bool evaluationPending_ = false;
};

class WLXClockSlowModeManager : public WLXSharedComponent<WLXClockSlowModeManager> {
public:
    static constexpr const char* kComponentName = "WLXClockSlowModeManager";
    static std::shared_ptr<WLXClockSlowModeManager> defaultSlowModeManager() { return sharedInstance(); }
    // The clock face follows: reduced rate while any is held.
    void addSlowModeAssertion(const std::string& name);
    void removeSlowModeAssertion(const std::string& name);
    bool isSlow() const { return !held_.empty(); }
    bool holds(const std::string& name) const { return held_.count(name) > 0; }

private:
    friend class WLXSharedComponent<WLXClockSlowModeManager>;
    WLXClockSlowModeManager() = default;
    std::multiset<std::string> held_;
};

}  // namespace whirlex

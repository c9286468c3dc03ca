#pragma once

// The wrist UI framework's press-force menu: a deep press on a window asks its view controllers,
// from the deepest one shown up to the root, whether one can provide an action controller; the
// first that can gives the menu, a group of action items (title, image name, tag, action). The
// wearer picks an item (the delegate hears willSelectActionItem, then the item's action runs) or
// cancels (actionControllerDidCancel). The press-force gesture can be switched off per window
// (while a control holds a finger down, for instance). Main thread only.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kestros/ui/Image.h"

namespace kestros::ui {

class ViewController;
class Window;
class VUKActionController;

struct VUKActionItem {
    std::string title;
    std::string imageName;
    ImagePtr image;
    int tag = 0;
    std::function<void()> action;
};

class VUKActionGroup {
public:
    static std::shared_ptr<VUKActionGroup> create(std::vector<VUKActionItem> items, int64_t actionStyle = 0);
    const std::vector<VUKActionItem>& items() const { return items_; }
    int64_t actionStyle() const { return style_; }
    VUKActionGroup(std::vector<VUKActionItem> items, int64_t style) : items_(std::move(items)), style_(style) {}

private:
    std::vector<VUKActionItem> items_;
    int64_t style_;
};

class VUKActionControllerDelegate {
public:
    virtual ~VUKActionControllerDelegate() = default;
    virtual void actionControllerDidCancel(VUKActionController& c) {}
    virtual void actionControllerWillSelectActionItem(VUKActionController& c, const VUKActionItem& item) {}
};

class VUKActionController {
public:
    static std::shared_ptr<VUKActionController> create(std::shared_ptr<VUKActionGroup> group);
    const std::shared_ptr<VUKActionGroup>& actionGroup() const { return group_; }
    void setDelegate(std::weak_ptr<VUKActionControllerDelegate> d) { delegate_ = std::move(d); }
    // The wearer picks item index (out of range: nothing, false) or closes the menu.
    bool selectItemAtIndex(size_t index);
    void cancel();
    // Picked or cancelled: the menu is over.
    bool isFinished() const { return finished_; }
    explicit VUKActionController(std::shared_ptr<VUKActionGroup> group) : group_(std::move(group)) {}

private:
    std::shared_ptr<VUKActionGroup> group_;
    std::weak_ptr<VUKActionControllerDelegate> delegate_;
    bool finished_ = false;
};

// Adopted by view controllers that offer a menu.
class VUKActionControllerProvider {
public:
    virtual ~VUKActionControllerProvider() = default;
    virtual bool canProvideActionController() = 0;
    virtual std::shared_ptr<VUKActionController> actionController() = 0;
};

class VUKPressForce {
public:
    static void setPressForceGestureEnabled(const Window& w, bool enabled);
    static bool isPressForceGestureEnabled(const Window& w);
    // A deep press on the window: the menu shown, or nullptr (gesture off, nobody can provide).
    static std::shared_ptr<VUKActionController> deepPress(const Window& w);
    // The screen's deep press: a finger whose force reaches kDeepPressForce (PressForce.h,
    // sendTouchWithForce) deep-presses its window once per touch; when that shows a menu, the
    // window's touches are cancelled (a hard press is no tap). The menu stays the window's shown
    // menu until an item is picked or it is cancelled; a deep press while one is shown does
    // nothing. Answers whether a menu was shown.
    static constexpr double kDeepPressForce = 0.9;
    static std::shared_ptr<VUKActionController> shownActionController(const Window& w);
    static bool fingerReachedDeepPressForce(Window& w);
    // The controllers asked, deepest first: the root's presented chain, then down the last child
    // whose view is loaded, and back up to the root.
    static std::vector<std::shared_ptr<ViewController>> controllersToAsk(const Window& w);
};

}  // namespace kestros::ui

#pragma once

// The application's status bar as the wrist UI framework keeps it: a title at the top of the
// screen beside the time. Each view controller may give its own item (the status-bar item
// provider hook); the application asks its status-bar key controller for the item to show. An
// item's changes show once committed, with or without animation. A tappable title that the
// wearer taps posts kStatusBarTitleTappedNotification (in-process, object = the item).
//
// Main thread only.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestros/ui/Color.h"
#include "kestros/ui/Font.h"
#include "kestros/ui/View.h"

namespace kestros::ui {

class ViewController;

inline constexpr const char* kStatusBarTitleTappedNotification = "kestros.ui.StatusBarTitleTapped";

// The item's values as last committed (what the status bar shows).
struct StatusBarItemState {
    std::string title;
    std::optional<Font> titleFont;  // none: the status bar's own font
    Color titleColor = Color::whiteColor();
    bool titleTappable = false;
    bool timeHidden = false;
    int64_t layoutBehavior = 0;
    bool operator==(const StatusBarItemState&) const = default;
};

class VUKStatusBarItem : public std::enable_shared_from_this<VUKStatusBarItem> {
public:
    static std::shared_ptr<VUKStatusBarItem> create();
    // A new item with this one's pending values (committed values too), not committed anywhere.
    std::shared_ptr<VUKStatusBarItem> copy() const;

    const std::string& title() const { return pending_.title; }
    void setTitle(std::string t) { pending_.title = std::move(t); }
    const std::optional<Font>& titleFont() const { return pending_.titleFont; }
    void setTitleFont(std::optional<Font> f) { pending_.titleFont = std::move(f); }
    Color titleColor() const { return pending_.titleColor; }
    void setTitleColor(Color c) { pending_.titleColor = c; }
    bool isTitleTappable() const { return pending_.titleTappable; }
    void setTitleTappable(bool t) { pending_.titleTappable = t; }
    bool isTimeHidden() const { return pending_.timeHidden; }
    void setTimeHidden(bool h) { pending_.timeHidden = h; }
    // The global-context layout behaviour (2: the title keeps to the app's own context).
    int64_t layoutBehavior() const { return pending_.layoutBehavior; }
    void setLayoutBehavior(int64_t b) { pending_.layoutBehavior = b; }

    // Makes the pending values the shown ones; animated commits cross-fade the change
    // (kCommitAnimationDuration).
    static constexpr double kCommitAnimationDuration = 0.25;
    void commitChanges(bool animated);
    const StatusBarItemState& committedState() const { return committed_; }
    // Every commit so far, with its animation flag (tests and the screenshot read them).
    const std::vector<bool>& commits() const { return commits_; }

    // The wearer tapped the title: posts the notification when the committed title is tappable.
    // Returns whether it was posted.
    bool titleTapped();

private:
    StatusBarItemState pending_, committed_;
    std::vector<bool> commits_;
};

using VUKStatusBarItemPtr = std::shared_ptr<VUKStatusBarItem>;

// What a view controller adopts to give its own item. A controller that does not adopt it, or
// answers nullptr, shows the inherited item (its parent's, up to the application's default).
class VUKStatusBarItemProvider {
public:
    virtual ~VUKStatusBarItemProvider() = default;
    virtual VUKStatusBarItemPtr applicationStatusBarItem() = 0;
};

// The application's status bar.
class VUKApplicationStatusBar {
public:
    static VUKApplicationStatusBar& shared();

    // The item a controller inherits: its parent's item, or the default item at the top.
    VUKStatusBarItemPtr inheritedItemFor(const ViewController& vc) const;
    VUKStatusBarItemPtr defaultItem() const { return default_; }
    // The item the controller shows: its own (provider), else the inherited one.
    VUKStatusBarItemPtr itemFor(ViewController& vc) const;

    // The controller whose item the status bar shows.
    void setStatusBarKeyController(std::weak_ptr<ViewController> vc);
    std::shared_ptr<ViewController> statusBarKeyController() const { return key_.lock(); }
    // The item shown now: the key controller's, else the default one.
    VUKStatusBarItemPtr currentItem() const;
    // Asks the key controller again for its item (a controller's item changed with its state).
    void setNeedsStatusBarAppearanceUpdate();
    int appearanceUpdates() const { return appearanceUpdates_; }

    // The bar's view: its alpha is the bar's (pulsing animates it); not in any window.
    const ViewPtr& view() const { return view_; }
    // A tap on the title of the item shown now.
    bool tapTitle();

    // Back to a new default item, no key controller (tests).
    void resetForTesting();

private:
    VUKApplicationStatusBar();
    VUKStatusBarItemPtr default_;
    std::weak_ptr<ViewController> key_;
    ViewPtr view_;
    int appearanceUpdates_ = 0;
};

}  // namespace kestros::ui

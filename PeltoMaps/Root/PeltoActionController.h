#pragma once

// The force-press menu: a group of action items that a mode offers, and the controller that
// shows one group as a menu over the app. A chosen item runs its handler and the menu goes.
// Main thread only.

#include <memory>
#include <string>
#include <vector>

#include "kestros/ui/ActionSheetItem.h"
#include "kestros/ui/Image.h"
#include "kestros/ui/PressForce.h"
#include "kestros/ui/ViewController.h"

namespace peltomaps {

// The items of one menu, in the order shown, each with the image drawn beside its title (none
// for an item without one); style 0 is the only one the app uses.
class ActionGroup {
public:
    static std::shared_ptr<ActionGroup> actionGroupWithActions(std::vector<kestros::ui::VUKActionSheetItemPtr> actions,
                                                               int style = 0,
                                                               std::vector<kestros::ui::ImagePtr> images = {});
    const std::vector<kestros::ui::VUKActionSheetItemPtr>& actions() const { return actions_; }
    int style() const { return style_; }
    // The image of the item at index, or none.
    kestros::ui::ImagePtr imageAtIndex(size_t index) const { return index < images_.size() ? images_[index] : nullptr; }

private:
    std::vector<kestros::ui::VUKActionSheetItemPtr> actions_;
    std::vector<kestros::ui::ImagePtr> images_;
    int style_ = 0;
};
using ActionGroupPtr = std::shared_ptr<ActionGroup>;

class ActionController;

class ActionControllerDelegate {
public:
    virtual ~ActionControllerDelegate() = default;
    // The menu is about to come on screen.
    virtual void actionControllerWillAppear(ActionController& controller) {}
};

// One group shown as a menu: a column of rows, each the item's image and title; a tap on a row
// chooses its item.
class ActionController : public kestros::ui::ViewController {
public:
    static constexpr double kRowHeight = 36;
    static constexpr double kImageSize = 24;

    static std::shared_ptr<ActionController> create(ActionGroupPtr group, std::weak_ptr<ActionControllerDelegate> delegate);

    // The press into the screen that opens menus: one for the whole app, installed by the app's
    // root chrome. Others switch it off and on to cancel a press in progress.
    static std::shared_ptr<kestros::ui::QUASSTapGestureRecognizer> quassTapGestureRecognizer();
    static void setQuassTapGestureRecognizer(const std::shared_ptr<kestros::ui::QUASSTapGestureRecognizer>& recognizer);

    const ActionGroupPtr& actionGroup() const { return group_; }
    std::shared_ptr<ActionControllerDelegate> delegate() const { return delegate_.lock(); }

    // What the press does before the menu shows: tells the delegate.
    void willAppear();
    // A tap on the item at index: the menu goes, then the item's handler runs. False for an index
    // past the items.
    bool chooseActionAtIndex(size_t index);

    void loadView() override;
    std::string className() const override { return "ActionController"; }
    // The rows, one per item in order, once the view is loaded.
    const std::vector<kestros::ui::ViewPtr>& rowViews() const { return rows_; }

    ActionController(ActionGroupPtr group, std::weak_ptr<ActionControllerDelegate> delegate)
        : group_(std::move(group)), delegate_(std::move(delegate)) {}

private:
    ActionGroupPtr group_;
    std::weak_ptr<ActionControllerDelegate> delegate_;
    std::vector<kestros::ui::ViewPtr> rows_;
};
using ActionControllerPtr = std::shared_ptr<ActionController>;

}  // namespace peltomaps

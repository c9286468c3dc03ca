#pragma once

// The toolkit's action-sheet item: one row of an action sheet, with its title, style, the handler
// a tap runs and the states the row shows. Main thread.

#include <functional>
#include <memory>
#include <string>

#include "kestros/ui/Text.h"
#include "kestros/ui/View.h"

namespace kestros::ui {

class VUKActionSheetItem {
public:
    // Style 0 default, 1 destructive, 2 blended into the sheet.
    static constexpr int kStyleDefault = 0;
    static constexpr int kStyleDestructive = 1;
    static constexpr int kStyleBlended = 2;
    using ActionHandler = std::function<void(VUKActionSheetItem&)>;

    static std::shared_ptr<VUKActionSheetItem> actionWithTitle(std::string title, int style, ActionHandler handler) {
        auto item = std::make_shared<VUKActionSheetItem>();
        item->title_ = std::move(title);
        item->style_ = style;
        item->actionHandler_ = std::move(handler);
        return item;
    }

    const std::string& title() const { return title_; }
    int style() const { return style_; }
    const ActionHandler& actionHandler() const { return actionHandler_; }
    // Runs the handler with the item, as a tap on its row does (nothing without one).
    void perform() {
        if (actionHandler_) actionHandler_(*this);
    }

    const ViewPtr& contentView() const { return contentView_; }
    void setContentView(ViewPtr v) { contentView_ = std::move(v); }
    const ViewPtr& accessoryView() const { return accessoryView_; }
    void setAccessoryView(ViewPtr v) { accessoryView_ = std::move(v); }
    TextAlignment titleAlignment() const { return titleAlignment_; }
    void setTitleAlignment(TextAlignment a) { titleAlignment_ = a; }
    bool isSelected() const { return selected_; }
    void setSelected(bool s) { selected_ = s; }
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool e) { enabled_ = e; }
    bool isLoading() const { return loading_; }
    void setLoading(bool l) { loading_ = l; }
    bool shouldRemainSelected() const { return remainSelected_; }
    void setShouldRemainSelected(bool r) { remainSelected_ = r; }

private:
    std::string title_;
    int style_ = kStyleDefault;
    ActionHandler actionHandler_;
    ViewPtr contentView_, accessoryView_;
    TextAlignment titleAlignment_ = TextAlignment::Center;
    bool selected_ = false, enabled_ = true, loading_ = false, remainSelected_ = false;
};
using VUKActionSheetItemPtr = std::shared_ptr<VUKActionSheetItem>;

}  // namespace kestros::ui

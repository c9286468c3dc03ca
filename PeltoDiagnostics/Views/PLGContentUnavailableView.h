/*
 * Declares a scroll view whose labels and button exist only after setUp, which create calls, so
 * the text accessors rely on an object made by create. Setters write through to the labels, and
 * the button's action is stored apart from its title, so the two can be set in either order.
 */
#pragma once

// The scrollable message screen: a title, a message and an optional button at the bottom,
// scrolled by the crown. Main thread.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "kestros/ui/ButtonView.h"
#include "kestros/ui/Label.h"
#include "kestros/ui/ScrollView.h"

namespace diagnostics {

class PLGContentUnavailableView : public kestros::ui::ScrollView {
public:
    static std::shared_ptr<PLGContentUnavailableView> create(const kestros::ui::Rect& frame,
                                                             std::optional<std::string> title = std::nullopt);

    std::string title() const;
    void setTitle(const std::string& title);
    std::string message() const;
    void setMessage(const std::string& message);
    // Also reveals the button when the title changes; no method here hides it again.
    void setButtonTitle(const std::string& title);
    const std::string& buttonTitle() const { return buttonTitle_; }
    const std::function<void()>& buttonAction() const { return buttonAction_; }
    // Replaces the earlier action. With an empty function a press does nothing.
    void setButtonAction(std::function<void()> action) { buttonAction_ = std::move(action); }
    // Read from the label's current frame, so it is as fresh as the last layout or setMessage.
    double messageLabelHeight() const;
    double messageLabelOffsetFromBottom() const;
    void updateConstraints();
    void layoutSubviews() override;

    const std::shared_ptr<kestros::ui::Label>& titleLabel() const { return titleLabel_; }
    const std::shared_ptr<kestros::ui::Label>& messageLabel() const { return messageLabel_; }
    const std::shared_ptr<kestros::ui::ButtonView>& actionButton() const { return actionButton_; }
    // Layout requests made by the setters (a same text makes none).
    int layoutRequests() const { return layoutRequests_; }
    std::string className() const override { return "PLGContentUnavailableView"; }

protected:
    // Protected, with makeView as a friend, so that outside callers go through create and get a
    // view that is set up.
    explicit PLGContentUnavailableView(const kestros::ui::Rect& frame) : ScrollView(frame) {}
    template <class T, class... A>
    friend std::shared_ptr<T> kestros::ui::makeView(A&&...);

private:
    void setUp(const kestros::ui::Rect& frame, const std::optional<std::string>& title);
    void actionButtonPressed();
    void requestLayout();

    std::shared_ptr<kestros::ui::Label> titleLabel_, messageLabel_;
    std::shared_ptr<kestros::ui::ButtonView> actionButton_;
    std::string buttonTitle_;
    std::function<void()> buttonAction_;
    // Set before the first constraint is added and not cleared afterwards.
    bool constraintsInstalled_ = false;
    int layoutRequests_ = 0;
};

}  // namespace diagnostics

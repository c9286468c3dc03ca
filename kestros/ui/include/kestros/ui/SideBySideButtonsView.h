#pragma once

// The toolkit's two buttons side by side, each half the view's width less the gap between them:
// the primary one (left) on the view's primary colour with dark text, the secondary one (right)
// on a faint grey with white text. A button's action runs on a finished tap while it is enabled.
// Main thread.

#include <functional>
#include <memory>
#include <string>

#include "kestros/ui/View.h"

namespace kestros::ui {

class ButtonView;

class VUKSideBySideButtonsView : public View {
public:
    static constexpr double kHeight = 44;
    static constexpr double kGap = 4;

    // kHeight high, the given width wide.
    static std::shared_ptr<VUKSideBySideButtonsView> create(double width);

    const std::shared_ptr<ButtonView>& primaryButton() const { return primary_; }
    const std::shared_ptr<ButtonView>& secondaryButton() const { return secondary_; }
    Color primaryColor() const { return primaryColor_; }
    void setPrimaryColor(Color c);
    void setPrimaryTitle(std::string title);
    void setSecondaryTitle(std::string title);
    void setPrimaryAction(std::function<void()> action) { primaryAction_ = std::move(action); }
    void setSecondaryAction(std::function<void()> action) { secondaryAction_ = std::move(action); }
    bool isPrimaryButtonEnabled() const;
    void setPrimaryButtonEnabled(bool enabled);

    Size sizeThatFits(Size size) const override { return {size.width, kHeight}; }
    void layoutSubviews() override;
    std::string className() const override { return "VUKSideBySideButtonsView"; }

protected:
    explicit VUKSideBySideButtonsView(const Rect& frame) : View(frame) {}

private:
    template <class T, class... A>
    friend std::shared_ptr<T> makeView(A&&...);
    void setUp();

    std::shared_ptr<ButtonView> primary_, secondary_;
    Color primaryColor_ = Color::whiteColor();
    std::function<void()> primaryAction_, secondaryAction_;
};

}  // namespace kestros::ui

#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestros/ui/Label.h"

namespace kestros::ui {

enum class ControlState { Normal, Highlighted, Disabled };

// A tappable title: the title label centred in the bounds less the content insets. A touch that
// begins on the button highlights it; lifted inside, it runs the actions.
class ButtonView : public View {
public:
    static std::shared_ptr<ButtonView> create(const Rect& frame = {}, std::string title = {});

    // A state without a title or colour of its own shows the normal one (highlighted at half and
    // disabled at a third of its alpha).
    void setTitle(std::string title, ControlState s = ControlState::Normal);
    std::string title(ControlState s = ControlState::Normal) const;
    void setAttributedTitle(AttributedString title, ControlState s = ControlState::Normal);
    void setTitleColor(Color c, ControlState s = ControlState::Normal);
    Color titleColor(ControlState s = ControlState::Normal) const;
    const std::shared_ptr<Label>& titleLabel() const { return label_; }
    // The title's font (the label's), as a shortcut.
    void setFont(Font f);

    EdgeInsets contentEdgeInsets() const { return insets_; }
    void setContentEdgeInsets(EdgeInsets e);

    bool isEnabled() const { return enabled_; }
    void setEnabled(bool e);
    bool isHighlighted() const { return highlighted_; }
    void setHighlighted(bool h);
    ControlState state() const;

    void addAction(std::function<void(ButtonView&)> action) { actions_.push_back(std::move(action)); }
    // Runs the actions as a finished tap does.
    void sendActions();

    // The title's size plus the insets.
    Size sizeThatFits(Size size) const override;
    void layoutSubviews() override;
    std::string className() const override { return "ButtonView"; }

    void touchesBegan(const std::vector<Touch>& t) override;
    void touchesMoved(const std::vector<Touch>& t) override;
    void touchesEnded(const std::vector<Touch>& t) override;
    void touchesCancelled(const std::vector<Touch>& t) override;

protected:
    explicit ButtonView(const Rect& frame);
    // Makes the title label (centred, white in the normal state); create() calls it, and so must
    // subclasses' create after makeView<Sub>(frame).
    void setUp();

private:
    template <class T, class... A>
    friend std::shared_ptr<T> makeView(A&&...);
    struct StateLook {
        std::optional<std::string> title;
        std::optional<AttributedString> attributed;
        std::optional<Color> color;
    };
    void update();
    bool inside(const std::vector<Touch>& t) const;
    const StateLook& look(ControlState s) const { return looks_[int(s)]; }

    std::shared_ptr<Label> label_;
    StateLook looks_[3];
    EdgeInsets insets_{6, 10, 6, 10};
    bool enabled_ = true;
    bool highlighted_ = false;
    std::vector<std::function<void(ButtonView&)>> actions_;
};

}  // namespace kestros::ui

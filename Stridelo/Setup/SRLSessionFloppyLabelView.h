#pragma once

// One line of text in a centred label that can animate letter by letter: during a transition each
// character is cut out of a snapshot of the label into a view of its own, and as the transition
// progresses the characters rise from the bottom of the view into their places, first character
// first. The goal configuration view drives it from its paging transition. Main thread only.

#include <memory>
#include <string>
#include <vector>

#include "Stridelo/InSession/SRLSessionLabelDataBindingTargetView.h"
#include "kestros/ui/Label.h"
#include "kestros/ui/View.h"

namespace stridelo {

class SRLSessionFloppyLabelView : public kestros::ui::View, public SRLSessionLabelDataBindingTargetView {
public:
    static std::shared_ptr<SRLSessionFloppyLabelView> create(const kestros::ui::Rect& frame = {});

    std::string text() const override { return text_; }
    // Only a different text changes anything: the snapshots go stale and layout is requested.
    void setText(const std::string& text) override;

    // Hides the label and shows its characters as separate views (nothing but clipping for an
    // empty text). The snapshots are rebuilt only after a text change.
    void enterFloppyTransition();
    // percentage 0 to 100: up to 50 the characters wait near the bottom, from 50 on they rise,
    // the first reaching its place at 90 and the last at 100 - 10 / n.
    void setFloppyTransitionPercentageComplete(double percentage);
    // Removes the character views (kept for the next transition) and shows the label again.
    void endFloppyTransition();
    bool hasEnteredFloppyTransition() const { return hasEnteredFloppyTransition_; }

    // The owner sets the font and colour on it.
    const std::shared_ptr<kestros::ui::Label>& label() const { return label_; }
    void setLabel(std::shared_ptr<kestros::ui::Label> label);

    // The character views, first character first (for the goal view's and the tests' reading).
    const std::vector<std::shared_ptr<kestros::ui::ImageView>>& snapshotViews() const { return snapshotViews_; }

    void layoutSubviews() override;
    std::string className() const override { return "SRLSessionFloppyLabelView"; }

    // The label's fitted size centred in the bounds, on whole pixels of the main screen.
    kestros::ui::Rect _labelTargetFrame() const;

protected:
    explicit SRLSessionFloppyLabelView(const kestros::ui::Rect& frame) : View(frame) {}

private:
    template <class T, class... A>
    friend std::shared_ptr<T> kestros::ui::makeView(A&&...);
    void rebuildSnapshotViews();

    std::vector<std::shared_ptr<kestros::ui::ImageView>> snapshotViews_;
    bool hasValidSnapshotViews_ = false;
    bool hasEnteredFloppyTransition_ = false;
    std::shared_ptr<kestros::ui::Label> label_;
    std::string text_;
};

}  // namespace stridelo

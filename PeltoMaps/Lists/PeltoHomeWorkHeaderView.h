#pragma once

// The home list's header: a small grey heading above two large buttons side by side, Home and
// Work, each an image above a one-line title.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kestros/ui/Font.h"
#include "kestros/ui/Label.h"
#include "kestros/ui/View.h"

namespace peltomaps {

// The small-device ("compact") or larger-device ("regular") suffix of the list's image names.
std::string PeltoHomeImageSuffix();

// The header's button: an image above a one-line title, laid out by hand. A touch that begins on
// the button highlights it; lifted inside, it runs the actions (touch-up-inside).
class PeltoHomeWorkButton : public kestros::ui::View {
public:
    static std::shared_ptr<PeltoHomeWorkButton> create();

    // The title line height, computed once per process.
    static double titleLabelFontLineHeight();
    // The side of the square image.
    static double imageSide();
    // Image side + title line height + 2 points.
    double totalContentHeight() const;
    // The content rectangle's origin is not added.
    kestros::ui::Rect imageRectForContentRect(const kestros::ui::Rect& contentRect) const;
    kestros::ui::Rect titleRectForContentRect(const kestros::ui::Rect& contentRect) const;

    // Tints the image theme blue while enabled, grey while disabled; the title white or grey.
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled);
    const std::string& title() const { return title_; }
    void setTitle(std::string title);
    const std::shared_ptr<kestros::ui::Label>& titleLabel() const { return titleLabel_; }
    const std::shared_ptr<kestros::ui::ImageView>& imageView() const { return imageView_; }
    const std::string& imageName() const { return imageName_; }
    void setImageName(std::string name, kestros::ui::ImagePtr image);
    bool isHighlighted() const { return highlighted_; }

    void addAction(std::function<void(PeltoHomeWorkButton&)> action) { actions_.push_back(std::move(action)); }
    // Runs the actions as a finished tap does (nothing while disabled).
    void sendActions();

    void layoutSubviews() override;
    void touchesBegan(const std::vector<kestros::ui::Touch>& t) override;
    void touchesMoved(const std::vector<kestros::ui::Touch>& t) override;
    void touchesEnded(const std::vector<kestros::ui::Touch>& t) override;
    void touchesCancelled(const std::vector<kestros::ui::Touch>& t) override;
    std::string className() const override { return "PeltoHomeWorkButton"; }

    explicit PeltoHomeWorkButton(const kestros::ui::Rect& frame);

private:
    bool inside(const std::vector<kestros::ui::Touch>& t) const;
    void setHighlighted(bool h);
    std::shared_ptr<kestros::ui::Label> titleLabel_;
    std::shared_ptr<kestros::ui::ImageView> imageView_;
    std::string title_;
    std::string imageName_;
    bool enabled_ = true;
    bool highlighted_ = false;
    std::vector<std::function<void(PeltoHomeWorkButton&)>> actions_;
};

// The header: a small grey heading above the Home and Work buttons, side by side.
class PeltoHomeWorkHeaderView : public kestros::ui::View {
public:
    // initWithFrame:
    static std::shared_ptr<PeltoHomeWorkHeaderView> create(const kestros::ui::Rect& frame);

    // The metrics every header shares, built by the first header that asks ("top", "gap",
    // "buttonGap", "titleLeft", "buttonMargin", "bottom", "buttonAspectRatio").
    struct LayoutMetrics {
        double top = 0;
        double gap = 0;
        double buttonGap = 0;
        double titleLeft = 0;
        double buttonMargin = 0;
        double bottom = 0;
        double buttonAspectRatio = 0;
    };
    const LayoutMetrics& layoutMetrics() const;
    // The heading's font (the footnote text style).
    static kestros::ui::Font headingFont();
    // The shared metrics and the buttons' line height are made once per process; a test that
    // changes the device variant starts them again.
    static void resetSharedMetricsForTesting();

    // The width as asked; the height of the buttons at that width plus the heading and margins,
    // rounded up to a whole point.
    kestros::ui::Size sizeThatFits(kestros::ui::Size size) const override;

    const std::shared_ptr<kestros::ui::Label>& titleLabel() const { return titleLabel_; }
    const std::shared_ptr<PeltoHomeWorkButton>& homeButton() const { return homeButton_; }
    const std::shared_ptr<PeltoHomeWorkButton>& workButton() const { return workButton_; }
    void setTitleLabel(std::shared_ptr<kestros::ui::Label> l) { titleLabel_ = std::move(l); }
    void setHomeButton(std::shared_ptr<PeltoHomeWorkButton> b) { homeButton_ = std::move(b); }
    void setWorkButton(std::shared_ptr<PeltoHomeWorkButton> b) { workButton_ = std::move(b); }

    std::string className() const override { return "PeltoHomeWorkHeaderView"; }

    explicit PeltoHomeWorkHeaderView(const kestros::ui::Rect& frame);
    void build();

private:
    std::shared_ptr<PeltoHomeWorkButton> buttonWithImageNamed(const std::string& baseName, const std::string& title);

    std::shared_ptr<kestros::ui::Label> titleLabel_;
    std::shared_ptr<PeltoHomeWorkButton> homeButton_;
    std::shared_ptr<PeltoHomeWorkButton> workButton_;
};

}  // namespace peltomaps

#pragma once

// The fitness UI framework's arc view: a ring segment about a centre. The ring starts at the
// start angle (radians from the positive x axis, clockwise on screen) and runs clockwise over
// the fill fraction of a full turn, drawn with a gradient from the first gradient colour at its
// start to the second at its end, over the whole ring drawn in the base colour. The unfull
// percentage (0-100) empties the filled part from its start. An optional icon sits at the
// ring's start. Fill, emptying and moves (centre, radius, line width together) can be animated
// with a duration and a completion(finished); a new animation of the same value ends the running
// one with finished false. Animations step in frames of kFrameInterval on the main queue's clock
// (the manual clock in tests), ease-out. Main thread only.

#include <functional>
#include <memory>
#include <optional>

#include "kestros/ui/Color.h"
#include "kestros/ui/Image.h"
#include "kestros/ui/View.h"

namespace kestros::fitness {

class ArcView : public ui::View {
public:
    static std::shared_ptr<ArcView> create(const ui::Rect& frame = {});
    static constexpr double kFrameInterval = 1.0 / 60;
    using Completion = std::function<void(bool finished)>;

    double startAngle() const { return startAngle_; }
    void setStartAngle(double radians);
    double radius() const { return radius_; }
    void setRadius(double r);
    double lineWidth() const { return lineWidth_; }
    void setLineWidth(double w);
    // In the view's bounds.
    ui::Point arcCenter() const { return center_; }
    void setArcCenter(ui::Point c);
    ui::Color baseColor() const { return baseColor_; }
    void setBaseColor(ui::Color c);
    ui::Color gradientStartColor() const { return gradientStart_; }
    ui::Color gradientEndColor() const { return gradientEnd_; }
    void setGradientColors(ui::Color start, ui::Color end);
    const ui::ImagePtr& icon() const { return icon_; }
    void setIcon(ui::ImagePtr icon);
    bool showsIcon() const { return showsIcon_; }
    void setShowsIcon(bool s);

    // Fill fraction of a full turn, clamped to 0-1 (NaN reads 0).
    double percentageFull() const { return fill_; }
    void setPercentageFull(double fraction);
    void setPercentageFull(double fraction, double duration, Completion completion = {});
    // 0-100 (clamped), the share of the filled part emptied from its start.
    double unfullPercentage() const { return unfull_; }
    void setUnfullPercentage(double percent);
    void setUnfullPercentage(double percent, double duration, Completion completion = {});
    // Moves the ring to a new centre, radius and line width together.
    void moveTo(ui::Point center, double radius, double lineWidth, double duration, Completion completion = {});

    // The ring's drawn span now: start and end angles (equal when nothing is filled).
    std::pair<double, double> filledAngles() const;
    // The picture of the ring (drawn at the next layout pass after a change; also on demand).
    ui::ImagePtr renderedImage();

    void layoutSubviews() override;
    std::string className() const override { return "ArcView"; }

    explicit ArcView(const ui::Rect& frame);
    ~ArcView() override;

private:
    struct Tween;
    void changed();
    void run(int slot, double duration, std::function<void(double u)> step, Completion completion);
    void tick(int slot, uint64_t generation);
    void finish(int slot, bool finished);

    double startAngle_ = -1.5707963267948966;
    double radius_ = 20, lineWidth_ = 4;
    ui::Point center_;
    bool centerSet_ = false;
    ui::Color baseColor_ = ui::Color{0, 0, 0, 0};
    ui::Color gradientStart_ = ui::Color::whiteColor(), gradientEnd_ = ui::Color::whiteColor();
    ui::ImagePtr icon_;
    bool showsIcon_ = false;
    double fill_ = 0, unfull_ = 0;
    bool dirty_ = true;
    // Three animated values: 0 fill, 1 unfull, 2 move.
    std::unique_ptr<Tween> tweens_[3];
    uint64_t generation_[3] = {0, 0, 0};
};

}  // namespace kestros::fitness

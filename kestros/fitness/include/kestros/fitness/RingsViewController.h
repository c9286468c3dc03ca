#pragma once

// Progress rings of the fitness UI framework. A ring group holds concentric rings (ring 0 the
// outermost) of one diameter and thickness, each with a top and a bottom colour and a
// percentage (a fraction; above 1 the ring is full and, drawn again from its start, the
// overshoot shows as a second lap of the part above 1, up to kMaxPercentage). The rings view
// controller shows its groups, each centred in the view; it draws through arc views, so a
// percentage change can be animated (kPercentageAnimationDuration) and its completion runs once
// the ring has been set. The view takes no touches. Main thread only.

#include <functional>
#include <memory>
#include <vector>

#include "kestros/fitness/ArcView.h"
#include "kestros/ui/ViewController.h"

namespace kestros::fitness {

class RingsViewController;

class RingGroup {
public:
    static constexpr double kMaxPercentage = 5.0;
    static constexpr double kPercentageAnimationDuration = 0.75;
    static constexpr double kRingGap = 1.0;

    static std::shared_ptr<RingGroup> create(int numberOfRings);
    int numberOfRings() const { return int(rings_.size()); }

    double ringDiameter() const { return diameter_; }
    void setRingDiameter(double d);
    double ringThickness() const { return thickness_; }
    void setRingThickness(double t);
    // Out-of-range ring indexes are ignored.
    void setTopColor(ui::Color c, int ring);
    void setBottomColor(ui::Color c, int ring);
    ui::Color topColor(int ring) const;
    ui::Color bottomColor(int ring) const;
    double percentage(int ring) const;
    // Clamped to 0 - kMaxPercentage (NaN reads 0). completion(finished) runs once the ring shows
    // the value: at once when not animated (or the group is not shown yet).
    void setPercentage(double p, int ring, bool animated, std::function<void(bool finished)> completion = {});

    // The drawing of ring i's first lap and overshoot lap (for the controller and tests).
    std::shared_ptr<ArcView> arcView(int ring) const;
    std::shared_ptr<ArcView> overshootArcView(int ring) const;

    explicit RingGroup(int numberOfRings);

private:
    friend class RingsViewController;
    struct Ring {
        ui::Color top = ui::Color::whiteColor(), bottom = ui::Color::whiteColor();
        double percentage = 0;
        std::shared_ptr<ArcView> lap, overshoot;
    };
    void place(const ui::Rect& bounds);
    void applyColors(Ring& r);
    std::vector<Ring> rings_;
    double diameter_ = 40, thickness_ = 6;
    ui::Rect bounds_;
};

class RingsViewController : public ui::ViewController {
public:
    // ringsPerGroup: how many rings of each group are shown (the rest are ignored).
    static std::shared_ptr<RingsViewController> create(std::vector<std::shared_ptr<RingGroup>> groups,
                                                       int ringsPerGroup);
    const std::vector<std::shared_ptr<RingGroup>>& ringGroups() const { return groups_; }
    int ringsPerGroup() const { return ringsPerGroup_; }
    // Frames asked for per second (the arc views step no faster than their own rate).
    int preferredFramesPerSecond() const { return fps_; }
    void setPreferredFramesPerSecond(int fps) { fps_ = fps > 0 ? fps : 60; }

    void loadView() override;
    std::string className() const override { return "RingsViewController"; }

    RingsViewController(std::vector<std::shared_ptr<RingGroup>> groups, int ringsPerGroup);

private:
    std::vector<std::shared_ptr<RingGroup>> groups_;
    int ringsPerGroup_;
    int fps_ = 60;
};

}  // namespace kestros::fitness

#pragma once

// A row of the activity list: one activity name in a black label on a rounded background image
// (the row's slice of the list's gradient). The list controller sets the name, its font and the
// background image; the cell places the name by its baseline. The cell draws rasterised at the
// screen's scale. The taller last-workout row is its subclass
// (SRLActivityLastWorkoutCollectionViewCell.h). Main thread only.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "kestros/ui/CollectionView.h"
#include "kestros/ui/Font.h"
#include "kestros/ui/Label.h"

namespace stridelo {

// A range of UTF-16 code units (location, length).
struct SRLTextRange {
    uint32_t location = 0;
    uint32_t length = 0;
    bool operator==(const SRLTextRange&) const = default;
};

class SRLActivityListCollectionViewCell : public kestros::ui::CollectionViewCell {
public:
    // Left inset of every label.
    static constexpr double kLabelLeftInset = 7.5;
    static constexpr double kBackgroundCornerRadius = 5;

    // Total horizontal margin of the labels: 19.5 on the larger device, 17.5 otherwise.
    static double activityNameLabelTotalMargin();
    // The medium-weight face at 19 or 18 points.
    static kestros::ui::Font activityNameLabelFont();
    // Baseline of the name below the row's top in a list row: 27.5 or 23.5.
    static double listRowNameBaseline();

    const std::shared_ptr<kestros::ui::Label>& activityNameLabel() const { return activityNameLabel_; }
    const std::shared_ptr<kestros::ui::ImageView>& backgroundImageView() const { return backgroundImageView_; }

    void layoutSubviews() override;
    std::string className() const override { return "SRLActivityListCollectionViewCell"; }
    // The name label's y: by its baseline for the class's font size, centred for a fitted smaller one.
    double _activityNameLabelY() const;
    // How many layout passes ran (tests see whether a change asked for one).
    uint64_t layoutCount() const { return layoutCount_; }

    // Builds the labels (once); makeActivityListCellOfClass calls it.
    void setUpSubviewsOnce();

    // initWithFrame: (the collection view gives the frame).
    explicit SRLActivityListCollectionViewCell(std::string reuseIdentifier);

protected:
    // Builds the labels once the cell is shared (the toolkit's views cannot take subviews before).
    virtual void setUpSubviews();
    void placeLabelAtLeft(kestros::ui::Label& label, double y) const;

private:
    template <class T, class... A>
    friend std::shared_ptr<T> kestros::ui::makeView(A&&...);
    std::shared_ptr<kestros::ui::Label> activityNameLabel_;
    std::shared_ptr<kestros::ui::ImageView> backgroundImageView_;
    uint64_t layoutCount_ = 0;
    bool setUp_ = false;
};

// Makes a cell of this class or a subclass ready for use (labels built).
template <class T>
std::shared_ptr<T> makeActivityListCellOfClass(std::string reuseIdentifier) {
    auto cell = kestros::ui::makeView<T>(std::move(reuseIdentifier));
    cell->setUpSubviewsOnce();
    return cell;
}

}  // namespace stridelo

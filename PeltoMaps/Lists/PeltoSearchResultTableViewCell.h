#pragma once

// A row of the result list: the place's name, its address (or category), five stars or a
// no-reviews text, and the travel distance at the right. Reused: each item replaces only the
// rating row's constraints.
//
// The rows are measured from baseline to baseline: the vertical constraints tie the labels'
// baselines, and the row's height is the sum of the distances.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "PeltoMaps/Theme/PeltoTheme.h"
#include "PeltoMaps/UI/MapsAutoLayoutContext.h"
#include "kestros/maps/MapItem.h"
#include "kestros/ui/Label.h"
#include "kestros/ui/LayoutConstraint.h"
#include "kestros/ui/TableView.h"

namespace peltomaps {

// Posted on the default centre when the wearer's text size changes.
inline constexpr char kPeltoContentSizeCategoryDidChangeNotification[] = "PeltoContentSizeCategoryDidChange";

// The three star images, each drawn once per process.
kestros::ui::ImagePtr PeltoStarOnImage();
kestros::ui::ImagePtr PeltoStarOffImage();
kestros::ui::ImagePtr PeltoStarHalfImage();

// A five-star rating row: whole and half stars from a score of 0 to 5 stars.
class PeltoStarRatingView : public kestros::ui::View {
public:
    static std::shared_ptr<PeltoStarRatingView> create();
    float rating() const { return rating_; }
    void setRating(float r);
    int numberOfRatingLevels() const { return 5; }
    // The image of each star, left to right, for the current rating.
    std::vector<kestros::ui::ImagePtr> starImages() const;
    kestros::ui::Size sizeThatFits(kestros::ui::Size) const override;
    std::string className() const override { return "PeltoStarRatingView"; }
    explicit PeltoStarRatingView(const kestros::ui::Rect& frame) : View(frame) {}

private:
    float rating_ = 0;
    std::vector<std::shared_ptr<kestros::ui::ImageView>> stars_;
};

class PeltoSearchResultTableViewCell : public kestros::ui::TableViewCell {
public:
    static std::shared_ptr<PeltoSearchResultTableViewCell> create(const std::string& reuseIdentifier);
    explicit PeltoSearchResultTableViewCell(std::string reuseIdentifier);
    ~PeltoSearchResultTableViewCell() override;

    void setItem(const kestros::maps::MapItemPtr& item);
    const kestros::maps::MapItemPtr& item() const { return item_; }
    bool shouldShowCategoryAsAddress() const { return showCategoryAsAddress_; }
    void setShowCategoryAsAddress(bool s) { showCategoryAsAddress_ = s; }
    void textSizeChanged();
    void updateConstraints();
    // The height the cell's constraints give its content (at least 37.5 points).
    double contentHeight() const;
    // The vertical distances of the layout: top to the name's baseline, name to address
    // baseline, address baseline to the rating row (the stars' bottom or the no-reviews
    // baseline), and the rating row to the bottom.
    struct VerticalMetrics {
        double nameBaseline = 0, addressBaseline = 0, ratingRow = 0, bottom = 0;
    };
    const VerticalMetrics& verticalMetrics() const { return metrics_; }

    const std::shared_ptr<kestros::ui::Label>& nameLabel() const { return nameLabel_; }
    const std::shared_ptr<kestros::ui::Label>& addressLabel() const { return addressLabel_; }
    const std::shared_ptr<kestros::ui::Label>& distanceLabel() const { return distanceLabel_; }
    const std::shared_ptr<kestros::ui::Label>& noReviewsLabel() const { return noReviewsLabel_; }
    const std::shared_ptr<PeltoStarRatingView>& ratingView() const { return ratingView_; }
    const kestros::ui::LayoutConstraintPtr& nameLabelConstraint() const { return nameLabelConstraint_; }
    const kestros::ui::LayoutConstraintPtr& addressLabelConstraint() const { return addressLabelConstraint_; }
    const kestros::ui::LayoutConstraintPtr& ratingConstraint() const { return ratingConstraint_; }
    const kestros::ui::LayoutConstraintPtr& bottomConstraint() const { return bottomConstraint_; }
    const std::shared_ptr<MapsAutoLayoutContext>& context() const { return context_; }
    const PeltoFont& titleFont() const { return titleFont_; }
    const PeltoFont& distanceFont() const { return distanceFont_; }

    std::string className() const override { return "PeltoSearchResultTableViewCell"; }
    void build();

private:
    std::shared_ptr<kestros::ui::Label> nameLabel_, addressLabel_, distanceLabel_, noReviewsLabel_;
    std::shared_ptr<PeltoStarRatingView> ratingView_;
    kestros::ui::LayoutConstraintPtr nameLabelConstraint_, addressLabelConstraint_, ratingConstraint_, bottomConstraint_;
    // The heights of the name, address, no-reviews and distance labels: one line of their font.
    std::vector<kestros::ui::LayoutConstraintPtr> lineHeightConstraints_;
    VerticalMetrics metrics_;
    PeltoFont titleFont_, distanceFont_;
    std::shared_ptr<MapsAutoLayoutContext> context_;
    bool showCategoryAsAddress_ = false;
    kestros::maps::MapItemPtr item_;
    uint64_t textSizeObserver_ = 0;
};

}  // namespace peltomaps

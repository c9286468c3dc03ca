#pragma once

// A row with a leading image, a title and an optional detail line (recent places of the search
// screen, recent directions of the place card). The owner fills the three views, then calls
// updateLayout.

#include <memory>
#include <string>

#include "PeltoMaps/Theme/PeltoTheme.h"
#include "PeltoMaps/UI/MapsAutoLayoutContext.h"
#include "kestros/ui/Font.h"
#include "kestros/ui/Label.h"
#include "kestros/ui/LayoutConstraint.h"
#include "kestros/ui/TableView.h"

namespace peltomaps {

class PeltoTruncatingSearchCell : public kestros::ui::TableViewCell {
public:
    static std::shared_ptr<PeltoTruncatingSearchCell> create(const std::string& reuseIdentifier);
    explicit PeltoTruncatingSearchCell(std::string reuseIdentifier);
    ~PeltoTruncatingSearchCell() override;

    const std::shared_ptr<kestros::ui::Label>& titleLabel() const { return titleLabel_; }
    const std::shared_ptr<kestros::ui::Label>& detailLabel() const { return detailLabel_; }
    const std::shared_ptr<kestros::ui::ImageView>& imageView() const { return imageView_; }

    // Installs the layout for the current texts (the detail line only when it has text).
    void updateLayout();
    void textSizeChanged();
    virtual void updateConstraints();
    // The content's fitting size 8 points narrower, plus the table's gap separator height; the
    // base answer while the content holds no constraints.
    kestros::ui::Size systemLayoutSizeFittingSize(kestros::ui::Size target, float horizontalPriority,
                                                  float verticalPriority);

    const std::shared_ptr<MapsAutoLayoutContext>& context() const { return context_; }
    const kestros::ui::LayoutConstraintPtr& detailLabelConstraint() const { return detailLabelConstraint_; }
    const PeltoFont& largeFont() const { return largeFont_; }
    const PeltoFont& smallFont() const { return smallFont_; }

    std::string className() const override { return "PeltoTruncatingSearchCell"; }
    void build();

private:
    std::shared_ptr<MapsAutoLayoutContext> context_;
    kestros::ui::LayoutConstraintPtr detailLabelConstraint_;
    PeltoFont largeFont_, smallFont_;
    std::shared_ptr<kestros::ui::ImageView> imageView_;
    std::shared_ptr<kestros::ui::Label> titleLabel_, detailLabel_;
    uint64_t textSizeObserver_ = 0;
};

}  // namespace peltomaps

#pragma once

// A two-label list row: a one-line white title over a detail of up to three lines in the light
// text colour, laid out by constraints (a margin of 8 on both sides, baselines 16.5 points apart,
// at least 37.5 points high). The fonts follow the wearer's text size (the app's content-size
// notification). Main queue only.

#include <memory>
#include <optional>
#include <string>

#include "kestros/notify/NotificationCenter.h"
#include "kestros/ui/Label.h"
#include "kestros/ui/LayoutConstraint.h"
#include "kestros/ui/TableView.h"
#include "kestros/ui/Text.h"
#include "PeltoMaps/Theme/PeltoTheme.h"
#include "PeltoMaps/UI/MapsAutoLayoutContext.h"

namespace peltomaps {

class PeltoPillTableViewDetailCell : public kestros::ui::TableViewCell {
public:
    static std::shared_ptr<PeltoPillTableViewDetailCell> create(std::string reuseIdentifier);
    ~PeltoPillTableViewDetailCell() override;

    static bool requiresConstraintBasedLayout() { return true; }

    const std::shared_ptr<kestros::ui::Label>& titleLabel() const { return titleLabel_; }
    const std::shared_ptr<kestros::ui::Label>& detailLabel() const { return detailLabel_; }
    const PeltoFont& titleFont() const { return titleFont_; }
    const PeltoFont& detailFont() const { return detailFont_; }
    // The layout context stays unset: the constraints are built once and installed as they are.
    const std::shared_ptr<MapsAutoLayoutContext>& context() const { return context_; }

    std::string titleText() const { return titleLabel_->text(); }
    void setTitleText(std::string text) { titleLabel_->setText(std::move(text)); }
    std::optional<kestros::ui::AttributedString> attributedTitleText() const { return titleLabel_->attributedText(); }
    void setAttributedTitleText(kestros::ui::AttributedString text) { titleLabel_->setAttributedText(std::move(text)); }
    std::string detailText() const { return detailLabel_->text(); }
    void setDetailText(std::string text) { detailLabel_->setText(std::move(text)); }
    std::optional<kestros::ui::AttributedString> attributedDetailText() const { return detailLabel_->attributedText(); }
    void setAttributedDetailText(kestros::ui::AttributedString text) { detailLabel_->setAttributedText(std::move(text)); }

    // The text size changed: both fonts are fetched again.
    void textSizeChanged();

    // How hard each label keeps its size (horizontal, vertical), as the layout is built.
    struct LabelPriorities {
        float compressionResistanceHorizontal, compressionResistanceVertical;
        float huggingHorizontal, huggingVertical;
    };
    static constexpr LabelPriorities kTitlePriorities{750, 1000, 250, 1000};
    static constexpr LabelPriorities kDetailPriorities{750, 1000, 250, 250};

    std::string className() const override { return "PeltoPillTableViewDetailCell"; }

    explicit PeltoPillTableViewDetailCell(std::string reuseIdentifier) : TableViewCell(std::move(reuseIdentifier)) {}

private:
    void build();

    std::shared_ptr<kestros::ui::Label> titleLabel_;
    std::shared_ptr<kestros::ui::Label> detailLabel_;
    std::shared_ptr<MapsAutoLayoutContext> context_;
    PeltoFont titleFont_;
    PeltoFont detailFont_;
    kestros::notify::ObserverToken textSizeToken_;
};

}  // namespace peltomaps

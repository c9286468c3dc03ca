#pragma once

// The summary's metric row: an upper-case title above a large coloured value with a smaller unit
// after it, an optional picture at the right and a thin divider line. Laid out by hand with fixed
// point values for the smaller and the larger display. Main thread only.

#include <memory>
#include <optional>
#include <string>

#include "kestros/ui/Label.h"
#include "kestros/ui/TableView.h"

namespace stridelo {

// A label for a no-data text: the system font 12 / 13, wrapping words, any number of lines. The
// cell shows one and the row height measures one.
std::shared_ptr<kestros::ui::Label> SRLSummaryCreateNoDataLabel();

class SRLSummaryColoredDetailTableViewCell : public kestros::ui::TableViewCell {
public:
    // initWithStyle:reuseIdentifier:
    static std::shared_ptr<SRLSummaryColoredDetailTableViewCell> create(std::string reuseIdentifier);

    // The title in the locale's upper case.
    void setTitleString(const std::string& title);
    // A missing text counts as empty; both are kept in the locale's upper case.
    void setDetailString(const std::optional<std::string>& detail, const std::optional<std::string>& suffix,
                         kestros::ui::Color textColor);
    // Shown instead of a value (the cell is never given both).
    void setNoDataString(const std::string& text, kestros::ui::Color textColor);
    void setCustomAccessoryView(kestros::ui::ViewPtr view);
    const kestros::ui::ViewPtr& customAccessoryView() const { return customAccessoryView_; }
    void setLineHidden(bool hidden);

    // Title baseline + middle + bottom: 49.0 / 56.0 without a no-data text.
    static double rowHeightWithNoDataString(const std::optional<std::string>& noDataString);

    const std::shared_ptr<kestros::ui::Label>& titleLabel() const { return titleLabel_; }
    const std::shared_ptr<kestros::ui::Label>& detailLabel() const { return detailLabel_; }
    const std::shared_ptr<kestros::ui::Label>& noDataLabel() const { return noDataLabel_; }
    const kestros::ui::ViewPtr& lineView() const { return lineView_; }
    const kestros::ui::Font& detailFont() const { return detailFont_; }
    const kestros::ui::Font& suffixFont() const { return suffixFont_; }
    const std::string& detailString() const { return detailString_; }
    const std::string& suffixString() const { return suffixString_; }
    kestros::ui::Color textColor() const { return textColor_; }
    // Right to left follows the locale unless a test pins it.
    bool isLayoutRightToLeft() const;
    void setLayoutRightToLeft(std::optional<bool> rightToLeft) { forcedRightToLeft_ = rightToLeft; }

    void layoutSubviews() override;
    std::string className() const override { return "SRLSummaryColoredDetailTableViewCell"; }

    explicit SRLSummaryColoredDetailTableViewCell(std::string reuseIdentifier);

private:
    void _setupUI();
    void _formatDetailLabel();
    void _resizeFontsIfNeededToFitWidth(double width);

    std::shared_ptr<kestros::ui::Label> titleLabel_, detailLabel_, noDataLabel_;
    kestros::ui::Font detailFont_, suffixFont_;
    kestros::ui::ViewPtr lineView_;
    std::string detailString_, suffixString_;
    kestros::ui::Color textColor_ = kestros::ui::Color::whiteColor();
    kestros::ui::ViewPtr customAccessoryView_;
    std::optional<bool> forcedRightToLeft_;
};

}  // namespace stridelo

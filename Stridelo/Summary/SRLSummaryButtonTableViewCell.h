#pragma once

// The summary's button rows (save, discard, done): one full-width rounded button of a fixed
// height, with a top and bottom margin that depend on the row's kind. Main thread only.

#include <cstdint>
#include <memory>
#include <string>

#include "kestros/ui/ButtonView.h"
#include "kestros/ui/TableView.h"

namespace stridelo {

// The row kinds: 0 save, 1 discard, 2 done.
inline constexpr int64_t kSRLSummaryButtonCellTypeSave = 0;
inline constexpr int64_t kSRLSummaryButtonCellTypeDiscard = 1;
inline constexpr int64_t kSRLSummaryButtonCellTypeDone = 2;

class SRLSummaryButtonTableViewCell : public kestros::ui::TableViewCell {
public:
    // initWithStyle:reuseIdentifier:title:buttonCellType: (the controller sets the button's
    // colour and action).
    static std::shared_ptr<SRLSummaryButtonTableViewCell> create(std::string reuseIdentifier, const std::string& title,
                                                                 int64_t buttonCellType);

    const std::shared_ptr<kestros::ui::ButtonView>& button() const { return button_; }
    void setButton(std::shared_ptr<kestros::ui::ButtonView> button) { button_ = std::move(button); }
    int64_t buttonCellType() const { return buttonCellType_; }

    // The button's height plus the kind's margins.
    static double rowHeightForButtonCellType(int64_t buttonCellType);
    static double buttonHeight();

    void layoutSubviews() override;
    std::string className() const override { return "SRLSummaryButtonTableViewCell"; }

    explicit SRLSummaryButtonTableViewCell(std::string reuseIdentifier);

private:
    int64_t buttonCellType_ = 0;
    std::shared_ptr<kestros::ui::ButtonView> button_;
};

}  // namespace stridelo

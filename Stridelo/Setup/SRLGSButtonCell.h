#pragma once

// A table row whose text label sits centred in the row: a button-like row of the wrist UI
// framework's tables. Nothing in the app makes one yet; table screens may use it for a row that
// acts as a button.

#include <memory>
#include <string>

#include "kestros/ui/Label.h"
#include "kestros/ui/TableView.h"

namespace stridelo {

class SRLGSButtonCell : public kestros::ui::TableViewCell {
public:
    static std::shared_ptr<SRLGSButtonCell> create(std::string reuseIdentifier);

    // The row's content, as large as the row; the text label lies in it.
    const kestros::ui::ViewPtr& contentView() const { return contentView_; }
    const std::shared_ptr<kestros::ui::Label>& textLabel() const { return textLabel_; }

    void layoutSubviews() override;
    std::string className() const override { return "SRLGSButtonCell"; }

    explicit SRLGSButtonCell(std::string reuseIdentifier) : TableViewCell(std::move(reuseIdentifier)) {}

private:
    kestros::ui::ViewPtr contentView_;
    std::shared_ptr<kestros::ui::Label> textLabel_;
};

}  // namespace stridelo

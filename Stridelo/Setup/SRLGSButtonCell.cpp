/*
 * Builds a table cell from a content view and a white label, and centres the label again on each
 * layout pass.
 */
#include "Stridelo/Setup/SRLGSButtonCell.h"

namespace stridelo {

// layoutSubviews uses both subviews without a null check, and only this factory creates them.
std::shared_ptr<SRLGSButtonCell> SRLGSButtonCell::create(std::string reuseIdentifier) {
    auto cell = kestros::ui::makeView<SRLGSButtonCell>(std::move(reuseIdentifier));
    cell->contentView_ = kestros::ui::View::create(cell->bounds());
    cell->contentView_->setAutoresizingMask(kestros::ui::kFlexibleWidth | kestros::ui::kFlexibleHeight);
    cell->addSubview(cell->contentView_);
    cell->textLabel_ = kestros::ui::Label::create();
    cell->textLabel_->setTextColor(kestros::ui::Color::whiteColor());
    cell->contentView_->addSubview(cell->textLabel_);
    return cell;
}

void SRLGSButtonCell::layoutSubviews() {
    TableViewCell::layoutSubviews();
    contentView_->setFrame(bounds());
    // Sized before it is placed, so the final size is what gets centred: in a 180 x 40 row, around
    // (90, 20).
    textLabel_->sizeToFit();
    const auto frame = contentView_->frame();
    textLabel_->setCenter({frame.width() * 0.5, frame.height() * 0.5});
}

}  // namespace stridelo

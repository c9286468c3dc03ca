#include "Whirlex/Notifications/WLXNotificationListCell.h"

#include <algorithm>

namespace whirlex {

using namespace kestros;

std::shared_ptr<WLXNotificationListCell> WLXNotificationListCell::create(std::string reuseIdentifier) {
    auto cell = ui::makeView<WLXNotificationListCell>(std::move(reuseIdentifier));
    cell->setBackgroundColor(ui::Color::rgb(0.16, 0.16, 0.17, 1));
    cell->setCornerRadius(8);
    cell->iconView = ui::ImageView::create();
    cell->appLabel = ui::Label::create();
    cell->appLabel->setFont(ui::Font::system(13));
    cell->appLabel->setTextColor(ui::Color::rgb(0.65, 0.65, 0.68, 1));
    cell->titleLabel = ui::Label::create();
    cell->titleLabel->setFont(ui::Font::boldSystem(15));
    cell->titleLabel->setTextColor(ui::Color::whiteColor());
    cell->messageLabel = ui::Label::create();
    cell->messageLabel->setFont(ui::Font::system(15));
    cell->messageLabel->setTextColor(ui::Color::whiteColor());
    cell->messageLabel->setNumberOfLines(0);
    for (auto v : std::initializer_list<ui::ViewPtr>{cell->iconView, cell->appLabel, cell->titleLabel, cell->messageLabel})
        cell->addSubview(v);
    return cell;
}

void WLXNotificationListCell::layoutSubviews() {
    TableViewCell::layoutSubviews();
    const double w = bounds().size.width, pad = WLXNotificationListBasicCellFactory::kPadding;
    const double line = WLXNotificationListBasicCellFactory::kLineHeight;
    iconView->setFrame(ui::Rect(pad, pad, line, line));
    iconView->setCornerRadius(iconStyle == 0 ? line / 2 : 3);
    iconView->setClipsToBounds(true);
    appLabel->setFrame(ui::Rect(2 * pad + line, pad, std::max(0.0, w - 3 * pad - line), line));
    titleLabel->setFrame(ui::Rect(pad, pad + line, std::max(0.0, w - 2 * pad), line));
    messageLabel->setFrame(
        ui::Rect(pad, pad + 2 * line, std::max(0.0, w - 2 * pad), std::max(0.0, bounds().size.height - 2 * line - 2 * pad)));
}

void WLXNotificationListBasicCellFactory::configureCell(ui::TableViewCell& cell, const postrel::PSTBulletin& bulletin,
                                                        const std::string& appName, const ui::ImagePtr& icon,
                                                        uint32_t iconStyle) {
    auto* c = dynamic_cast<WLXNotificationListCell*>(&cell);
    if (!c) return;
    c->iconView->setImage(icon);
    c->iconStyle = iconStyle;
    c->appLabel->setText(appName);
    c->titleLabel->setText(bulletin.title);
    c->messageLabel->setText(bulletin.message);
    c->setNeedsLayout();
}

double WLXNotificationListBasicCellFactory::heightForCellDisplayingBulletin(const postrel::PSTBulletin& bulletin) {
    const size_t lines = bulletin.message.empty() ? 0 : (bulletin.message.size() + kCharactersPerLine - 1) / kCharactersPerLine;
    return (2 + double(lines)) * kLineHeight * textScale + 2 * kPadding + 4;
}

}  // namespace whirlex

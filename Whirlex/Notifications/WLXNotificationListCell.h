#pragma once

// What the notification list asks of whoever makes its cells, and the plain cell it uses until a
// richer maker is given: the icon, the app's name, the title and the message, one under the other.

#include <cstdint>
#include <memory>
#include <string>

#include "kestros/postrel/Bulletin.h"
#include "kestros/ui/Image.h"
#include "kestros/ui/Label.h"
#include "kestros/ui/TableView.h"

namespace whirlex {

class WLXNotificationListCellFactory {
public:
    virtual ~WLXNotificationListCellFactory() = default;
    virtual std::string reuseIdentifierForBulletin(const kestros::postrel::PSTBulletin& bulletin) = 0;
    virtual kestros::ui::TableViewCellPtr newCellForBulletin(const kestros::postrel::PSTBulletin& bulletin) = 0;
    virtual void configureCell(kestros::ui::TableViewCell& cell, const kestros::postrel::PSTBulletin& bulletin,
                               const std::string& appName, const kestros::ui::ImagePtr& icon, uint32_t iconStyle) = 0;
    virtual double heightForCellDisplayingBulletin(const kestros::postrel::PSTBulletin& bulletin) = 0;
    // 0 automatic, 1 round, 2 square.
    virtual uint32_t iconShapeForBulletin(const kestros::postrel::PSTBulletin&) { return 0; }
    virtual bool willReconfigureCellWhenModifyingBulletin(const kestros::postrel::PSTBulletin&,
                                                          const kestros::postrel::PSTBulletin&) {
        return true;
    }
    // True: the maker acted on the tapped bulletin itself.
    virtual bool performActionForBulletin(const kestros::postrel::PSTBulletin&) { return false; }
};

class WLXNotificationListCell : public kestros::ui::TableViewCell {
public:
    static constexpr const char* kReuseIdentifier = "WLXNotificationListCell";
    static std::shared_ptr<WLXNotificationListCell> create(std::string reuseIdentifier = kReuseIdentifier);
    explicit WLXNotificationListCell(std::string id) : TableViewCell(std::move(id)) {}
    void layoutSubviews() override;
    std::string className() const override { return "WLXNotificationListCell"; }

    std::shared_ptr<kestros::ui::ImageView> iconView;
    std::shared_ptr<kestros::ui::Label> appLabel, titleLabel, messageLabel;
    uint32_t iconStyle = 0;
};

class WLXNotificationListBasicCellFactory : public WLXNotificationListCellFactory {
public:
    // Heights of the app line, the title line and each message line; the text size scales them.
    static constexpr double kLineHeight = 18, kPadding = 8;
    static constexpr size_t kCharactersPerLine = 22;
    std::string reuseIdentifierForBulletin(const kestros::postrel::PSTBulletin&) override {
        return WLXNotificationListCell::kReuseIdentifier;
    }
    kestros::ui::TableViewCellPtr newCellForBulletin(const kestros::postrel::PSTBulletin&) override {
        return WLXNotificationListCell::create();
    }
    void configureCell(kestros::ui::TableViewCell& cell, const kestros::postrel::PSTBulletin& bulletin,
                       const std::string& appName, const kestros::ui::ImagePtr& icon, uint32_t iconStyle) override;
    double heightForCellDisplayingBulletin(const kestros::postrel::PSTBulletin& bulletin) override;
    // The wearer's text size: 1 is the standard size.
    double textScale = 1;
};

}  // namespace whirlex

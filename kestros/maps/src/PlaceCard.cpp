/*
 * Shows a place as a table card made of sections, most of them drawn with a shared pill-shaped
 * cell. updateWithMapItem asks the provider for the sections of an item, stores them in order and
 * reloads the table. The nested Table adapter then answers the table's questions by passing each
 * one to the section at that index. A tap goes from the adapter to selectRow, on to the section's
 * action, and from there to the card's delegate. Row heights are worked out apart from the cells,
 * so text and insets must agree in both places.
 */
#include "kestros/maps/PlaceCard.h"

#include <algorithm>
#include <cmath>

#include "kestros/ui/ImageContext.h"
#include "kestros/ui/Screen.h"
#include "kestros/ui/SystemColors.h"

namespace kestros::maps {

ui::Color droppedPinTintColor() { return ui::Color::rgb(0.58, 0.35, 0.92); }

// ---- the pill cell ----

std::shared_ptr<PillLabelCell> PillLabelCell::create(std::string reuseIdentifier) {
    // The subviews are added once the cell is fully constructed, not from within its constructor.
    auto cell = ui::makeView<PillLabelCell>(std::move(reuseIdentifier));
    cell->setUpCell();
    return cell;
}

PillLabelCell::PillLabelCell(std::string reuseIdentifier) : ui::TableViewCell(std::move(reuseIdentifier)) {}

namespace {
constexpr double kCellInset = 8;
constexpr double kCellGap = 2;  // between one pill and the next
constexpr double kCellImage = 24;
constexpr double kTightLetterSpacing = -0.5;  // points between letters of a title that overflows
}  // namespace

double PillLabelCell::leftImageWidth() { return kCellImage; }

void PillLabelCell::setUpCell() {
    pill_ = ui::View::create();
    pill_->setBackgroundColor(ui::Color::white(0.13));
    pill_->layer()->setCornerRadius(8);
    title_ = ui::Label::create();
    title_->setTextColor(ui::Color::whiteColor());
    title_->setNumberOfLines(2);
    image_ = ui::ImageView::create();
    leftImage_ = ui::ImageView::create();
    // The pill goes in first so that the title and images lie over it.
    addSubview(pill_);
    addSubview(title_);
    addSubview(image_);
    addSubview(leftImage_);
    setBackgroundColor(ui::Color::black());
}

namespace {

// Whether the title would be cut at this width: one line wider than the width, or more lines than
// the title may have (the text wrapped without a limit runs taller than within it).
bool titleOverflows(ui::Label& title, double width, double height) {
    const int lines = title.numberOfLines();
    // A single line cannot wrap, so its natural width is compared with the room there is. With a
    // limit of 0 lines, tested next, nothing is cut for want of lines.
    if (lines == 1) return title.sizeThatFits({0, height}).width > width;
    if (lines == 0) return false;
    const double within = title.sizeThatFits({width, 0}).height;
    title.setNumberOfLines(0);
    const double unlimited = title.sizeThatFits({width, 0}).height;
    // This is the label on screen, not a copy, so its own limit must be put back after measuring.
    title.setNumberOfLines(lines);
    // If two lines measure 36 and the whole text 54, then 54 > 36.5 and the title overflows. The
    // half point keeps rounding differences from counting as another line.
    return unlimited > within + 0.5;
}

}  // namespace

void PillLabelCell::layoutSubviews() {
    ui::TableViewCell::layoutSubviews();
    const auto b = bounds();
    // The gap is taken from the bottom of the row: a row 44 high gets a pill of 42, and images and
    // title are placed within those 42.
    const double height = std::max(0.0, b.size.height - kCellGap);
    pill_->setFrame({0, 0, b.size.width, height});
    const bool hasImage = image_->image() != nullptr;
    // In a cell 180 wide, the image starts at 180 - 8 - 24 = 148, or at (180 - 24) / 2 = 78 when
    // centred.
    const double imageX = centersImage_ ? (b.size.width - kCellImage) / 2 : b.size.width - kCellInset - kCellImage;
    image_->setFrame({imageX, (height - kCellImage) / 2, kCellImage, kCellImage});
    image_->setHidden(!hasImage);
    // An image at the edge takes 24 + 2 * 8 = 40 from the title. A centred one takes nothing, so
    // the title may run beneath it.
    const double right = hasImage && !centersImage_ ? kCellImage + 2 * kCellInset : kCellInset;
    const bool hasLeftImage = leftImage_->image() != nullptr;
    leftImage_->setFrame({kCellInset, (height - kCellImage) / 2, kCellImage, kCellImage});
    leftImage_->setHidden(!hasLeftImage);
    const double left = hasLeftImage ? kCellImage + 2 * kCellInset : kCellInset;
    // At a width of 180 the title gets 164 without images, 132 with one at an edge and 100 with
    // both. The floor of 0 covers cells narrower than their insets.
    const double titleWidth = std::max(0.0, b.size.width - left - right);
    title_->setFrame({left, 0, titleWidth, height});
    // Spacing returns to 0 before measuring, because tight spacing left from an earlier layout
    // would make a long title seem to fit.
    if (tightensTitle_) {
        // Try the normal spacing first, then the tight one, and cut only what still overflows.
        title_->setLetterSpacing(0);
        if (titleOverflows(*title_, titleWidth, height)) title_->setLetterSpacing(kTightLetterSpacing);
    }
}

// ---- standard sections ----

namespace {

std::shared_ptr<PillLabelCell> pillCell(ui::TableView& table, const std::string& identifier) {
    // A reused cell keeps what its last user set, such as line limit or centring. Each kind of
    // section therefore has its own identifier, so these settings do not leak between kinds. A
    // queued cell of another class is passed over and a new one is made.
    if (auto reused = std::dynamic_pointer_cast<PillLabelCell>(table.dequeueReusableCell(identifier))) return reused;
    return PillLabelCell::create(identifier);
}

}  // namespace

namespace {

// The header's text: the name in bold, then the category and (when asked) the address in grey.
ui::AttributedString headerText(const MapItem* item, bool showsAddress) {
    // Used both to fill the header cell and to measure its row, so the height belongs to exactly
    // the text shown. No item gives an empty text.
    ui::AttributedString text;
    if (!item) return text;
    text.append(item->name().value_or(""), {.font = ui::Font::system(16, ui::FontWeight::Semibold), .color = ui::Color::whiteColor()});
    const ui::TextAttributes detail{.font = ui::Font::system(13), .color = ui::SystemColors::grey()};
    // The line break belongs to the part it introduces, so a missing category or address leaves no
    // blank line.
    if (auto category = item->firstLocalizedCategoryName()) text.append("\n" + *category, detail);
    if (showsAddress && !item->singleLineAddress().empty()) text.append("\n" + item->singleLineAddress(), detail);
    return text;
}

}  // namespace

ui::TableViewCellPtr PlaceCardHeaderSection::cellForRow(int, ui::TableView& table) {
    auto cell = pillCell(table, "PlaceCardHeader");
    // No line limit, matching the measurement in heightForRow; a limit here would cut text for
    // which the row has room.
    cell->titleLabel()->setNumberOfLines(0);
    cell->titleLabel()->setAttributedText(headerText(mapItem().get(), showsAddress_));
    cell->setSelectionStyle(PillLabelCell::SelectionStyle::None);
    return cell;
}

double PlaceCardHeaderSection::heightForRow(int, double width) const {
    auto label = ui::Label::create();
    label->setNumberOfLines(0);
    label->setAttributedText(headerText(mapItem().get(), showsAddress_));
    // The same width that layoutSubviews gives a title without images: 180 - 16 = 164. The floor
    // of 1 keeps the width positive in a very narrow table.
    const auto fit = label->sizeThatFits({std::max(1.0, width - 2 * kCellInset), 10000});
    // A text 50.3 high gives 51 + 16 + 2 = 69: rounded up so nothing is clipped, then an inset
    // above and below, then the gap that the pill leaves free.
    return std::ceil(fit.height) + 2 * kCellInset + kCellGap;
}

double PlaceCardViewController::pillRowHeight(const std::string& text, const ui::Font& font, double width, int lines) {
    auto label = ui::Label::create();
    label->setFont(font);
    label->setNumberOfLines(lines);
    label->setText(text);
    // Sets aside 24 + 3 * 8 = 48, the room layoutSubviews uses for one image at an edge, so a
    // width of 180 leaves 132. A cell without an image has width to spare.
    const auto fit = label->sizeThatFits({std::max(1.0, width - kCellImage - 3 * kCellInset), 10000});
    // Short texts still get the table's default height; only taller ones stretch the row.
    return std::max(ui::TableView::kDefaultRowHeight, std::ceil(fit.height) + 2 * kCellInset + kCellGap);
}

// Without a phone number the section has no rows, so it shows no empty pill.
int PlaceCardBusinessSection::numberOfRows() const { return mapItem() && mapItem()->phoneNumber() ? 1 : 0; }

ui::TableViewCellPtr PlaceCardBusinessSection::cellForRow(int, ui::TableView& table) {
    auto cell = pillCell(table, "PlaceCardPhone");
    cell->titleLabel()->setText(mapItem() ? mapItem()->phoneNumber().value_or("") : "");
    return cell;
}

double PlaceCardBusinessSection::heightForRow(int, double width) const {
    // Must measure the same string that cellForRow shows, or the row will not fit its text.
    return PlaceCardViewController::pillRowHeight(mapItem() ? mapItem()->phoneNumber().value_or("") : "", ui::Font::system(15),
                                                  width, 2);
}

void PlaceCardBusinessSection::notifyDelegateForActionAtRow(int) {
    // The card owns its sections, so they refer back to it weakly; a strong pointer would keep
    // both alive for ever. If the card is gone, the tap does nothing.
    auto card = card_.lock();
    if (!card || !mapItem() || !mapItem()->phoneNumber()) return;
    if (auto d = card->delegate()) d->placeCardViewControllerDidSelectPhoneNumber(*card, *mapItem()->phoneNumber());
}

namespace {

// The snapshot's pin: a disc of the pin's colour with a white rim.
ui::ImagePtr pinImage(ui::Color tint) {
    constexpr double kSide = 16;
    // Drawn at the screen's scale so that the small disc stays sharp on dense displays.
    ui::ImageContext context({kSide, kSide}, false, ui::Screen::main().scale());
    context.addArc({kSide / 2, kSide / 2}, kSide / 2, 0, 2 * M_PI, true);
    context.closePath();
    context.fillPath(ui::Color::whiteColor());
    // Radius 5 over the white disc of radius 8 leaves a rim 3 points wide. The white must be
    // filled first or it would cover the colour.
    context.addArc({kSide / 2, kSide / 2}, kSide / 2 - 3, 0, 2 * M_PI, true);
    context.closePath();
    context.fillPath(tint);
    return context.image();
}

}  // namespace

ui::TableViewCellPtr PlaceCardMapSection::cellForRow(int, ui::TableView& table) {
    auto cell = pillCell(table, "PlaceCardMap");
    // The text is set even when empty, because a reused cell could still carry another place's
    // name.
    cell->titleLabel()->setText(showsName_ && mapItem() ? mapItem()->name().value_or("") : "");
    cell->titleLabel()->setNumberOfLines(1);
    // The simulated map draws no tiles: the snapshot is the map's land colour with the place's pin.
    cell->pillView()->setBackgroundColor(mapType_ == 0 ? ui::Color::rgb(0.24, 0.30, 0.25) : ui::Color::rgb(0.18, 0.22, 0.20));
    cell->rightImageView()->setImage(pinImage(pinTint_.value_or(ui::Color::rgb(0.95, 0.26, 0.21))));
    cell->rightImageView()->setTintColor(std::nullopt);
    cell->setCentersImage(true);
    // The image and its centring are read only in layoutSubviews, so changing them on a reused
    // cell needs a new layout pass.
    cell->setNeedsLayout();
    return cell;
}

void PlaceCardMapSection::notifyDelegateForActionAtRow(int) {
    auto card = card_.lock();
    if (!card) return;
    if (auto d = card->delegate()) d->placeCardViewControllerDidTapMap(*card);
}

ui::TableViewCellPtr PlaceCardAttributionSection::cellForRow(int, ui::TableView& table) {
    auto cell = pillCell(table, "PlaceCardAttribution");
    // An item without a provider gives an empty text here, though attributionSectionForMapItem
    // makes no section for one.
    cell->titleLabel()->setText(mapItem() ? mapItem()->geoMapItem().attributionProvider.value_or("") : "");
    return cell;
}

double PlaceCardAttributionSection::heightForRow(int, double width) const {
    return PlaceCardViewController::pillRowHeight(
        mapItem() ? mapItem()->geoMapItem().attributionProvider.value_or("") : "", ui::Font::system(15), width, 2);
}

void PlaceCardAttributionSection::notifyDelegateForActionAtRow(int) {
    auto card = card_.lock();
    if (!card) return;
    if (auto d = card->delegate()) d->placeCardViewControllerDidTapAttribution(*card);
}

// ---- the card ----

namespace {

// The card's list: its rows' heights follow its width (text wraps), so a new width asks for them
// again. A page is often loaded, and its rows measured, before its navigation controller gives it
// its frame.
class PlaceCardTableView : public ui::TableView {
public:
    using TableView::TableView;
    // The width the rows were last measured at.
    void rowsMeasuredAtWidth(double width) { measuredWidth_ = width; }
    void layoutSubviews() override {
        // Before the first measurement there is nothing to redo. Afterwards, rows measured at 208
        // and laid out at 184 are reloaded, ahead of the base layout so that it works with fresh
        // heights. Once heightForRow has recorded 184, the test no longer holds and the reloads
        // end.
        if (measuredWidth_ && *measuredWidth_ != bounds().size.width) reloadData();
        TableView::layoutSubviews();
    }
    std::string className() const override { return "PlaceCardTableView"; }

private:
    std::optional<double> measuredWidth_;
};

}  // namespace

// The list's data source and delegate: the card's sections in order.
class PlaceCardViewController::Table : public ui::TableViewDataSource, public ui::TableViewDelegate {
public:
    explicit Table(PlaceCardViewController& card) : card_(card) {}
    int numberOfSections(ui::TableView&) override { return int(card_.sections_.size()); }
    int numberOfRows(ui::TableView&, int section) override {
        // An unknown section or a negative count from a section is reported as 0 rows.
        return section >= 0 && size_t(section) < card_.sections_.size() ? std::max(0, card_.sections_[size_t(section)]->numberOfRows()) : 0;
    }
    ui::TableViewCellPtr cellForRow(ui::TableView& t, ui::IndexPath p) override {
        auto cell = card_.sections_.at(size_t(p.section))->cellForRow(p.row, t);
        // A section may return no cell; the table is still given a plain one.
        return cell ? cell : ui::TableViewCell::create("PlaceCardEmpty");
    }
    double heightForRow(ui::TableView& t, ui::IndexPath p) override {
        if (size_t(p.section) >= card_.sections_.size()) return -1;
        // Noted with each height asked for, so the stored width is the one the current heights
        // were made for.
        if (auto* table = dynamic_cast<PlaceCardTableView*>(&t)) table->rowsMeasuredAtWidth(t.bounds().size.width);
        return card_.sections_[size_t(p.section)]->heightForRow(p.row, t.bounds().size.width);
    }
    void willDisplayCell(ui::TableView&, ui::TableViewCell& cell, ui::IndexPath p) override {
        if (size_t(p.section) < card_.sections_.size()) card_.sections_[size_t(p.section)]->willDisplayCell(cell, p.row);
    }
    std::optional<ui::IndexPath> willSelectRow(ui::TableView&, ui::IndexPath p) override {
        // Returning no path refuses the selection, so didSelectRow is not reached for rows that
        // have no action.
        if (size_t(p.section) >= card_.sections_.size() || !card_.sections_[size_t(p.section)]->canSelectRow(p.row))
            return std::nullopt;
        return p;
    }
    void didSelectRow(ui::TableView& t, ui::IndexPath p) override {
        // Done before the action, which may rebuild the sections and reload the table, after which
        // this path could name another row or none.
        t.deselectRow(p, true);
        card_.selectRow(p.section, p.row);
    }

private:
    PlaceCardViewController& card_;
};

std::shared_ptr<PlaceCardViewController> PlaceCardViewController::create() {
    return ui::makeViewController<PlaceCardViewController>();
}

void PlaceCardViewController::loadView() {
    // The screen's size until the page is placed: rows measured at no width would be one
    // letter wide and hundreds of points tall.
    table_ = ui::TableView::createOfClass<PlaceCardTableView>(ui::Screen::main().bounds());
    tableAdapter_ = std::make_shared<Table>(*this);
    table_->setDataSource(tableAdapter_);
    table_->setTableDelegate(tableAdapter_);
    table_->setBackgroundColor(ui::Color::black());
    setView(table_);
}

std::shared_ptr<ui::TableView> PlaceCardViewController::tableView() {
    // Asking for the view makes loadView run if it has not yet, and that is what fills table_.
    view();
    return table_;
}

void PlaceCardViewController::updateWithMapItem(const MapItemPtr& item, bool) {
    item_ = item;
    auto provider = provider_.lock();
    // With no provider left, or no item, the card becomes empty instead of keeping the previous
    // place's sections.
    sections_ = provider && item ? provider->createSectionsForMapItem(item) : std::vector<PlaceCardSectionPtr>{};
    // A provider may leave null entries in its list, for instance from
    // attributionSectionForMapItem. They must go, because the adapter uses each section without a
    // null test.
    std::erase(sections_, nullptr);
    // Before the view is loaded there is nothing to reload; the table reads sections_ once it
    // exists.
    if (table_) table_->reloadData();
}

ui::TableViewCellPtr PlaceCardViewController::cellForRowInSection(int row, const PlaceCardSectionData& section) {
    // Tests table_ instead of calling tableView(), so that a mere question does not load the view.
    if (!table_) return nullptr;
    for (size_t i = 0; i < sections_.size(); ++i)
        if (sections_[i].get() == &section) return table_->cellForRow({int(i), row});
    return nullptr;
}

void PlaceCardViewController::selectRow(int section, int row) {
    if (section < 0 || size_t(section) >= sections_.size()) return;
    auto s = sections_[size_t(section)];  // the action may rebuild the sections
    // Checked here as well as in willSelectRow, since selectRow can be called without going
    // through the table.
    if (row < 0 || row >= s->numberOfRows() || !s->canSelectRow(row)) return;
    s->notifyDelegateForActionAtRow(row);
}

std::shared_ptr<PlaceCardHeaderSection> PlaceCardViewController::headerSectionForMapItem(const MapItemPtr& item) {
    // The header gets no card pointer, unlike the sections below whose taps are reported to the
    // card's delegate.
    return std::make_shared<PlaceCardHeaderSection>(item);
}

std::shared_ptr<PlaceCardBusinessSection> PlaceCardViewController::businessSectionForMapItem(const MapItemPtr& item) {
    // shared() yields a pointer to a base class; the static cast holds because the object is this
    // controller. A shared_ptr must already own the card when this is called.
    return std::make_shared<PlaceCardBusinessSection>(item, std::static_pointer_cast<PlaceCardViewController>(shared()));
}

std::shared_ptr<PlaceCardMapSection> PlaceCardViewController::mapSectionForMapItem(const MapItemPtr& item) {
    return std::make_shared<PlaceCardMapSection>(item, std::static_pointer_cast<PlaceCardViewController>(shared()));
}

std::shared_ptr<PlaceCardAttributionSection> PlaceCardViewController::attributionSectionForMapItem(const MapItemPtr& item) {
    // No section at all when there is nobody to credit. Callers must expect nullptr, though
    // updateWithMapItem drops it from a provider's list.
    if (!item || !item->geoMapItem().attributionProvider || item->geoMapItem().attributionProvider->empty()) return nullptr;
    return std::make_shared<PlaceCardAttributionSection>(item, std::static_pointer_cast<PlaceCardViewController>(shared()));
}

}  // namespace kestros::maps

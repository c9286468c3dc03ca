#pragma once

// The map framework's place card: a page that shows one map item as a list of sections. The
// card asks its section provider (the app) for the sections whenever it lays itself out for an
// item, shows each section's rows in one table, and hands a tap on a row to the section, which
// acts on it (the standard sections tell the card's delegate; the app's sections tell theirs).
//
// The standard sections (header, business details, map snapshot, attribution) are made by the
// card for an item; their look and their own texts are the framework's.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestros/maps/MapItem.h"
#include "kestros/ui/Color.h"
#include "kestros/ui/Label.h"
#include "kestros/ui/TableView.h"
#include "kestros/ui/ViewController.h"

namespace kestros::maps {

class PlaceCardViewController;
class PlaceCardSectionData;
using PlaceCardSectionPtr = std::shared_ptr<PlaceCardSectionData>;

// The colour of a pin the wearer dropped (the map section's pin and the pins on the map).
ui::Color droppedPinTintColor();

// A row cell with a title and an image at its right edge: what the card's own sections and the
// app's sections use for one-line actions.
class PillLabelCell : public ui::TableViewCell {
public:
    enum class SelectionStyle { None, Default };

    static std::shared_ptr<PillLabelCell> create(std::string reuseIdentifier);

    const std::shared_ptr<ui::Label>& titleLabel() const { return title_; }
    // The rounded background of the row.
    const ui::ViewPtr& pillView() const { return pill_; }
    const std::shared_ptr<ui::ImageView>& rightImageView() const { return image_; }
    // The image before the title; the title moves right of it while it holds an image.
    const std::shared_ptr<ui::ImageView>& leftImageView() const { return leftImage_; }
    // The side of the square left image slot, in points.
    static double leftImageWidth();
    // A title that does not fit (wider than its one line, or more lines than it may have) is drawn
    // with tighter letter spacing before it is cut.
    bool tightensTitleBeforeTruncating() const { return tightensTitle_; }
    void setTightensTitleBeforeTruncating(bool t) {
        tightensTitle_ = t;
        setNeedsLayout();
    }
    // The image in the middle of the row instead of at its right edge.
    bool centersImage() const { return centersImage_; }
    void setCentersImage(bool c) {
        centersImage_ = c;
        setNeedsLayout();
    }
    SelectionStyle selectionStyle() const { return selectionStyle_; }
    void setSelectionStyle(SelectionStyle s) { selectionStyle_ = s; }

    void layoutSubviews() override;
    std::string className() const override { return "PillLabelCell"; }

    explicit PillLabelCell(std::string reuseIdentifier);

private:
    void setUpCell();
    ui::ViewPtr pill_;
    std::shared_ptr<ui::Label> title_;
    std::shared_ptr<ui::ImageView> image_;
    std::shared_ptr<ui::ImageView> leftImage_;
    bool tightensTitle_ = false;
    SelectionStyle selectionStyle_ = SelectionStyle::Default;
    bool centersImage_ = false;
};
using PillLabelCellPtr = std::shared_ptr<PillLabelCell>;

// What a section asks of the card that shows it.
class PlaceCardSectionDelegate {
public:
    virtual ~PlaceCardSectionDelegate() = default;
    // The cell the card shows now for a row of the section; nullptr when that row has none (not
    // on screen, or the section is not shown).
    virtual ui::TableViewCellPtr cellForRowInSection(int row, const PlaceCardSectionData& section) = 0;
};

// One section of a card: its map item, its delegate (held weakly) and its rows.
class PlaceCardSectionData : public std::enable_shared_from_this<PlaceCardSectionData> {
public:
    explicit PlaceCardSectionData(MapItemPtr item) : item_(std::move(item)) {}
    virtual ~PlaceCardSectionData() = default;

    const MapItemPtr& mapItem() const { return item_; }
    std::shared_ptr<PlaceCardSectionDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<PlaceCardSectionDelegate> d) { delegate_ = std::move(d); }

    virtual int numberOfRows() const = 0;
    virtual std::optional<std::string> title() const { return std::nullopt; }
    virtual ui::TableViewCellPtr cellForRow(int row, ui::TableView& tableView) = 0;
    // Before a row's cell goes on screen (also a reused one).
    virtual void willDisplayCell(ui::TableViewCell& cell, int row) {}
    // The wearer tapped the row.
    virtual void notifyDelegateForActionAtRow(int row) {}
    // Whether a tap on the row selects it at all.
    virtual bool canSelectRow(int row) const { return true; }
    // The row's height for a card of that width; negative: the card's standard row height.
    virtual double heightForRow(int row, double width) const { return -1; }
    virtual std::string className() const { return "PlaceCardSectionData"; }

private:
    MapItemPtr item_;
    std::weak_ptr<PlaceCardSectionDelegate> delegate_;
};

// What the card tells of taps on its standard sections.
class PlaceCardViewControllerDelegate {
public:
    virtual ~PlaceCardViewControllerDelegate() = default;
    virtual void placeCardViewControllerDidTapMap(PlaceCardViewController& card) {}
    virtual void placeCardViewControllerDidSelectPhoneNumber(PlaceCardViewController& card, const std::string& phoneNumber) {}
    virtual void placeCardViewControllerDidTapAttribution(PlaceCardViewController& card) {}
};

// Who decides a card's sections.
class PlaceCardSectionProvider {
public:
    virtual ~PlaceCardSectionProvider() = default;
    virtual std::vector<PlaceCardSectionPtr> createSectionsForMapItem(const MapItemPtr& item) = 0;
};

// The header: the item's name, its category and, when asked, its address.
class PlaceCardHeaderSection : public PlaceCardSectionData {
public:
    using PlaceCardSectionData::PlaceCardSectionData;
    bool showsAddress() const { return showsAddress_; }
    void setShowsAddress(bool s) { showsAddress_ = s; }
    int numberOfRows() const override { return 1; }
    ui::TableViewCellPtr cellForRow(int row, ui::TableView& tableView) override;
    bool canSelectRow(int) const override { return false; }
    double heightForRow(int row, double width) const override;
    std::string className() const override { return "PlaceCardHeaderSection"; }

private:
    bool showsAddress_ = false;
};

// Business details: the phone number (a tap calls it).
class PlaceCardBusinessSection : public PlaceCardSectionData {
public:
    PlaceCardBusinessSection(MapItemPtr item, std::weak_ptr<PlaceCardViewController> card)
        : PlaceCardSectionData(std::move(item)), card_(std::move(card)) {}
    int numberOfRows() const override;
    ui::TableViewCellPtr cellForRow(int row, ui::TableView& tableView) override;
    void notifyDelegateForActionAtRow(int row) override;
    double heightForRow(int row, double width) const override;
    std::string className() const override { return "PlaceCardBusinessSection"; }

private:
    std::weak_ptr<PlaceCardViewController> card_;
};

// A snapshot of the map around the item (a tap shows the map).
class PlaceCardMapSection : public PlaceCardSectionData {
public:
    PlaceCardMapSection(MapItemPtr item, std::weak_ptr<PlaceCardViewController> card)
        : PlaceCardSectionData(std::move(item)), card_(std::move(card)) {}
    bool showsName() const { return showsName_; }
    void setShowsName(bool s) { showsName_ = s; }
    int mapType() const { return mapType_; }
    void setMapType(int t) { mapType_ = t; }
    const std::optional<ui::Color>& pinTintColor() const { return pinTint_; }
    void setPinTintColor(std::optional<ui::Color> c) { pinTint_ = std::move(c); }
    // Makes the snapshot ahead of display for a card of that width.
    void preloadSnapshotForWidth(double width) { preloadedWidth_ = width; }
    std::optional<double> preloadedSnapshotWidth() const { return preloadedWidth_; }

    int numberOfRows() const override { return 1; }
    ui::TableViewCellPtr cellForRow(int row, ui::TableView& tableView) override;
    void notifyDelegateForActionAtRow(int row) override;
    double heightForRow(int, double) const override { return kSnapshotHeight; }
    std::string className() const override { return "PlaceCardMapSection"; }
    static constexpr double kSnapshotHeight = 72;

private:
    std::weak_ptr<PlaceCardViewController> card_;
    bool showsName_ = false;
    int mapType_ = 0;
    std::optional<ui::Color> pinTint_;
    std::optional<double> preloadedWidth_;
};

// Who provided the item's data (a tap shows the full attribution).
class PlaceCardAttributionSection : public PlaceCardSectionData {
public:
    PlaceCardAttributionSection(MapItemPtr item, std::weak_ptr<PlaceCardViewController> card)
        : PlaceCardSectionData(std::move(item)), card_(std::move(card)) {}
    int numberOfRows() const override { return 1; }
    ui::TableViewCellPtr cellForRow(int row, ui::TableView& tableView) override;
    void notifyDelegateForActionAtRow(int row) override;
    double heightForRow(int row, double width) const override;
    std::string className() const override { return "PlaceCardAttributionSection"; }

private:
    std::weak_ptr<PlaceCardViewController> card_;
};

class PlaceCardViewController : public ui::ViewController {
public:
    static std::shared_ptr<PlaceCardViewController> create();

    const MapItemPtr& mapItem() const { return item_; }
    // Shows the item: asks the provider for its sections and reloads the list.
    virtual void updateWithMapItem(const MapItemPtr& item, bool animated);
    void updateWithMapItem(const MapItemPtr& item) { PlaceCardViewController::updateWithMapItem(item, false); }

    bool showsAddressInline() const { return showsAddressInline_; }
    void setShowsAddressInline(bool s) { showsAddressInline_ = s; }
    int mapType() const { return mapType_; }
    void setMapType(int t) { mapType_ = t; }

    std::shared_ptr<PlaceCardViewControllerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<PlaceCardViewControllerDelegate> d) { delegate_ = std::move(d); }
    void setSectionProvider(std::weak_ptr<PlaceCardSectionProvider> p) { provider_ = std::move(p); }

    // The standard sections for an item; the attribution section only for an item that names
    // its data provider.
    std::shared_ptr<PlaceCardHeaderSection> headerSectionForMapItem(const MapItemPtr& item);
    std::shared_ptr<PlaceCardBusinessSection> businessSectionForMapItem(const MapItemPtr& item);
    std::shared_ptr<PlaceCardMapSection> mapSectionForMapItem(const MapItemPtr& item);
    std::shared_ptr<PlaceCardAttributionSection> attributionSectionForMapItem(const MapItemPtr& item);

    // The height of a row of a pill cell showing that text in that many lines at most (0: any).
    static double pillRowHeight(const std::string& text, const ui::Font& font, double width, int lines);

    const std::vector<PlaceCardSectionPtr>& sections() const { return sections_; }
    // The list of rows (loads the view).
    std::shared_ptr<ui::TableView> tableView();
    // The cell the list shows now for a row of a shown section, or nullptr.
    ui::TableViewCellPtr cellForRowInSection(int row, const PlaceCardSectionData& section);
    // What a tap on the row does (the list's selection calls it too).
    void selectRow(int section, int row);

    void loadView() override;
    std::string className() const override { return "PlaceCardViewController"; }

    PlaceCardViewController() = default;

private:
    class Table;
    MapItemPtr item_;
    bool showsAddressInline_ = false;
    int mapType_ = 0;
    std::weak_ptr<PlaceCardViewControllerDelegate> delegate_;
    std::weak_ptr<PlaceCardSectionProvider> provider_;
    std::vector<PlaceCardSectionPtr> sections_;
    std::shared_ptr<ui::TableView> table_;
    std::shared_ptr<Table> tableAdapter_;
};
using PlaceCardViewControllerPtr = std::shared_ptr<PlaceCardViewController>;

}  // namespace kestros::maps

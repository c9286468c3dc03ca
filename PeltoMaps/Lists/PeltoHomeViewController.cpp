/*
 * Shows a start list: a page with a two-button header above a table, and a mode object behind it
 * that supplies the rows. The mode owns the page, while the page holds the mode weakly and passes
 * loading, appearing and disappearing on to it. The first appearance compiles the row kinds; a
 * nearby check, started on each appearance and each return to the foreground, may later recompile
 * them and reload the table. Taps on rows and buttons leave through one process-wide set of
 * replaceable functions.
 */
#include "PeltoMaps/Lists/PeltoHomeViewController.h"

#include "PeltoMaps/Browsing/PeltoMapBrowsingModeController.h"
#include "PeltoMaps/Chrome/ChromeViewController.h"
#include "PeltoMaps/Coordinator/PeltoChromeModeCoordinator.h"
#include "PeltoMaps/Foundation/MapsLocalizedString.h"
#include "PeltoMaps/Lists/PeltoSearchViewController.h"
#include "PeltoMaps/Nearby/BrowseManager.h"
#include "PeltoMaps/Root/PeltoAppChromeViewController.h"
#include "PeltoMaps/Toolkit/PeltoCrownScrolling.h"
#include "PeltoMaps/Toolkit/VitraneImageExtras.h"
#include "kestros/maps/PlaceCard.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/ui/Screen.h"

namespace peltomaps {

using namespace kestros;

namespace {

constexpr char kPillCellIdentifier[] = "PillCell";
// heightForRow in the header returns the same 44 as a literal, so the two must change together.
constexpr double kRowHeight = 44.0;

// Drawn in the tint colour.
ui::ImagePtr templateImageNamed(const std::string& name) {
    // A missing image gives null, and the row is then shown without a picture.
    auto image = VitraneExtras::_maps_imageNamedForScreen(name, &ui::Screen::main());
    if (!image) return nullptr;
    return image->withRenderingMode(ui::ImageRenderingMode::AlwaysTemplate);
}

}  // namespace

// cellForRow takes an empty result as "clear the image", so an unknown kind must not produce a
// bare suffix.
std::string PeltoHomeRowImageName(int kind) {
    switch (kind) {
    case PeltoHomeRowSearch: return "search-" + PeltoHomeImageSuffix();
    case PeltoHomeRowMyLocation: return "map-" + PeltoHomeImageSuffix();
    case PeltoHomeRowNearby: return "nearby-" + PeltoHomeImageSuffix();
    default: return {};
    }
}

std::string PeltoHomeRowTitleKey(int kind) {
    switch (kind) {
    case PeltoHomeRowSearch: return "Search [Home]";
    case PeltoHomeRowMyLocation: return "My Location [Home]";
    case PeltoHomeRowNearby: return "Nearby [Home]";
    default: return {};
    }
}

// ---------------------------------------------------------------------------------------------
// PeltoHomeViewController

// The list's page: the header above the table (the toolkit's table has no header view of its own,
// so the page stacks the two).
class PeltoHomeViewController::Page : public ui::ViewController {
public:
    // The mode is held weakly because it owns this page through page_; a strong pointer here would
    // keep both alive for good.
    explicit Page(std::weak_ptr<PeltoHomeViewController> mode) : mode_(std::move(mode)) {}

    void loadView() override {
        auto container = ui::View::create(ui::Screen::main().bounds());
        // table_ is null until this runs. Code that needs the table must load the view first, as
        // tableView() does, or check isViewLoaded().
        table_ = ui::TableView::create(container->bounds());
        table_->setAutoresizingMask(ui::kFlexibleWidth | ui::kFlexibleHeight);
        container->addSubview(table_);
        container->setLayoutHandler([this](ui::View& v) { layoutContainer(v); });
        setView(container);
    }
    void viewDidLoad() override {
        if (auto m = mode_.lock()) m->viewDidLoad();
    }
    void viewWillAppear(bool animated) override {
        if (auto m = mode_.lock()) m->viewWillAppear(animated);
    }
    void viewDidAppear(bool animated) override {
        ui::ViewController::viewDidAppear(animated);
        // The crown is taken after the base call and given back before it in viewWillDisappear, so
        // the two steps mirror each other.
        PeltoListTakeCrown(table_);
    }
    void viewWillDisappear(bool animated) override {
        PeltoListReleaseCrown(table_);
        ui::ViewController::viewWillDisappear(animated);
    }
    void viewDidDisappear(bool animated) override {
        if (auto m = mode_.lock()) m->viewDidDisappear(animated);
    }
    // The page reports the mode's class name rather than its own.
    std::string className() const override { return "PeltoHomeViewController"; }

    void layoutContainer(ui::View& v) {
        double top = 0;
        // The mode creates its header in viewDidLoad, after loadView. A layout pass before that
        // finds none and gives the table the whole container.
        if (auto m = mode_.lock(); m && m->headerView()) {
            auto header = m->headerView();
            // Only the width matters to the header's sizeThatFits, hence the zero height. In a
            // container 170 high, a header that asks for 102 leaves the table at y 102 with height
            // 68.
            ui::Size fit = header->sizeThatFits(ui::Size{v.bounds().size.width, 0});
            header->setFrame(ui::Rect{0, 0, fit.width, fit.height});
            top = fit.height;
        }
        // The clamp keeps the table's height from going negative when the header is taller than
        // the container.
        table_->setFrame(ui::Rect{0, top, v.bounds().size.width, std::max(0.0, v.bounds().size.height - top)});
    }

    std::shared_ptr<ui::TableView> table_;
    std::weak_ptr<PeltoHomeViewController> mode_;
};

namespace {

// What the list reaches in the running app.
PeltoHomeViewController::Actions defaultHomeActions() {
    PeltoHomeViewController::Actions a;
    a.newTraits = [](PeltoHomeViewController& list) -> std::optional<maps::Traits> {
        auto* chrome = list.appChromeViewController();
        // Without a chrome there is nothing to build traits from, and refreshShowNearby then
        // leaves the Nearby row as it is.
        if (!chrome) return std::nullopt;
        return chrome->newTraits();
    };
    a.alreadyHasCategoriesForTraits = [](const maps::Traits& traits) {
        return BrowseManager::alreadyHasCategoriesForTraits(traits);
    };
    a.checkIfNearbyIsAvailable = [](const maps::Traits& traits, std::function<void(bool)> completion) {
        // An error that comes with the answer is not shown: the row just stays away.
        BrowseManager::checkIfNearbyIsAvailableForTraits(
            traits, [completion = std::move(completion)](bool available, std::optional<Error>) { completion(available); });
    };
    a.pushMode = [](PeltoHomeViewController& list, const ChromeModePtr& mode, bool animated) {
        if (auto* chrome = list.chromeViewController()) chrome->pushMode(mode, animated);
    };
    a.makeMapBrowsingMode = [] { return ChromeModePtr(PeltoMapBrowsingModeController::create()); };
    a.displayNearby = [](PeltoHomeViewController& list) {
        // shared_from_this needs the list to be owned by a shared_ptr, which create() ensures.
        PeltoChromeModeCoordinator::sharedInstance().updateChromeToDisplayNearbyFromMode(list.shared_from_this());
    };
    a.navigateHome = [](PeltoHomeViewController& list, int32_t transportType) {
        PeltoChromeModeCoordinator::sharedInstance().updateChromeToStartNavigationHomeViaTransportType(
            transportType, list.shared_from_this());
    };
    a.navigateToWork = [](PeltoHomeViewController& list, int32_t transportType) {
        PeltoChromeModeCoordinator::sharedInstance().updateChromeToStartNavigationToWorkViaTransportType(
            transportType, list.shared_from_this());
    };
    return a;
}

}  // namespace

PeltoHomeViewController::Actions& PeltoHomeViewController::actions() {
    // Allocated once and not freed, so it stays usable while other statics are destroyed at exit.
    // The reference is mutable and shared: replacing a function changes it for every list in the
    // process. Callers test each function before use, since calling an empty std::function throws.
    static Actions* a = new Actions(defaultHomeActions());
    return *a;
}

PeltoHomeViewController::PeltoHomeViewController() {}

PeltoHomeViewController::~PeltoHomeViewController() {
    // Covers a list destroyed while still on screen, when viewDidDisappear has not removed the
    // observer.
    if (foregroundObserver_) notify::NotificationCenter::defaultCenter().removeObserver(notify::ObserverToken(foregroundObserver_));
}

std::shared_ptr<PeltoHomeViewController> PeltoHomeViewController::create() {
    return std::make_shared<PeltoHomeViewController>();
}

// The page is made on first request rather than in the constructor, because shared_from_this works
// only once a shared_ptr owns the object. Later calls return the same page.
ui::ViewControllerPtr PeltoHomeViewController::viewController() {
    if (!page_) {
        page_ = ui::makeViewController<Page>(
            std::static_pointer_cast<PeltoHomeViewController>(shared_from_this()));
        page_->setTitle(MapsLocalizedString("Default Title [Pelto]"));
    }
    return page_;
}

std::shared_ptr<ui::TableView> PeltoHomeViewController::tableView() {
    auto page = std::static_pointer_cast<Page>(viewController());
    // Called for its side effect: loading the view creates table_, which would otherwise still be
    // null.
    page->view();
    return page->table_;
}

// The position in this vector is the table's section index, so its order is the display order. It
// gives 1, 2 without nearby and 1, 2, 3 with it.
std::vector<int> PeltoHomeViewController::compileSections() const {
    std::vector<int> s{PeltoHomeRowSearch, PeltoHomeRowMyLocation};
    if (showNearby_) s.push_back(PeltoHomeRowNearby);
    return s;
}

// Asks the cache first, for a quick answer, and then the full check. Both feed the same
// completion, which changes the rows only when the answer differs from the state at the start.
void PeltoHomeViewController::refreshShowNearby() {
    auto& a = actions();
    std::optional<maps::Traits> traits = a.newTraits ? a.newTraits(*this) : std::nullopt;
    if (!traits) return;
    // For the wearer's location, not for the map on screen.
    traits->mapRegion.reset();

    std::weak_ptr<PeltoHomeViewController> weak =
        std::static_pointer_cast<PeltoHomeViewController>(shared_from_this());
    // Taken before either answer. If it is false and the cache says true, the row appears at once;
    // a later true from the check still differs from the remembered false, so it sets the same
    // rows and reloads once more. If it is true and the check says false, the row goes away.
    bool remembered = showNearby_;
    auto completion = [weak, remembered](bool available) {
        // The check can outlive the list, so the completion holds it weakly and does nothing once
        // it is gone.
        auto self = weak.lock();
        if (!self || available == remembered) return;
        self->showNearby_ = available;
        // The sections are replaced before the reload because the table's callbacks read
        // sections_. With no loaded view there is nothing to reload, and the new rows wait for the
        // table's first load.
        self->sections_ = self->compileSections();
        if (self->page_ && self->page_->isViewLoaded()) self->page_->table_->reloadData();
    };
    if (a.alreadyHasCategoriesForTraits && a.alreadyHasCategoriesForTraits(*traits)) completion(true);
    // The check answers true as well with cached categories: the completion may run twice, each
    // time against the value remembered above.
    if (a.checkIfNearbyIsAvailable) a.checkIfNearbyIsAvailable(*traits, completion);
}

// Refreshes the nearby row only; the "displayed" usage is reported on appearance, not here.
void PeltoHomeViewController::applicationWillEnterForeground() { refreshShowNearby(); }

void PeltoHomeViewController::homeButtonTapped() {
    if (actions().navigateHome) actions().navigateHome(*this, kPeltoHomeTransportType);
}

void PeltoHomeViewController::workButtonTapped() {
    if (actions().navigateToWork) actions().navigateToWork(*this, kPeltoHomeTransportType);
}

// Zero until the first appearance has compiled the sections, so a table loaded early stays empty.
int PeltoHomeViewController::numberOfSections(ui::TableView&) { return sections_ ? int(sections_->size()) : 0; }

ui::TableViewCellPtr PeltoHomeViewController::cellForRow(ui::TableView& t, ui::IndexPath p) {
    // Each kind has its own section with one row, so the section index alone selects it. An index
    // out of range, or sections not yet compiled, gives 0, which is no row kind and yields an
    // empty title and no image.
    int kind = sections_ && p.section >= 0 && size_t(p.section) < sections_->size() ? (*sections_)[p.section] : 0;
    // The cast relies on viewDidLoad having registered a PillLabelCell under this identifier.
    auto cell = std::static_pointer_cast<maps::PillLabelCell>(t.dequeueReusableCell(kPillCellIdentifier, p));
    auto& title = cell->titleLabel();
    title->setNumberOfLines(1);
    title->setLineBreakMode(ui::LineBreakMode::TruncateTail);
    cell->setTightensTitleBeforeTruncating(true);
    std::string key = PeltoHomeRowTitleKey(kind);
    // Cells are reused, so title and image are set on every pass, even to empty; otherwise an old
    // row's content could remain.
    title->setText(key.empty() ? std::string() : MapsLocalizedString(key));
    std::string imageName = PeltoHomeRowImageName(kind);
    cell->leftImageView()->setImage(imageName.empty() ? nullptr : templateImageNamed(imageName));
    cell->leftImageView()->setAccessibilityLabel(imageName);
    return cell;
}

// Runs the row's action and then reports its usage, which is sent even if the action has been left
// empty. Kind 0 does neither, but the row is still deselected.
void PeltoHomeViewController::didSelectRow(ui::TableView& t, ui::IndexPath p) {
    int kind = sections_ && p.section >= 0 && size_t(p.section) < sections_->size() ? (*sections_)[p.section] : 0;
    auto& a = actions();
    auto& service = maps::MapService::sharedService();
    switch (kind) {
    case PeltoHomeRowSearch:
        if (a.pushMode) a.pushMode(*this, PeltoSearchViewController::createForCurrentLocation(), true);
        service.submitUsageForTraitsWithAction(kPeltoHomeUsageSearchTapped);
        break;
    case PeltoHomeRowMyLocation:
        if (a.pushMode && a.makeMapBrowsingMode) a.pushMode(*this, a.makeMapBrowsingMode(), true);
        service.submitUsageForTraitsWithAction(kPeltoHomeUsageMapTapped);
        break;
    case PeltoHomeRowNearby:
        if (a.displayNearby) a.displayNearby(*this);
        service.submitUsageForTraitsWithAction(kPeltoHomeUsageNearbyTapped);
        break;
    default: break;
    }
    t.deselectRow(p, true);
}

// Called by the page once loadView has made the table. It connects the table to this object and
// builds the header, which the page then finds through headerView().
void PeltoHomeViewController::viewDidLoad() {
    auto table = std::static_pointer_cast<Page>(viewController())->table_;
    table->registerCell(kPillCellIdentifier, [] { return maps::PillLabelCell::create(kPillCellIdentifier); });
    table->setRowHeight(kRowHeight);
    auto self = std::static_pointer_cast<PeltoHomeViewController>(shared_from_this());
    table->setDataSource(std::weak_ptr<ui::TableViewDataSource>(self));
    table->setTableDelegate(std::weak_ptr<ui::TableViewDelegate>(self));

    headerView_ = PeltoHomeWorkHeaderView::create(table->bounds());
    headerView_->setAutoresizingMask(ui::kFlexibleWidth);
    // The buttons keep their actions, and this object owns the buttons through headerView_, so a
    // strong capture would form a cycle.
    std::weak_ptr<PeltoHomeViewController> weak = self;
    headerView_->homeButton()->addAction([weak](PeltoHomeWorkButton&) {
        if (auto s = weak.lock()) s->homeButtonTapped();
    });
    headerView_->workButton()->addAction([weak](PeltoHomeWorkButton&) {
        if (auto s = weak.lock()) s->workButtonTapped();
    });
    auto container = page_->view();
    container->addSubview(headerView_);
    headerView_->sizeToFit();
    container->setBackgroundColor(ui::Color::black());
    // The new layout pass runs layoutContainer with headerView_ now set, which moves the table
    // below the header.
    container->setNeedsLayout();
}

void PeltoHomeViewController::viewWillAppear(bool) {
    // Only the first appearance compiles here. Later ones keep the rows from the last nearby
    // answer until refreshShowNearby brings a different one.
    if (!sections_) {
        sections_ = compileSections();
        if (page_ && page_->isViewLoaded()) page_->table_->reloadData();
    }
    refreshShowNearby();
    // An id of 0 means not registered. The test keeps a repeated appearance without a
    // disappearance between from adding a second observer.
    if (!foregroundObserver_) {
        std::weak_ptr<PeltoHomeViewController> weak =
            std::static_pointer_cast<PeltoHomeViewController>(shared_from_this());
        foregroundObserver_ = notify::NotificationCenter::defaultCenter()
                                  .addObserver(kPeltoApplicationWillEnterForegroundNotification, nullptr,
                                               [weak](const notify::Notification&) {
                                                   if (auto s = weak.lock()) s->applicationWillEnterForeground();
                                               })
                                  .id();
    }
    maps::MapService::sharedService().submitUsageForTraitsWithAction(kPeltoHomeUsageDisplayed);
}

void PeltoHomeViewController::viewDidDisappear(bool) {
    if (foregroundObserver_) {
        notify::NotificationCenter::defaultCenter().removeObserver(notify::ObserverToken(foregroundObserver_));
        // Back to 0, so that the next appearance registers again and the destructor does not
        // remove the observer twice.
        foregroundObserver_ = 0;
    }
}

}  // namespace peltomaps

/*
 * Builds two scrolling lists of tappable rows over contact data, and a map item that takes its
 * name from a contact. Each screen turns its data into strings for rowsView and gets back the
 * index of a tapped row; its pick method looks that index up in the same data and tells a weakly
 * held delegate. Row order must therefore match data order exactly. contactCompositeName ties the
 * parts together: it filters, sorts and labels the list, titles the detail screen and names the
 * map item.
 */
#include "PeltoMaps/Browsing/ContactPickerViewControllers.h"

#include <algorithm>
#include <functional>

#include "PeltoMaps/Root/PeltoStatusBarAnimationController.h"
#include "PeltoMaps/Toolkit/PeltoCrownScrolling.h"
#include "kestros/ui/Gesture.h"
#include "kestros/ui/Label.h"
#include "kestros/ui/Screen.h"
#include "kestros/ui/ScrollView.h"
#include "kestros/ui/View.h"

namespace peltomaps {

namespace ui = kestros::ui;
using kestros::contacts::Contact;

// An empty result means the contact has no usable name: loadContacts drops such a contact, and
// PeltoContactMapItem falls back to the base item's name.
std::string contactCompositeName(const Contact& contact) {
    if (!contact.fullName.empty()) return contact.fullName;
    std::string name = contact.givenName;
    // The space is added only after a given name, so an empty given name with the family name
    // "Berg" yields "Berg" without a leading blank.
    if (!contact.familyName.empty()) name += (name.empty() ? "" : " ") + contact.familyName;
    if (!name.empty()) return name;
    return contact.nickname;
}

std::shared_ptr<PeltoContactMapItem> PeltoContactMapItem::itemWithContact(Contact contact, kestros::maps::GeoMapItem place) {
    // The constructor is private, which std::make_shared could not call, hence the plain new.
    return std::shared_ptr<PeltoContactMapItem>(new PeltoContactMapItem(std::move(contact), std::move(place)));
}

std::optional<std::string> PeltoContactMapItem::name() const {
    auto name = contactCompositeName(contact_);
    if (!name.empty()) return name;
    return MapItem::name();
}

namespace {

constexpr double kRowHeight = 24;

// One label per row, top to bottom below the status bar's strip (a touch there is the status
// bar's): enough for the wearer to see what a pick chooses. The rows scroll, so that every row
// can be reached however many there are; a tap on a row picks it.
ui::ViewPtr rowsView(const std::vector<std::string>& rows, std::function<void(size_t)> pick) {
    auto view = ui::ScrollView::create(ui::Screen::main().bounds());
    view->setBackgroundColor(ui::Color::black());
    const double width = view->bounds().size.width;
    const double top = PeltoStatusBarHeight();
    for (size_t i = 0; i < rows.size(); ++i) {
        auto label = ui::Label::create(ui::Rect{0, top + double(i) * kRowHeight, width, kRowHeight}, rows[i]);
        label->setUserInteractionEnabled(true);
        auto tap = std::make_shared<ui::TapGestureRecognizer>();
        // Both captures are copies because the handler outlives this loop and the function's
        // arguments; a reference to i would dangle.
        tap->addTarget([pick, i](ui::GestureRecognizer& g) {
            if (g.state() == ui::kGestureRecognized && pick) pick(i);
        });
        label->addGestureRecognizer(tap);
        view->addSubview(label);
    }
    // The status bar strip counts towards the height, since the rows start below it: 10 rows need
    // top + 240, and a smaller size would leave the last row out of reach.
    view->setContentSize(ui::Size{width, top + double(rows.size()) * kRowHeight});
    return view;
}

// Null until the view is loaded, so asking for the list here never touches controller.view() too
// early.
std::shared_ptr<ui::ScrollView> rowsScrollView(ui::ViewController& controller) {
    return controller.isViewLoaded() ? std::dynamic_pointer_cast<ui::ScrollView>(controller.view()) : nullptr;
}

}  // namespace

void ContactListViewController::viewDidAppear(bool animated) {
    ui::ViewController::viewDidAppear(animated);
    PeltoListTakeCrown(rowsScrollView(*this));
}

void ContactListViewController::viewWillDisappear(bool animated) {
    // Mirrors viewDidAppear: the crown is taken after the base class call there and released
    // before it here.
    PeltoListReleaseCrown(rowsScrollView(*this));
    ui::ViewController::viewWillDisappear(animated);
}

void ContactDetailViewController::viewDidAppear(bool animated) {
    ui::ViewController::viewDidAppear(animated);
    PeltoListTakeCrown(rowsScrollView(*this));
}

void ContactDetailViewController::viewWillDisappear(bool animated) {
    PeltoListReleaseCrown(rowsScrollView(*this));
    ui::ViewController::viewWillDisappear(animated);
}

std::shared_ptr<ContactListViewController> ContactListViewController::create(
    std::weak_ptr<ContactListViewControllerDelegate> delegate) {
    return std::make_shared<ContactListViewController>(std::move(delegate));
}

void ContactListViewController::loadContacts() {
    auto all = kestros::contacts::ContactStore::open()->allContacts();
    // Nameless contacts go before the sort, so no row is blank and the indexes of contacts_ are
    // already those of the rows.
    std::erase_if(all, [](const Contact& c) { return contactCompositeName(c).empty(); });
    // Contacts with equal names keep the store's order. The comparison is std::string's own, so
    // "Zoe" comes before "adam".
    std::stable_sort(all.begin(), all.end(),
                     [](const Contact& a, const Contact& b) { return contactCompositeName(a) < contactCompositeName(b); });
    contacts_ = std::move(all);
}

const std::vector<Contact>& ContactListViewController::contacts() {
    // Loaded once and then kept. An empty store also fills the optional, so it is not asked again,
    // and the indexes stay valid for the rows already built.
    if (!contacts_) loadContacts();
    return *contacts_;
}

bool ContactListViewController::pickContactAtIndex(size_t index) {
    const auto& list = contacts();
    if (index >= list.size()) return false;
    // A copy, so the delegate's argument does not depend on this controller's list during the
    // call. The result is true for a valid index even when the delegate is gone.
    const Contact picked = list[index];
    if (auto d = delegate_.lock()) d->contactListDidPickContact(picked);
    return true;
}

void ContactListViewController::loadView() {
    std::vector<std::string> rows;
    for (const auto& c : contacts()) rows.push_back(contactCompositeName(c));
    // The controller holds the view, and the view's tap handlers hold this closure, so a strong
    // pointer would keep the controller alive in a cycle. shared_from_this needs a controller
    // owned by a shared_ptr, as create() makes it.
    std::weak_ptr<ContactListViewController> weak = std::static_pointer_cast<ContactListViewController>(shared_from_this());
    setView(rowsView(rows, [weak](size_t i) {
        if (auto self = weak.lock()) self->pickContactAtIndex(i);
    }));
}

std::shared_ptr<ContactDetailViewController> ContactDetailViewController::create(
    Contact person, std::weak_ptr<ContactDetailViewControllerDelegate> delegate) {
    return std::make_shared<ContactDetailViewController>(std::move(person), std::move(delegate));
}

bool ContactDetailViewController::pickAddressAtIndex(size_t index) {
    if (index >= person_.postalAddresses.size()) return false;
    const auto entry = person_.postalAddresses[index];
    if (auto d = delegate_.lock()) d->contactDetailDidPickAddress(entry.address, entry.label, person_);
    return true;
}

void ContactDetailViewController::loadView() {
    std::vector<std::string> rows;
    // Every address gets a row, with "?" when it has no street. Skipping one would shift the
    // indexes: with address 0 lacking a street, a tap on row 1 must still pick address 1.
    for (const auto& a : person_.postalAddresses) {
        rows.push_back(a.address.getString("Street").value_or("?"));
    }
    std::weak_ptr<ContactDetailViewController> weak = std::static_pointer_cast<ContactDetailViewController>(shared_from_this());
    setView(rowsView(rows, [weak](size_t i) {
        if (auto self = weak.lock()) self->pickAddressAtIndex(i);
    }));
    setTitle(contactCompositeName(person_));
}

}  // namespace peltomaps

#pragma once

// The two contact screens the browsing mode shows: the list of the wearer's contacts and one
// contact's addresses. A pick tells the delegate; what happens next is the delegate's. The
// contacts come from the contacts store as it is when the screen loads. Main thread only.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestros/contacts/ContactStore.h"
#include "kestros/maps/MapItem.h"
#include "kestros/ui/ViewController.h"

namespace peltomaps {

class ContactListViewController;
class ContactDetailViewController;

class ContactListViewControllerDelegate {
public:
    virtual ~ContactListViewControllerDelegate() = default;
    virtual void contactListDidPickContact(const kestros::contacts::Contact& contact) = 0;
};

class ContactDetailViewControllerDelegate {
public:
    virtual ~ContactDetailViewControllerDelegate() = default;
    virtual void contactDetailDidPickAddress(const kestros::plist::Value& address, const std::optional<std::string>& label,
                                             const kestros::contacts::Contact& contact) = 0;
};

// The contacts that have a name, by name.
class ContactListViewController : public kestros::ui::ViewController {
public:
    static std::shared_ptr<ContactListViewController> create(std::weak_ptr<ContactListViewControllerDelegate> delegate);
    const std::vector<kestros::contacts::Contact>& contacts();
    // A tap on the row; false past the rows.
    bool pickContactAtIndex(size_t index);
    void loadView() override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    std::string className() const override { return "ContactListViewController"; }

    explicit ContactListViewController(std::weak_ptr<ContactListViewControllerDelegate> delegate)
        : delegate_(std::move(delegate)) {}

private:
    void loadContacts();
    std::weak_ptr<ContactListViewControllerDelegate> delegate_;
    std::optional<std::vector<kestros::contacts::Contact>> contacts_;
};

// One contact's postal addresses, in the contact's order.
class ContactDetailViewController : public kestros::ui::ViewController {
public:
    // initWithPerson:
    static std::shared_ptr<ContactDetailViewController> create(kestros::contacts::Contact person,
                                                               std::weak_ptr<ContactDetailViewControllerDelegate> delegate);
    const kestros::contacts::Contact& person() const { return person_; }
    bool pickAddressAtIndex(size_t index);
    void loadView() override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    std::string className() const override { return "ContactDetailViewController"; }

    ContactDetailViewController(kestros::contacts::Contact person, std::weak_ptr<ContactDetailViewControllerDelegate> delegate)
        : person_(std::move(person)), delegate_(std::move(delegate)) {}

private:
    kestros::contacts::Contact person_;
    std::weak_ptr<ContactDetailViewControllerDelegate> delegate_;
};

// The name a contact shows: its full name, else given and family name, else the nickname.
std::string contactCompositeName(const kestros::contacts::Contact& contact);

// A place found for one of the wearer's contacts: the place joined with the contact, named after
// the contact when the contact has a name.
class PeltoContactMapItem : public kestros::maps::MapItem {
public:
    static std::shared_ptr<PeltoContactMapItem> itemWithContact(kestros::contacts::Contact contact,
                                                                kestros::maps::GeoMapItem place);
    const kestros::contacts::Contact& contact() const { return contact_; }
    std::optional<std::string> name() const override;

private:
    PeltoContactMapItem(kestros::contacts::Contact contact, kestros::maps::GeoMapItem place)
        : kestros::maps::MapItem(std::move(place), false, false), contact_(std::move(contact)) {}
    kestros::contacts::Contact contact_;
};

}  // namespace peltomaps

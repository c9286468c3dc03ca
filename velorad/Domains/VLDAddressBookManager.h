#pragma once

// Watches the wearer's own contact card and the list of contact sources and reports them to its
// delegate (the assistant-data manager). The contacts store is opened on first use and touched
// only on the main queue; the delegate hears on the main queue too.

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "kestros/contacts/ContactStore.h"
#include "kestros/vco/VCOClasses.h"

class VLDAddressBookManager;

using VLDMeCards = std::optional<std::vector<std::shared_ptr<kestros::vco::VCOPerson>>>;
using VLDContactSources = std::vector<std::shared_ptr<kestros::vco::VCOABSource>>;

class VLDAddressBookManagerDelegate {
public:
    virtual ~VLDAddressBookManagerDelegate() = default;
    virtual void addressBookManagerDidUpdateData(VLDAddressBookManager& manager, const VLDMeCards& meCards,
                                                 const VLDContactSources& sources) = 0;
};

class VLDAddressBookManager : public std::enable_shared_from_this<VLDAddressBookManager> {
public:
    // Starts watching for changes of the me card (from the main queue).
    static std::shared_ptr<VLDAddressBookManager> initWithDelegate(std::weak_ptr<VLDAddressBookManagerDelegate> delegate);
    ~VLDAddressBookManager();

    // On the main queue: the me card as a one-element list (none without one) and the sources.
    void getMeCardsAndSources(std::function<void(VLDMeCards, VLDContactSources)> completion);
    // The me card or the sources changed: the delegate hears the new ones.
    void meCardChanged();

private:
    VLDAddressBookManager() = default;
    // The store, opened on first use (main queue only).
    std::shared_ptr<kestros::contacts::ContactStore> _abAssistantManager();

    std::weak_ptr<VLDAddressBookManagerDelegate> delegate_;
    std::shared_ptr<kestros::contacts::ContactStore> store_;  // main queue
};

// The ACE person the server knows for a contact: names, e-mail addresses and phone numbers with
// their labels; the store's internal identifier stays on the device.
std::shared_ptr<kestros::vco::VCOPerson> VLDAcePersonForContact(const kestros::contacts::Contact& contact);

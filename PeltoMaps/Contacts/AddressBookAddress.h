#pragma once

// A live reference to one postal address of a contact: it resolves the stored reference against
// the contacts store, formats the address, tells a home or work address apart, notices when the
// contact's address changes or disappears (the reference then turns invalid), and forward-
// geocodes the address into a map item. As a class it keeps the wearer's own card (the me card)
// and that card's home and work addresses.
//
// Each thread that uses contact addresses gets its own store handle, its own can-be-refreshed
// flag and its own cached me-card addresses. The store's change announcements, geocode answers
// and cached-geocode completions are handled on the main queue, so the app's addresses live on
// the main thread; the process-wide me-card flags and the geocode cache are locked.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "PeltoMaps/Contacts/PersistentAddressBookAddress.h"
#include "PeltoMaps/History/HistoryItem.h"
#include "kestros/base/Error.h"
#include "kestros/base/Strings.h"
#include "kestros/contacts/ContactStore.h"
#include "kestros/maps/MapItem.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/plist/Value.h"

namespace peltomaps {

using AddressBookRef = std::shared_ptr<kestros::contacts::ContactStore>;

// Address types.
enum AddressBookAddressType : int32_t { kAddressTypeOther = 0, kAddressTypeHome = 1, kAddressTypeWork = 2 };
inline constexpr int32_t kInvalidAddressBookID = -1;

class AddressBookAddress;
using AddressBookAddressPtr = std::shared_ptr<AddressBookAddress>;

class AddressBookAddress : public PersistentAddressBookAddress, public HistoryItem {
public:
    using GeocodeCompletion = std::function<void(kestros::maps::MapItemPtr item, std::optional<kestros::Error> error)>;

    // ---- the thread's store and the me card ----
    // The thread's store handle: one a data migration put there, else the thread's own, made on
    // first use unless the wearer restricted or denied access to the contacts; else nothing.
    static AddressBookRef safeAddressBookRef();
    static bool addressBookAllowed();
    static bool safeAddressBookCanBeRefreshed();
    static void setSafeAddressBookCanBeRefreshed(bool canBeRefreshed);
    // The store handle a data migration works with, used first on this thread while it is set.
    static void setDataMigratorAddressBook(AddressBookRef store);
    // Brings the handle up to date at most once per main-queue turn and drops the cached me card.
    static void refreshAddressBookIfNeeded(const AddressBookRef& store);
    static void _resetSharedAddressBookNeedsRefresh();
    // Reads the me card and caches its home and work addresses (the last found of each).
    static void collectAddress();
    static bool meCardExists();
    static AddressBookAddressPtr meCardHomeAddress();
    static AddressBookAddressPtr meCardWorkAddress();
    // Makes the contact the wearer's own card.
    static bool addressBookSetMe(const kestros::contacts::Contact& record);
    // The one address of a person, or nothing when it has none or several.
    static AddressBookAddressPtr singleAddressForPerson(const kestros::contacts::Contact& record);
    static AddressBookAddressPtr singleAddressForContact(const kestros::contacts::Contact& contact);
    // The process-wide geocode cache, by address dictionary or single-line text; emptied on the
    // app's memory warning.
    static kestros::maps::MapItemPtr _geocodedMapItemForKey(const kestros::plist::Value& key);
    static void didReceiveMemoryWarning();

    // ---- construction ----
    // An invalid reference (-1, -1).
    static AddressBookAddressPtr create();
    static AddressBookAddressPtr createWithRecordID(int32_t recordID, int32_t addressID, AddressBookRef addressBook = {});
    // From stored bytes; nothing when they do not read. The object observes the thread's store.
    static AddressBookAddressPtr createWithData(std::span<const uint8_t> data);
    static AddressBookAddressPtr _createWithUncommittedRecord(kestros::contacts::Contact record, int32_t addressID,
                                                              AddressBookRef addressBook);
    ~AddressBookAddress() override;

    // A new object with the record fields only (new timestamp, no store, no validation state).
    std::shared_ptr<PersistentAddressBookAddress> copy() const override;
    std::size_t hash() const override;

    // ---- the reference ----
    bool isValid();
    void _checkValid();
    std::optional<kestros::contacts::Contact> _record() const;

    std::optional<std::string> singleLineAddress() const;
    std::optional<std::string> singleLineAddressWithHomeCountry() const;
    std::optional<kestros::plist::Value> addressDictionary() const;
    bool hasStreetAddress() const;
    int32_t addressType() const;
    bool isMeCard() const;
    std::optional<std::string> compositeName();
    std::optional<std::string> phoneticName();
    std::optional<std::vector<kestros::strings::Range>> compositeNameMatchesForSearchString(std::string_view search);

    // Looks the address up in the geocode cache, else asks the map service (the answer is cached
    // when it names a place). The completion runs on the main queue.
    void forwardGeocodeAddress(GeocodeCompletion completion);

    // ---- history ----
    int32_t type() const override { return kHistoryItemTypeAddressBookAddress; }
    double timestamp() const override { return timestamp_; }
    const std::optional<std::string>& lastValidatedAddress() const { return lastValidatedAddress_; }
    void setLastValidatedAddress(std::optional<std::string> address) { lastValidatedAddress_ = std::move(address); }
    const kestros::maps::MapItemPtr& geocodedMapItem() const { return geocodedMapItem_; }
    const std::optional<kestros::Error>& geocodingError() const { return geocodingError_; }
    const AddressBookRef& addressBook() const { return addressBook_; }

    AddressBookAddress();

private:
    void observe(AddressBookRef store);
    void stopObserving();
    AddressBookRef storeForLookup() const;

    std::optional<kestros::contacts::Contact> uncommittedRecord_;
    AddressBookRef addressBook_;
    std::optional<std::string> lastValidatedAddress_;
    kestros::maps::MapItemPtr geocodedMapItem_;
    std::optional<kestros::Error> geocodingError_;
    double timestamp_ = 0;
    kestros::notify::ObserverToken changeObservation_;
};

// The single-line text of the contact's address with the identifier, with or without its
// country; nothing when the contact has no such address.
std::optional<std::string> AddressForABRecordAndIdentifier(const kestros::contacts::Contact& record, int32_t identifier,
                                                           bool withCountry);
// The store's external-change callback: refreshes the store and validates the address.
void AddressBookDatabaseChanged(const AddressBookRef& store, const kestros::notify::Notification* information,
                                AddressBookAddress& context);

}  // namespace peltomaps

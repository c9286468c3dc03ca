/*
 * Checks that references to a contact's postal address follow the contact store they are read
 * from. SetUp seeds that store with one contact that has three addresses and one that has a single
 * address, and the tests build references from a record ID and an address ID. Work triggered by
 * store changes, refreshes and cached geocodes runs on the main queue, so the tests compare the
 * state before and after drain(). The geocoding tests write a service fixture first, then move
 * time with advance() until the service's answer is due.
 */
#include "PeltoMaps/Contacts/AddressBookAddress.h"

#include <filesystem>
#include <fstream>

#include "PeltoMaps/Foundation/MapsNotifications.h"
#include "PeltoMaps/Foundation/tests/MapsTestSupport.h"
#include "kestros/dispatch/MainQueue.h"
#include "kestros/maps/MapService.h"
#include "kestros/maps/ServiceFixture.h"

namespace {

using namespace peltomaps;
using kestros::contacts::Contact;
using kestros::contacts::ContactAuthorizationStatus;
using kestros::contacts::ContactPostalAddress;
using kestros::contacts::ContactStore;
using kestros::contacts::kContactHomeLabel;
using kestros::contacts::kContactWorkLabel;
using kestros::plist::Value;

// A null country code or country leaves its key out of the dictionary. Any non-null pointer stores
// the key, even when the text is empty, so a test can tell a missing key from an empty value.
Value address(const char* street, const char* city, const char* countryCode = nullptr, const char* country = nullptr) {
    std::vector<kestros::plist::Entry> entries{{"Street", Value(street)}, {"City", Value(city)}};
    if (countryCode) entries.push_back({"CountryCode", Value(countryCode)});
    if (country) entries.push_back({"Country", Value(country)});
    return Value::dictionary(std::move(entries));
}

class AddressBookAddressTest : public mapstest::MapsTest {
protected:
    void SetUp() override {
        MapsTest::SetUp();
        store = ContactStore::open();
        Contact ilse{.identifier = "c-ilse", .fullName = "Ilse Rand", .givenName = "Ilse", .familyName = "Rand"};
        ilse.phoneticGivenName = "IL-se";
        ilse.phoneticFamilyName = "RAHND";
        // The numbers 1, 2 and 3 are the address IDs the tests pass to createWithRecordID. The
        // labels cover home, work and a custom one, which addressType() reports as 1, 2 and 0.
        ilse.postalAddresses = {
            {1, std::string(kContactHomeLabel), address("4 Tern Row", "Valkby", "XK", "Kestrelland")},
            {2, std::string(kContactWorkLabel), address("", "Ostvik", "")},
            {3, std::string("cabin"), address("1 Moss Lane", "Hallby", "xk")},
        };
        ilseID = store->addContact(ilse);
        Contact tobin{.identifier = "c-tobin", .fullName = "Tobin Vask"};
        // Address ID 0 with no label is a real entry, so code must not take 0 to mean "no
        // address"; an unset ID reads as -1.
        tobin.postalAddresses = {{0, std::nullopt, address("9 Weir Street", "Ostvik")}};
        tobinID = store->addContact(tobin);
        // Runs whatever the two adds left on the main queue, so that it cannot surface at a test's
        // own first drain() and be mistaken for the effect under test.
        drain();
    }

    void writeServiceFixture(const std::string& json) {
        // With std::filesystem, joining a path that begins with a slash discards the left side.
        // Dropping the first character keeps the fixture under the test's root.
        const auto path = root() / std::string(kestros::maps::kMapServiceFixturePath).substr(1);
        // An ofstream does not create directories, and a failed open would leave the fixture
        // unwritten without raising an error.
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << json;
    }

    std::shared_ptr<ContactStore> store;
    int32_t ilseID = 0;
    int32_t tobinID = 0;
};

TEST_F(AddressBookAddressTest, AReferenceMadeWithInitIsInvalid) {
    auto none = AddressBookAddress::create();
    EXPECT_EQ(none->recordID(), -1);
    EXPECT_EQ(none->addressID(), -1);
    EXPECT_FALSE(none->isValid());
    // type() is not addressType(): it is 2 even on this reference, which points at no record,
    // while addressType() is 0 for an address that cannot be found.
    EXPECT_EQ(none->type(), 2);
    EXPECT_EQ(none->compositeName(), std::nullopt);
}

TEST_F(AddressBookAddressTest, AnAddressResolvesToItsTextTypeAndNames) {
    auto home = AddressBookAddress::createWithRecordID(ilseID, 1);
    auto work = AddressBookAddress::createWithRecordID(ilseID, 2);
    auto cabin = AddressBookAddress::createWithRecordID(ilseID, 3);
    // No address of this contact has ID 8. Creation still gives a usable object, and the failed
    // lookup shows up later as a missing text, type 0 and no street.
    auto missing = AddressBookAddress::createWithRecordID(ilseID, 8);
    EXPECT_EQ(home->singleLineAddress(), "4 Tern Row, Valkby");
    EXPECT_EQ(home->singleLineAddressWithHomeCountry(), "4 Tern Row, Valkby, Kestrelland");
    EXPECT_EQ(work->singleLineAddressWithHomeCountry(), "Ostvik") << "no country: the plain text";
    EXPECT_EQ(missing->singleLineAddress(), std::nullopt);
    struct Case {
        AddressBookAddressPtr address;
        int32_t type;
        bool street;
    };
    // Type 0 covers both the custom label and the address that is not there, so it cannot be used
    // to detect a missing address.
    for (const auto& c : {Case{home, 1, true}, Case{work, 2, false}, Case{cabin, 0, true}, Case{missing, 0, false}}) {
        EXPECT_EQ(c.address->addressType(), c.type) << c.address->addressID();
        EXPECT_EQ(c.address->hasStreetAddress(), c.street) << c.address->addressID();
    }
    // Upper-case country codes are lower-cased, empty ones dropped, lower-case ones kept.
    EXPECT_EQ(home->addressDictionary()->getString("CountryCode"), "xk");
    EXPECT_FALSE(work->addressDictionary()->contains("CountryCode"));
    EXPECT_EQ(cabin->addressDictionary()->getString("CountryCode"), "xk");
    // This function works from the contact itself and an address ID, with no reference object in
    // between.
    EXPECT_EQ(AddressForABRecordAndIdentifier(*store->contactWithRecordID(ilseID), 3, false), "1 Moss Lane, Hallby");

    EXPECT_EQ(home->compositeName(), "Ilse Rand");
    EXPECT_EQ(home->phoneticName(), "IL-se RAHND");
    // The search text is split into words, each matched without regard to case at the start of a
    // name word. Ranges are offset and length, in the order of the search words: in "Ilse Rand",
    // "ra" gives {5, 2} and then "il" gives {0, 2}.
    EXPECT_EQ(home->compositeNameMatchesForSearchString("ra il"),
              (std::vector<kestros::strings::Range>{{5, 2}, {0, 2}}));
    // No match gives nullopt, not an empty list.
    EXPECT_EQ(home->compositeNameMatchesForSearchString("x"), std::nullopt);
    EXPECT_FALSE(home->isMeCard());
    // The reference was made before the me card was set and still reports the change, so the
    // answer is not fixed at creation.
    store->setMeCardIdentifier(std::string("c-ilse"));
    EXPECT_TRUE(home->isMeCard());
}

TEST_F(AddressBookAddressTest, OnlyAContactWithExactlyOneAddressHasASingleAddress) {
    // Three addresses are ambiguous, so the result is null and not the first entry; a contact
    // without addresses gives null too.
    EXPECT_EQ(AddressBookAddress::singleAddressForPerson(*store->contactWithRecordID(ilseID)), nullptr);
    auto single = AddressBookAddress::singleAddressForPerson(*store->contactWithRecordID(tobinID));
    ASSERT_TRUE(single);
    EXPECT_EQ(single->recordID(), tobinID);
    EXPECT_EQ(single->addressID(), 0);
    Contact nobody{.identifier = "c-none", .fullName = "Ada Nowhere"};
    const int32_t nobodyID = store->addContact(nobody);
    EXPECT_EQ(AddressBookAddress::singleAddressForPerson(*store->contactWithRecordID(nobodyID)), nullptr);
    // The contact passed here carries just an identifier, so the address has to come from the
    // stored contact with that identifier.
    EXPECT_EQ(AddressBookAddress::singleAddressForContact(Contact{.identifier = "c-tobin"})->recordID(), tobinID);
    EXPECT_EQ(AddressBookAddress::singleAddressForContact(Contact{.identifier = "c-gone"}), nullptr);
}

TEST_F(AddressBookAddressTest, TheMeCardKeepsTheLastHomeAndWorkFoundOnItsLinkedCards) {
    // These empty answers must not stick: once addressBookSetMe has run, the same calls have to
    // find the card without a refresh by the test.
    EXPECT_FALSE(AddressBookAddress::meCardExists());
    EXPECT_EQ(AddressBookAddress::meCardHomeAddress(), nullptr);
    Contact other{.identifier = "c-ilse-work", .fullName = "Ilse Rand"};
    other.postalAddresses = {{7, std::string(kContactHomeLabel), address("2 Dune Way", "Sandvik")}};
    const int32_t otherID = store->addContact(other);
    auto ilse = *store->contactWithRecordID(ilseID);
    ilse.linkedIdentifiers = {"c-ilse-work"};
    // Adding a contact whose identifier is already stored updates that record. Its record ID stays
    // the same, so ilseID still finds it on the next line.
    store->addContact(ilse);
    ASSERT_TRUE(AddressBookAddress::addressBookSetMe(*store->contactWithRecordID(ilseID)));
    // Setting a contact the store does not hold fails and leaves the earlier me card in place, as
    // the next check shows.
    EXPECT_FALSE(AddressBookAddress::addressBookSetMe(Contact{.identifier = "c-gone"}));

    EXPECT_TRUE(AddressBookAddress::meCardExists());
    auto home = AddressBookAddress::meCardHomeAddress();
    ASSERT_TRUE(home);
    EXPECT_EQ(home->recordID(), otherID) << "the linked card's home entry came last";
    EXPECT_EQ(home->addressID(), 7);
    // The linked card has no work entry, and that does not clear the one found on the first card:
    // address 2 survives, while home moved from address 1 to the linked card's 7.
    auto work = AddressBookAddress::meCardWorkAddress();
    ASSERT_TRUE(work);
    EXPECT_EQ(work->recordID(), ilseID);
    EXPECT_EQ(work->addressID(), 2);
}

TEST_F(AddressBookAddressTest, AfterTheMeCardIsRemovedARefreshForgetsItAndItsAddresses) {
    store->setMeCardIdentifier(std::string("c-ilse"));
    // These two checks also fill the cache. Without them, the lookup after the removal would have
    // no earlier answer to return.
    ASSERT_TRUE(AddressBookAddress::meCardExists());
    ASSERT_TRUE(AddressBookAddress::meCardHomeAddress());
    store->setMeCardIdentifier(std::nullopt);
    EXPECT_TRUE(AddressBookAddress::meCardExists()) << "cached until the store is refreshed";
    AddressBookAddress::refreshAddressBookIfNeeded(AddressBookAddress::safeAddressBookRef());
    EXPECT_FALSE(AddressBookAddress::meCardExists()) << "the wearer is asked for a card, not for a home address";
    EXPECT_EQ(AddressBookAddress::meCardHomeAddress(), nullptr);
    EXPECT_EQ(AddressBookAddress::meCardWorkAddress(), nullptr);
}

TEST_F(AddressBookAddressTest, ARefreshHappensAtMostOncePerTurnOfTheMainQueue) {
    const AddressBookRef handle = AddressBookAddress::safeAddressBookRef();
    ASSERT_TRUE(handle);
    EXPECT_EQ(AddressBookAddress::safeAddressBookRef(), handle) << "one handle per thread";
    EXPECT_TRUE(AddressBookAddress::safeAddressBookCanBeRefreshed());
    // Uses up the refresh for this turn. Permission comes back through work on the main queue,
    // which is why the flag changes only after drain().
    AddressBookAddress::refreshAddressBookIfNeeded(handle);
    EXPECT_FALSE(AddressBookAddress::safeAddressBookCanBeRefreshed());
    drain();
    EXPECT_TRUE(AddressBookAddress::safeAddressBookCanBeRefreshed());

    // A migrator store takes precedence over the thread's own handle. Setting it back to null
    // brings the same earlier handle back, not a newly opened one.
    auto migrator = ContactStore::open();
    AddressBookAddress::setDataMigratorAddressBook(migrator);
    EXPECT_EQ(AddressBookAddress::safeAddressBookRef(), migrator);
    AddressBookAddress::setDataMigratorAddressBook(nullptr);
    EXPECT_EQ(AddressBookAddress::safeAddressBookRef(), handle);
}

TEST_F(AddressBookAddressTest, AChangedOrDeletedContactInvalidatesTheReference) {
    // Both references are given the store whose changes they are meant to follow.
    auto home = AddressBookAddress::createWithRecordID(ilseID, 1, AddressBookAddress::safeAddressBookRef());
    auto tobin = AddressBookAddress::createWithRecordID(tobinID, 0, AddressBookAddress::safeAddressBookRef());
    ASSERT_TRUE(home->isValid());
    ASSERT_TRUE(tobin->isValid());
    // The remembered text is the form with the country, not the plain single line.
    EXPECT_EQ(home->lastValidatedAddress(), "4 Tern Row, Valkby, Kestrelland");

    auto ilse = *store->contactWithRecordID(ilseID);
    // The contact changes but its address text does not, so the reference must survive: a change
    // notice for the record is not enough to invalidate it.
    ilse.fullName = "Ilse Rand-Moor";
    store->addContact(ilse);
    drain();
    EXPECT_TRUE(home->isValid()) << "a change that leaves the address as it was";

    ilse.postalAddresses[0].address = address("6 Tern Row", "Valkby", "XK", "Kestrelland");
    store->addContact(ilse);
    // Until the main queue runs, the reference still carries its old record ID, so code in the
    // same turn can see an address that is already out of date.
    EXPECT_EQ(home->recordID(), ilseID) << "handled on the main queue";
    drain();
    // Invalidation resets the record ID to -1, the same state as a reference made with create(),
    // and the names go with it.
    EXPECT_EQ(home->recordID(), -1);
    EXPECT_FALSE(home->isValid());
    EXPECT_EQ(home->compositeName(), std::nullopt);

    store->removeContact("c-tobin");
    drain();
    EXPECT_FALSE(tobin->isValid());
    EXPECT_EQ(tobin->phoneticName(), std::nullopt);
}

TEST_F(AddressBookAddressTest, WithoutAccessNothingResolves) {
    for (auto status : {ContactAuthorizationStatus::Denied, ContactAuthorizationStatus::Restricted}) {
        ContactStore::setAuthorizationStatus(status);
        EXPECT_FALSE(AddressBookAddress::addressBookAllowed());
        EXPECT_FALSE(AddressBookAddress::meCardExists());
        // Creation succeeds without access; it is the lookups on the reference that come back
        // empty.
        auto home = AddressBookAddress::createWithRecordID(ilseID, 1);
        EXPECT_EQ(home->singleLineAddress(), std::nullopt);
        EXPECT_FALSE(home->isValid());
    }
    // The status is set through a static function and not on this test's store, so it is put back
    // before the test ends.
    ContactStore::setAuthorizationStatus(ContactAuthorizationStatus::Authorized);
    EXPECT_TRUE(AddressBookAddress::addressBookAllowed());
}

TEST_F(AddressBookAddressTest, StoredBytesReadBackIntoALiveReference) {
    auto original = AddressBookAddress::createWithRecordID(tobinID, 0);
    original->setSyncIdentifier("sync-3");
    auto read = AddressBookAddress::createWithData(original->data());
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->isEqual(*original));
    // The hash is the record ID XOR the address ID, and XOR with 0 leaves tobinID. The sync
    // identifier set above plays no part. Going through uint32_t keeps a negative result from
    // being sign-extended to 64 bits.
    EXPECT_EQ(read->hash(), size_t(uint32_t(tobinID ^ 0)));
    EXPECT_EQ(read->addressBook(), AddressBookAddress::safeAddressBookRef());
    EXPECT_EQ(read->singleLineAddress(), "9 Weir Street, Ostvik");
    // 0x08 announces field 1 as a varint, and 0x80 says another byte follows, but the data ends
    // there. The result is null, not a reference with some fields filled.
    const std::vector<uint8_t> truncated{0x08, 0x80};
    EXPECT_EQ(AddressBookAddress::createWithData(truncated), nullptr);

    // A copy takes the time at which it is made, so the clock must move for the timestamps to
    // differ. Equality holds all the same, and so ignores timestamp and store.
    clock().advance(std::chrono::seconds(5));
    auto copy = std::static_pointer_cast<AddressBookAddress>(read->copy());
    EXPECT_TRUE(copy->isEqual(*read));
    EXPECT_EQ(copy->addressBook(), nullptr) << "a copy observes no store";
    EXPECT_GT(copy->timestamp(), read->timestamp());
}

TEST_F(AddressBookAddressTest, TwoGeocodesOfOneAddressAskTheServiceOnce) {
    // The query has to equal the text the reference sends, which is the single line without the
    // country. The number in the geocode's list points to the place with that muid.
    writeServiceFixture(R"({
      "places": [{"muid": 9001, "name": "4 Tern Row", "latitude": 61.5, "longitude": 23.7,
                  "address": {"Street": "4 Tern Row", "City": "Valkby"}}],
      "geocodes": [{"query": "4 Tern Row, Valkby", "places": [9001]}]
    })");
    auto& service = kestros::maps::MapService::sharedService();
    auto home = AddressBookAddress::createWithRecordID(ilseID, 1);
    kestros::maps::MapItemPtr first;
    bool firstDone = false;
    home->forwardGeocodeAddress([&](kestros::maps::MapItemPtr item, std::optional<kestros::Error> error) {
        first = item;
        firstDone = true;
        EXPECT_FALSE(error);
    });
    // The request leaves during the call itself; the answer needs the clock to move.
    EXPECT_EQ(service.submittedTicketCount(), 1u);
    advance(kestros::maps::MapService::kDefaultAnswerDelay);
    ASSERT_TRUE(firstDone);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->name(), "4 Tern Row");
    EXPECT_EQ(home->geocodedMapItem(), first);

    // A new reference to the same address finds the first one's result because the cache is keyed
    // by the address dictionary, not by the object.
    auto again = AddressBookAddress::createWithRecordID(ilseID, 1);
    bool secondDone = false;
    again->forwardGeocodeAddress([&](kestros::maps::MapItemPtr item, std::optional<kestros::Error> error) {
        EXPECT_TRUE(kestros::dispatch::mainqueue::isMainThread());
        EXPECT_EQ(item, first);
        EXPECT_FALSE(error);
        secondDone = true;
    });
    EXPECT_FALSE(secondDone) << "a cached answer still completes later, on the main queue";
    // The item is readable on the reference before the completion has run.
    EXPECT_EQ(again->geocodedMapItem(), first);
    drain();
    EXPECT_TRUE(secondDone);
    EXPECT_EQ(service.submittedTicketCount(), 1u) << "the second answer came from the cache";

    // The cache is emptied while the notification is being posted: the lookup that follows finds
    // nothing, with no drain() between.
    kestros::notify::NotificationCenter::defaultCenter().post(kMapsDidReceiveMemoryWarningNotification);
    EXPECT_EQ(AddressBookAddress::_geocodedMapItemForKey(*home->addressDictionary()), nullptr);
}

TEST_F(AddressBookAddressTest, AFailedGeocodeKeepsItsErrorAndCachesNothing) {
    // With no geocodes listed, the service has no place to give for the cabin's address.
    writeServiceFixture(R"({"geocodes": []})");
    auto cabin = AddressBookAddress::createWithRecordID(ilseID, 3);
    std::optional<kestros::Error> failure;
    cabin->forwardGeocodeAddress([&](kestros::maps::MapItemPtr item, std::optional<kestros::Error> error) {
        EXPECT_EQ(item, nullptr);
        failure = error;
    });
    advance(kestros::maps::MapService::kDefaultAnswerDelay);
    ASSERT_TRUE(failure);
    EXPECT_EQ(cabin->geocodedMapItem(), nullptr);
    // The reference keeps the same error the completion received, so it can be read after the call
    // is over.
    ASSERT_TRUE(cabin->geocodingError());
    EXPECT_EQ(cabin->geocodingError()->code(), failure->code());
    EXPECT_EQ(AddressBookAddress::_geocodedMapItemForKey(*cabin->addressDictionary()), nullptr);

    // The caller still hears the answer when the address itself is gone.
    bool heard = false;
    AddressBookAddress::createWithRecordID(ilseID, 3)->forwardGeocodeAddress(
        [&](kestros::maps::MapItemPtr, std::optional<kestros::Error>) { heard = true; });
    advance(kestros::maps::MapService::kDefaultAnswerDelay);
    EXPECT_TRUE(heard);
}

}  // namespace

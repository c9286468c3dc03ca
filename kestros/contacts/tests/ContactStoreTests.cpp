#include <gtest/gtest.h>

#include "kestros/base/Singleton.h"
#include "kestros/contacts/ContactStore.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/testing/DeviceTest.h"

namespace {

using namespace kestros::contacts;

class ContactStoreTest : public kestros::testing::DeviceTest {};

TEST_F(ContactStoreTest, ContactsAreFoundByIdentifierAndALaterOneReplacesTheEarlier) {
    auto store = ContactStore::open();
    EXPECT_FALSE(store->contactWithIdentifier("c-1"));
    store->addContact({"c-1", "Mira Olande", {{"work", "mira@olande.example"}}, {}});
    store->addContact({"c-2", "Tobin Vask", {}, {{"mobile", "+1 555 0100"}}});
    store->addContact({"c-1", "Mira Olande-Frey", {}, {}});
    auto mira = ContactStore::open()->contactWithIdentifier("c-1");
    ASSERT_TRUE(mira);
    EXPECT_EQ(mira->fullName, "Mira Olande-Frey");
    EXPECT_TRUE(mira->emailAddresses.empty());
    EXPECT_EQ(store->contactWithIdentifier("c-2")->phoneNumbers.at(0).value, "+1 555 0100");
    EXPECT_EQ(ContactStore::openCount(), 2u);
    kestros::resetSingletonsForTests();
    EXPECT_FALSE(store->contactWithIdentifier("c-2"));
    EXPECT_EQ(ContactStore::openCount(), 0u);
}

TEST_F(ContactStoreTest, TheMeCardFollowsItsContactAndChangesAreAnnounced) {
    auto store = ContactStore::open();
    int announced = 0;
    kestros::notify::NotificationCenter::defaultCenter().addObserver(
        kContactStoreMeCardDidChangeNotification, nullptr, [&](const kestros::notify::Notification&) { ++announced; });
    store->addContact({.identifier = "c-1", .fullName = "Mira Olande", .internalUUID = "U-1"});
    EXPECT_EQ(store->contactWithInternalUUID("U-1")->identifier, "c-1");
    EXPECT_FALSE(store->contactWithInternalUUID(""));
    store->setMeCardIdentifier(std::string("c-9"));
    EXPECT_FALSE(store->meCard()) << "a me card whose contact is gone";
    store->setMeCardIdentifier(std::string("c-1"));
    EXPECT_EQ(store->meCard()->fullName, "Mira Olande");
    store->setSources({{"s-1", "Device", 0}});
    EXPECT_EQ(store->sources().size(), 1u);
    EXPECT_EQ(announced, 3);
}

TEST_F(ContactStoreTest, RecordNumbersAddressIdentifiersAndLinkedCardsComeFromTheStore) {
    auto store = ContactStore::open();
    int changes = 0;
    kestros::notify::NotificationCenter::defaultCenter().addObserver(
        kContactStoreDidChangeNotification, nullptr, [&](const kestros::notify::Notification&) { ++changes; });
    Contact mira{.identifier = "c-1", .fullName = "Mira Olande"};
    mira.postalAddresses = {{5, std::string(kContactHomeLabel), kestros::plist::Value::dictionary({{"City", "Tarnby"}})},
                            {-1, std::string(kContactWorkLabel), kestros::plist::Value::dictionary({{"City", "Ostvik"}})}};
    const int32_t first = store->addContact(mira);
    Contact tobin{.identifier = "c-2", .fullName = "Tobin Vask", .recordID = 40};
    tobin.linkedIdentifiers = {"c-1", "c-9"};
    EXPECT_EQ(store->addContact(tobin), 40);
    Contact again{.identifier = "c-3", .fullName = "Ilse Rand"};
    EXPECT_EQ(store->addContact(again), 41) << "numbers follow the highest given";
    mira.fullName = "Mira Olande-Frey";
    EXPECT_EQ(store->addContact(mira), first) << "a replaced contact keeps its number";

    const auto found = store->contactWithRecordID(first);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->fullName, "Mira Olande-Frey");
    ASSERT_EQ(found->postalAddresses.size(), 2u);
    EXPECT_EQ(found->postalAddresses[0].identifier, 5);
    EXPECT_EQ(found->postalAddresses[1].identifier, 6) << "the next free identifier of the contact";
    EXPECT_FALSE(store->contactWithRecordID(999));

    const auto linked = store->linkedContacts(*store->contactWithRecordID(40));
    ASSERT_EQ(linked.size(), 2u) << "a linked card that is gone is left out";
    EXPECT_EQ(linked[0].identifier, "c-2");
    EXPECT_EQ(linked[1].identifier, "c-1");

    store->removeContact("c-1");
    EXPECT_FALSE(store->contactWithRecordID(first));
    store->setMeCardIdentifier(std::string("c-2"));
    store->removeAllContacts();
    EXPECT_EQ(changes, 7) << "every change is announced";
}

TEST_F(ContactStoreTest, AuthorizationStartsUndeterminedAndIsResetBetweenTests) {
    EXPECT_EQ(ContactStore::authorizationStatus(), ContactAuthorizationStatus::NotDetermined);
    ContactStore::setAuthorizationStatus(ContactAuthorizationStatus::Denied);
    EXPECT_EQ(ContactStore::authorizationStatus(), ContactAuthorizationStatus::Denied);
    kestros::resetSingletonsForTests();
    EXPECT_EQ(ContactStore::authorizationStatus(), ContactAuthorizationStatus::NotDetermined);
}

}  // namespace

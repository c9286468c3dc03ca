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

}  // namespace

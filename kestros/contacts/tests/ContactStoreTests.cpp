#include <gtest/gtest.h>

#include "kestros/base/Singleton.h"
#include "kestros/contacts/ContactStore.h"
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

}  // namespace

#include "kestros/contacts/PhoneNumbers.h"

#include <gtest/gtest.h>

#include "kestros/testing/DeviceTest.h"

namespace kestros::contacts {
namespace {

class PhoneNumbersTest : public testing::DeviceTest {};

TEST_F(PhoneNumbersTest, ParsesAndFormats) {
    struct Case {
        const char* text;
        std::optional<std::string> formatted;
    } cases[] = {
        {"5551234567", "(555) 123-4567"},
        {"+1 555 123 4567", "+1 (555) 123-4567"},
        {"+358401234567", "+358 401 234 567"},
        {"+44 20 7946 0958", "+44 207 946 0958"},
        {"555-1234", "555-1234"},
        {"*21#", "*21#"},
        {"12", std::nullopt},           // too short
        {"555 12a4", std::nullopt},     // a letter
        {"55+51234", std::nullopt},     // a plus inside
        {"123456789012345678", std::nullopt},  // too long
    };
    for (const auto& c : cases) {
        auto n = PhoneNumber::phoneNumberWithStringValue(c.text);
        ASSERT_EQ(n.has_value(), c.formatted.has_value()) << c.text;
        if (n) {
            EXPECT_EQ(n->formattedStringValue(), *c.formatted) << c.text;
        }
    }
}

TEST_F(PhoneNumbersTest, NationalAndInternationalFormsAreAlike) {
    auto a = *PhoneNumber::phoneNumberWithStringValue("+1 (555) 123-4567");
    auto b = *PhoneNumber::phoneNumberWithStringValue("555.123.4567");
    auto c = *PhoneNumber::phoneNumberWithStringValue("555 123 4568");
    EXPECT_TRUE(a.isLikePhoneNumber(b));
    EXPECT_FALSE(a.isLikePhoneNumber(c));
}

TEST_F(PhoneNumbersTest, UnifiedContactsByNumberNeedAuthorization) {
    auto store = ContactStore::open();
    Contact ada;
    ada.identifier = "ada";
    ada.fullName = "Ada Lind";
    ada.phoneNumbers = {{"_$!<Home>!$_", "555 000 1111"}};
    ada.linkedIdentifiers = {"ada-work"};
    Contact adaWork;
    adaWork.identifier = "ada-work";
    adaWork.fullName = "Ada Lind";
    adaWork.phoneNumbers = {{"_$!<Mobile>!$_", "(555) 123-4567"}};
    adaWork.linkedIdentifiers = {"ada"};
    Contact bo;
    bo.identifier = "bo";
    bo.phoneNumbers = {{"_$!<Work>!$_", "555 999 0000"}};
    store->addContact(ada);
    store->addContact(adaWork);
    store->addContact(bo);
    auto number = *PhoneNumber::phoneNumberWithStringValue("+15551234567");

    EXPECT_TRUE(unifiedContactsMatchingPhoneNumber(number, {kContactPhoneNumbersKey}).error.has_value());
    EXPECT_EQ(authorizationStatusForEntityType(kContactEntityTypeContacts), ContactAuthorizationStatus::NotDetermined);

    ContactStore::setAuthorizationStatus(ContactAuthorizationStatus::Authorized);
    EXPECT_EQ(authorizationStatusForEntityType(kContactEntityTypeContacts), ContactAuthorizationStatus::Authorized);
    EXPECT_EQ(authorizationStatusForEntityType(7), ContactAuthorizationStatus::NotDetermined);
    auto result = unifiedContactsMatchingPhoneNumber(number, {kContactPhoneNumbersKey});
    ASSERT_FALSE(result.error);
    ASSERT_EQ(result.contacts.size(), 1u);  // the two linked cards are one person
    ASSERT_EQ(result.contacts[0].phoneNumbers.size(), 2u);
    EXPECT_EQ(result.contacts[0].phoneNumbers[1].label, "_$!<Mobile>!$_");
}

TEST_F(PhoneNumbersTest, LabelTexts) {
    EXPECT_EQ(localizedStringForLabel("_$!<Mobile>!$_"), "mobile");
    EXPECT_EQ(localizedStringForLabel("_$!<WorkFAX>!$_"), "work fax");
    EXPECT_EQ(localizedStringForLabel("_$!<Boat>!$_"), "Boat");
    EXPECT_EQ(localizedStringForLabel("Cabin"), "Cabin");
    EXPECT_EQ(localizedStringForLabel(""), "");
}

}  // namespace
}  // namespace kestros::contacts

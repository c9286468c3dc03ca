/*
 * Converts dictation results built as vco objects into vkr objects and checks the outcome: people
 * become VKRPerson with a set of contact handles, place and address results become
 * VKRVeloraLocation. The fixture seeds one contact, and a person's entry that has a label but no
 * value is filled from that contact, found through the person's identifier. Tests enter either
 * through a whole item, which yields a list, or through a single result with an optional address
 * book. Readings of the store's open count around a call show when a conversion opened a book.
 */
#include <gtest/gtest.h>

#include "kestros/contacts/ContactStore.h"
#include "kestros/log/Log.h"
#include "kestros/testing/DeviceTest.h"
#include "velorad/Speech/VLDAddressBook.h"
#include "velorad/Speech/VLDStructuredDictation.h"

namespace {

using namespace kestros;
namespace vco = kestros::vco;
namespace vkr = kestros::vkr;
using Handle = vkr::VKRPersonContactHandle;

// Either part may be std::nullopt. Leaving out the address is what sends the conversion to the
// contact for a value; with an address given, that address is used as it stands.
std::shared_ptr<vco::VCOEmail> email(std::optional<std::string> label, std::optional<std::string> address) {
    auto e = vco::VCOEmail::create();
    e->setLabel(std::move(label));
    e->setEmailAddress(std::move(address));
    return e;
}

// Works like email() above, but its entries end up in handles whose first member is 1, where
// e-mail handles have 0.
std::shared_ptr<vco::VCOPhone> phone(std::optional<std::string> label, std::optional<std::string> number) {
    auto p = vco::VCOPhone::create();
    p->setLabel(std::move(label));
    p->setNumber(std::move(number));
    return p;
}

// The identifier is what ties the person to a stored contact. No e-mails or phones are set here,
// so a test adds just those it is about.
std::shared_ptr<vco::VCOPerson> person(std::string identifier, std::string name) {
    auto p = vco::VCOPerson::create();
    p->setIdentifier(std::move(identifier));
    p->setFullName(std::move(name));
    return p;
}

class StructuredDictationTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        // The labels are chosen to tell lookups apart: "work" exists as both an e-mail and a
        // phone, "home" only as an e-mail, "mobile" only as a phone, and one e-mail has no label.
        // Changing an entry here changes the expected handles in several tests.
        contacts::ContactStore::open()->addContact(
            {"x-contact://ines", "Ines Marrow",
             {{"work", "ines@marrow.example"}, {"home", "ines.m@hearth.example"}, {std::nullopt, "old@marrow.example"}},
             {{"mobile", "+44 7700 900123"}, {"work", "+44 20 7946 0001"}}});
    }
    // A running total, which opening the store in SetUp may already have raised, so tests compare
    // two readings instead of expecting a fixed number.
    static size_t opened() { return contacts::ContactStore::openCount(); }
};

// Two people in one item must share a single address book, while an item holding just places must
// not open one.
TEST_F(StructuredDictationTest, ItemsOfPeopleOpenOneAddressBookAndPlacesOpenNone) {
    auto item = vco::VCOStructuredDictationItem::create();
    auto ines = person("x-contact://ines", "Ines Marrow");
    // With no number of its own, this entry can get one only from the contact: label "mobile"
    // leads to "+44 7700 900123" in the first result.
    ines->setPhones(std::vector{phone("mobile", std::nullopt)});
    // No contact is stored under this identifier, so the lookup finds nothing to add and the
    // person must still be converted.
    auto stranger = person("x-contact://nobody", "Pell Quarry");
    stranger->setEmails(std::vector{email("work", "pell@quarry.example")});
    item->setResultOptions(std::vector<vco::AceObjectPtr>{ines, stranger});
    const size_t before = opened();
    auto results = vld_transcriptionResults(*item);
    // One open for two people: the book belongs to the conversion of the item, not to the single
    // person.
    EXPECT_EQ(opened() - before, 1u);
    ASSERT_EQ(results.size(), 2u);
    auto first = std::dynamic_pointer_cast<vkr::VKRPerson>(results[0]);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->fullName, "Ines Marrow");
    EXPECT_EQ(first->contactHandles, (std::set<Handle>{{1, "mobile", "+44 7700 900123"}}));
    auto second = std::dynamic_pointer_cast<vkr::VKRPerson>(results[1]);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->contactHandles, (std::set<Handle>{{0, "work", "pell@quarry.example"}}))
        << "a person without a contact keeps only its own handles";

    auto places = vco::VCOStructuredDictationItem::create();
    auto place = vco::VCOStructuredDictationPlaceResult::create();
    place->setPlaceResultType(std::string(vco::VCOStructuredDictationPlaceResultPlaceResultTypePLACE_SEARCHValue));
    // The second place has no type set, yet it counts as a result, hence the expected size of 2.
    places->setResultOptions(std::vector<vco::AceObjectPtr>{place, vco::VCOStructuredDictationPlaceResult::create()});
    const size_t beforePlaces = opened();
    EXPECT_EQ(vld_transcriptionResults(*places).size(), 2u);
    EXPECT_EQ(opened(), beforePlaces);
}

// Calls the handle lookup directly, so the rules for filling, keeping and dropping entries are
// tested apart from the conversion of a whole person.
TEST_F(StructuredDictationTest, AnEntryWithoutAnAddressTakesTheContactsEntriesOfItsLabel) {
    struct Case {
        const char* name;
        std::vector<std::shared_ptr<vco::VCOEmail>> emails;
        std::vector<std::shared_ptr<vco::VCOPhone>> phones;
        std::set<Handle> expected;
    };
    // Filling matches label and kind together. In the last case the e-mail labelled "mobile" finds
    // nothing, as the contact has that label only on a phone, and the phone labelled "work" yields
    // the number and not the work e-mail. Two entries giving the same kind, label and value become
    // one handle because the result is a set. An entry with no label yields nothing, even though
    // the contact has an unlabelled e-mail.
    const Case cases[] = {
        {"label only", {email("work", std::nullopt)}, {}, {{0, "work", "ines@marrow.example"}}},
        {"address given", {email("work", "desk@marrow.example")}, {}, {{0, "work", "desk@marrow.example"}}},
        {"two labels", {email("work", std::nullopt), email("home", std::nullopt)}, {},
         {{0, "work", "ines@marrow.example"}, {0, "home", "ines.m@hearth.example"}}},
        {"equal handles collapse", {email("work", std::nullopt), email("work", "ines@marrow.example")}, {},
         {{0, "work", "ines@marrow.example"}}},
        {"no label, no address", {email(std::nullopt, std::nullopt)}, {}, {}},
        {"a label the contact lacks", {email("school", std::nullopt)}, {}, {}},
        {"phones apart from e-mail", {email("mobile", std::nullopt)}, {phone("work", std::nullopt)},
         {{1, "work", "+44 20 7946 0001"}}},
    };
    // One book serves the whole table, since the cases differ only in the person's entries and not
    // in the contact.
    VLDAddressBook book;
    for (const auto& c : cases) {
        auto ines = person("x-contact://ines", "Ines Marrow");
        ines->setEmails(c.emails);
        ines->setPhones(c.phones);
        EXPECT_EQ(vldPersonContactHandlesWithAddressBook(*ines, book), c.expected) << c.name;
    }
}

TEST_F(StructuredDictationTest, PlaceAndAddressResultsBecomeLocations) {
    struct Case {
        std::optional<std::string> type;
        int64_t resultType;
    };
    // Two type strings have numbers of their own. An unknown string and a missing one must both
    // leave the location's default, which is read from a fresh object so that the test does not
    // depend on its value.
    const Case cases[] = {
        {std::string(vco::VCOStructuredDictationPlaceResultPlaceResultTypeFORWARD_GEOCODEValue), 1},
        {std::string(vco::VCOStructuredDictationPlaceResultPlaceResultTypePLACE_SEARCHValue), 2},
        {std::string("REVERSE_GEOCODE"), vkr::VKRVeloraLocation().resultType},
        {std::nullopt, vkr::VKRVeloraLocation().resultType},
    };
    for (const auto& c : cases) {
        auto place = vco::VCOStructuredDictationPlaceResult::create();
        place->setPlaceResultType(c.type);
        place->setResultData(vco::Bytes{0x0a, 0x02, 0x08, 0x01});
        // A null book is enough here because places need no contact, which the requirement check
        // below confirms for the same object.
        auto location = std::dynamic_pointer_cast<vkr::VKRVeloraLocation>(vld_transcriptionResultWithAddressBook(*place, nullptr));
        ASSERT_TRUE(location);
        EXPECT_EQ(location->resultType, c.resultType) << c.type.value_or("(none)");
        // The bytes must arrive unchanged; the conversion passes them on as data.
        EXPECT_EQ(location->geoResult, (std::vector<uint8_t>{0x0a, 0x02, 0x08, 0x01}));
        EXPECT_FALSE(vld_transcriptionResultRequiresAddressBook(*place));
    }

    auto address = vco::VCOStructuredDictationAddressResult::create();
    address->setForwardGeoProtobuf(vco::Bytes{0x12, 0x00});
    address->setContactId(std::string("x-contact://ines"));
    address->setAddressLabel(std::string("home"));
    address->setContactName(std::string("Ines Marrow"));
    // An address result also converts without a book, although it carries a contact identifier:
    // the identifier, label and name are copied from the result itself, not looked up.
    auto location = std::dynamic_pointer_cast<vkr::VKRVeloraLocation>(vld_transcriptionResultWithAddressBook(*address, nullptr));
    ASSERT_TRUE(location);
    EXPECT_EQ(location->resultType, 3);
    EXPECT_EQ(location->geoResult, (std::vector<uint8_t>{0x12, 0x00}));
    EXPECT_EQ(location->addressBookID, "x-contact://ines");
    EXPECT_EQ(location->addressLabel, "home");
    EXPECT_EQ(location->contactName, "Ines Marrow");
}

TEST_F(StructuredDictationTest, OptionsThatDoNotConvertAreLoggedAndLeftOut) {
    // An item whose options were never set gives an empty list, not a failure.
    auto empty = vco::VCOStructuredDictationItem::create();
    EXPECT_TRUE(vld_transcriptionResults(*empty).empty());

    auto item = vco::VCOStructuredDictationItem::create();
    auto token = vco::VCOSToken::create();
    // The token has no conversion and must drop out without stopping the loop, so the address
    // result after it still arrives. That one has no fields set, which shows that empty fields do
    // not prevent a location.
    item->setResultOptions(std::vector<vco::AceObjectPtr>{token, vco::VCOStructuredDictationAddressResult::create()});
    auto results = vld_transcriptionResults(*item);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(std::dynamic_pointer_cast<vkr::VKRVeloraLocation>(results[0]));
    const auto messages = logs().messages();
    const auto priorities = logs().priorities();
    // Without this flag the loop would pass even if no message matched, because the priority is
    // checked only on a match. The two lists are read by the same index.
    bool logged = false;
    for (size_t i = 0; i < messages.size(); ++i) {
        if (messages[i].find("Don't know how to create a transcription result for <VCOSToken") == std::string::npos)
            continue;
        logged = true;
        EXPECT_EQ(priorities[i], log::kErr) << messages[i];
    }
    EXPECT_TRUE(logged);
    EXPECT_FALSE(vld_transcriptionResultRequiresAddressBook(*token));
    // The answer depends on the type alone here: this person has no entries to fill, and a book is
    // still required.
    EXPECT_TRUE(vld_transcriptionResultRequiresAddressBook(*vco::VCOPerson::create()));
}

// For a person, a null book means that the conversion opens one itself, unlike for places and
// addresses, which do without.
TEST_F(StructuredDictationTest, APersonOnItsOwnOpensAnAddressBook) {
    auto ines = person("x-contact://ines", "Ines Marrow");
    ines->setEmails(std::vector{email("home", std::nullopt)});
    const size_t before = opened();
    auto result = std::dynamic_pointer_cast<vkr::VKRPerson>(vld_transcriptionResultWithAddressBook(*ines, nullptr));
    ASSERT_TRUE(result);
    EXPECT_EQ(opened() - before, 1u);
    EXPECT_EQ(result->contactHandles, (std::set<Handle>{{0, "home", "ines.m@hearth.example"}}));
}

TEST_F(StructuredDictationTest, AStructuredResultFromTheServerConvertsItemByItem) {
    // The dictionary form as the server sends it, nested objects included.
    auto ines = person("x-contact://ines", "Ines Marrow");
    ines->setPhones(std::vector{phone("work", std::nullopt)});
    auto item = vco::VCOStructuredDictationItem::create();
    item->setResultOptions(std::vector<vco::AceObjectPtr>{ines});
    auto result = vco::VCOStructuredDictationResult::create();
    result->setResults(std::vector<vco::AceObjectPtr>{item});
    // From here on the test uses the objects rebuilt from the dictionary, so a field lost on the
    // way out or back would show up in the handles at the end.
    auto read = vco::AceObject::newAceObjectWithDictionary(result->dictionary());
    ASSERT_TRUE(read);
    auto typed = vco::VCOCast<vco::VCOStructuredDictationResult>(*read);
    ASSERT_TRUE(typed);
    auto items = typed->results<vco::VCOStructuredDictationItem>();
    ASSERT_EQ(items.size(), 1u);
    auto converted = vld_transcriptionResults(*items[0]);
    ASSERT_EQ(converted.size(), 1u);
    auto p = std::dynamic_pointer_cast<vkr::VKRPerson>(converted[0]);
    ASSERT_TRUE(p);
    // The phone was sent with a label only, so this number proves that identifier and label both
    // survived the round trip and still led to the contact.
    EXPECT_EQ(p->contactHandles, (std::set<Handle>{{1, "work", "+44 20 7946 0001"}}));
}

}  // namespace

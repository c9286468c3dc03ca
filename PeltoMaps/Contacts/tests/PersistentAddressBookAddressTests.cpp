/*
 * Checks the stored record behind an address reference: its wire bytes, how it reads damaged or
 * unknown input, and its equality, merging and dictionary form. The hex helpers let expected bytes
 * be written as text, and read() runs a reader over them into a record. The two wire tests need no
 * fixture, while the last test uses MapsTest because it also creates a live AddressBookAddress.
 */
#include "PeltoMaps/Contacts/PersistentAddressBookAddress.h"

#include <gtest/gtest.h>

#include "PeltoMaps/Contacts/AddressBookAddress.h"
#include "PeltoMaps/Foundation/tests/MapsTestSupport.h"

namespace {

using namespace peltomaps;

// Turns each pair of digits into one byte, so "0805" gives 0x08 and 0x05. Spaces before a pair are
// skipped, an odd last digit in text without spaces is dropped, and std::stoi throws on text that
// is not hexadecimal.
std::vector<uint8_t> hex(std::string_view text) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < text.size(); i += 2) {
        while (i < text.size() && text[i] == ' ') ++i;
        out.push_back(uint8_t(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
    }
    return out;
}

std::string toHex(const std::vector<uint8_t>& bytes) {
    std::string out;
    // Two digits and the terminating zero need three bytes, so "%02x" on a uint8_t fits.
    char buf[4];
    for (uint8_t b : bytes) {
        std::snprintf(buf, sizeof buf, "%02x", b);
        out += buf;
    }
    return out;
}

// False does not mean the record is untouched: fields read before the bad one stay set, which the
// failing rows of the table below check with record ID 5.
bool read(PersistentAddressBookAddress& record, const std::vector<uint8_t>& bytes) {
    kestros::pb::Reader reader(bytes);
    return record.readFrom(reader);
}

TEST(PersistentAddressBookAddressTest, WritesOnlyThePresentFieldsInTagOrder) {
    PersistentAddressBookAddress empty;
    EXPECT_TRUE(empty.data().empty());

    PersistentAddressBookAddress ids;
    // The address ID is set first on purpose: the output must follow the tag numbers, not the
    // order of the setters.
    ids.setAddressID(3);
    ids.setRecordID(7);
    // A tag byte is the field number times 8 plus the wire type, so 08 is field 1 and 10 is field
    // 2, both varints.
    EXPECT_EQ(toHex(ids.data()), "08071003") << "tag 1 then tag 2, nothing else";

    PersistentAddressBookAddress negative;
    negative.setRecordID(-1);
    negative.setAddressID(-1);
    // Each -1 is sign-extended to a ten-byte varint.
    EXPECT_EQ(toHex(negative.data()), "08ffffffffffffffffff01" "10ffffffffffffffffff01");
    PersistentAddressBookAddress back;
    ASSERT_TRUE(read(back, negative.data()));
    EXPECT_EQ(back.recordID(), -1);
    EXPECT_EQ(back.addressID(), -1);

    PersistentAddressBookAddress full;
    full.setRecordID(1);
    full.setAddressID(2);
    full.setSyncIdentifier("s");
    full.setPosition(1.5);
    // 1 varint 1, 2 varint 2, 3 "s", 4 fixed64 1.5.
    EXPECT_EQ(toHex(full.data()), "08011002" "1a0173" "21000000000000f83f");
    PersistentAddressBookAddress again;
    ASSERT_TRUE(read(again, full.data()));
    EXPECT_TRUE(again.isEqual(full));
    EXPECT_EQ(again.hash(), full.hash());
}

TEST(PersistentAddressBookAddressTest, ReadsKnownTagsSkipsOthersAndFailsOnBadInput) {
    struct Case {
        const char* what;
        const char* bytes;
        bool ok;
        std::optional<int32_t> recordID;
        std::optional<int32_t> addressID;
        std::optional<std::string> syncIdentifier;
    };
    // Worked rows: 0a is field 1 with wire type 2, yet the 05 after it is taken as the value. ff
    // ff ff ff 1f carries 33 one bits, whose low 32 make -1. 3c is field 7 with the end-group
    // type, so reading stops successfully and the address ID after it is not seen. 1a05 promises
    // five bytes where three are left.
    const Case cases[] = {
        {"empty", "", true, std::nullopt, std::nullopt, std::nullopt},
        {"tag 7 varint skipped", "0805 3801 1006", true, 5, 6, std::nullopt},
        {"tag 7 bytes skipped", "0805 3a03616263 1006", true, 5, 6, std::nullopt},
        {"tag 1 read as a varint whatever its wire type", "0a05 1006", true, 5, 6, std::nullopt},
        {"tag 3 twice keeps the last", "1a0161 1a0162", true, std::nullopt, std::nullopt, "b"},
        {"low 32 bits of a long varint", "08ffffffff1f", true, -1, std::nullopt, std::nullopt},
        {"end group stops reading", "0805 3c 1006", true, 5, std::nullopt, std::nullopt},
        {"truncated varint keeps what came before", "0805 1080", false, 5, std::nullopt, std::nullopt},
        {"length past the end", "0805 1a05616263", false, 5, std::nullopt, std::nullopt},
        {"a skip that fails", "0805 3a056162", false, 5, std::nullopt, std::nullopt},
        {"field number 0", "0805 0001", false, 5, std::nullopt, std::nullopt},
        {"truncated position", "0805 21000000", false, 5, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        std::string compact;
        for (const char* p = c.bytes; *p; ++p) {
            if (*p != ' ') compact += *p;
        }
        PersistentAddressBookAddress record;
        EXPECT_EQ(read(record, hex(compact)), c.ok) << c.what;
        // The has-flag is asked first so that an absent field is told apart from one that holds
        // some default value.
        EXPECT_EQ(record.hasRecordID() ? std::optional<int32_t>(record.recordID()) : std::nullopt, c.recordID) << c.what;
        EXPECT_EQ(record.hasAddressID() ? std::optional<int32_t>(record.addressID()) : std::nullopt, c.addressID) << c.what;
        EXPECT_EQ(record.syncIdentifier(), c.syncIdentifier) << c.what;
    }
}

class PersistentAddressBookAddressValueTest : public mapstest::MapsTest {};

TEST_F(PersistentAddressBookAddressValueTest, EqualityCopiesAndTheDictionaryFollowThePresentFields) {
    PersistentAddressBookAddress a;
    a.setRecordID(4);
    // -0.0 and 0.0 have different bits but compare equal, so their hashes must agree too; hashing
    // the raw bytes would break that.
    a.setPosition(-0.0);
    PersistentAddressBookAddress b;
    b.setRecordID(4);
    b.setPosition(0.0);
    EXPECT_TRUE(a.isEqual(b));
    EXPECT_EQ(a.hash(), b.hash());
    // A present 0 differs from an absent field, and clearing the flag is enough to make the
    // records equal again.
    b.setAddressID(0);
    EXPECT_FALSE(a.isEqual(b)) << "a field present in one only";
    b.setHasAddressID(false);
    EXPECT_TRUE(a.isEqual(b));
    b.setSyncIdentifier("k-1");
    EXPECT_FALSE(a.isEqual(b));

    // Only exactly the same class is equal.
    auto live = AddressBookAddress::createWithRecordID(4, 0);
    // The live reference is given the same present fields as the plain record, so that the class
    // decides the result. Both directions are checked because equality must be symmetric.
    live->setHasAddressID(false);
    live->setPosition(0);
    EXPECT_FALSE(a.isEqual(*live));
    EXPECT_FALSE(live->isEqual(a));

    PersistentAddressBookAddress merged;
    merged.setAddressID(9);
    // Fields present in b overwrite those in merged: record ID 4, the position and "k-1" arrive.
    // The address ID of b was cleared above, so 9 stays.
    merged.mergeFrom(b);
    EXPECT_EQ(merged.recordID(), 4);
    EXPECT_EQ(merged.addressID(), 9) << "a field absent in the other stays";
    EXPECT_EQ(merged.syncIdentifier(), "k-1");
    auto copy = merged.copy();
    EXPECT_TRUE(copy->isEqual(merged));

    const auto dictionary = merged.dictionaryRepresentation();
    EXPECT_EQ(dictionary.getInt("recordID"), 4);
    EXPECT_EQ(dictionary.getInt("addressID"), 9);
    EXPECT_EQ(dictionary.getString("syncIdentifier"), "k-1");
    EXPECT_EQ(dictionary.getDouble("position"), 0.0);
    // Absent fields have no key at all, unlike the position above, which is present with the value
    // 0.
    EXPECT_FALSE(PersistentAddressBookAddress().dictionaryRepresentation().contains("recordID"));
    EXPECT_NE(merged.description().find("k-1"), std::string::npos);
}

}  // namespace

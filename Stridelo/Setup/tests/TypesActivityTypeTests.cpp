// Activity types: matching by number and location, the names, equality and hashing, the archive
// form, and the table-text filling the names rely on.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "Stridelo/Setup/SRLSessionActivityType.h"
#include "Stridelo/Setup/tests/TypesTestSupport.h"
#include "kestros/plist/KeyedArchive.h"

namespace stridelo {
namespace {

namespace plist = kestros::plist;

// Extends the shared fixture with the registration of the archivable classes, for the two archive
// tests that decode by class name. The base SetUp runs first, so the shared setup is in place
// before the registration.
class TypesActivityTypeTest : public testing::TypesTest {
protected:
    void SetUp() override {
        TypesTest::SetUp();
        SRLRegisterTypeArchivableClasses();
    }
};

// "52", "37i" ...: number and an "i" for the indoor variant.
std::vector<std::string> names(const std::vector<std::shared_ptr<SRLSessionActivityType>>& types) {
    // The order of the input is kept, so a comparison with this result checks the order of the
    // types as well as which ones are there. An empty input gives an empty vector, which is what
    // the rows without a match expect.
    std::vector<std::string> out;
    for (const auto& t : types) out.push_back(std::to_string(t->identifier()) + (t->isIndoor() ? "i" : ""));
    return out;
}

TEST_F(TypesActivityTypeTest, SupportedTypesAreTheTenOfTheListMadeAnewEachTime) {
    auto first = SRLSessionActivityType::supportedActivityTypes();
    EXPECT_EQ(names(first),
              (std::vector<std::string>{"52", "37", "13", "52i", "37i", "13i", "16", "35", "44", "3000"}));
    auto second = SRLSessionActivityType::supportedActivityTypes();
    // Both vectors are still alive here, so different addresses prove separate objects; had the
    // first list been freed, its addresses could have been used again. The next check shows that
    // the separate objects still count as equal.
    EXPECT_NE(first[0].get(), second[0].get());
    EXPECT_TRUE(first[0]->isEqual(second[0]));
}

// Two filters work together. Location 1 lets both variants through, 2 only the indoor one, and
// other values only the outdoor one, but just for 52, 37 and 13, which have variants. The number
// filter applies only when the number is a valid one.
TEST_F(TypesActivityTypeTest, PossibleTypesFilterByNumberAndLocation) {
    struct Case {
        uint32_t number;
        int32_t location;
        std::vector<std::string> expected;
    };
    // Matches come in the order of the supported list. For {0, 2} the number is not valid, so all
    // ten types go on to the location filter, which drops outdoor 52, 37 and 13 and leaves seven.
    // For {24, 1} the number is valid, so the filter does apply and nothing is left, rather than
    // the whole list.
    const Case cases[] = {
        {37, 2, {"37i"}},
        {37, 3, {"37"}},
        {37, 1, {"37", "37i"}},
        // Location values other than 1 and 2 read as outdoor.
        {52, 7, {"52"}},
        {13, 0, {"13"}},
        // Types without variants pass any location.
        {16, 2, {"16"}},
        {16, 3, {"16"}},
        {3000, 2, {"3000"}},
        // A number the health framework rejects filters nothing by number.
        {0, 2, {"52i", "37i", "13i", "16", "35", "44", "3000"}},
        {0, 1, {"52", "37", "13", "52i", "37i", "13i", "16", "35", "44", "3000"}},
        {58, 3, {"52", "37", "13", "16", "35", "44", "3000"}},
        // A valid number the app does not offer.
        {24, 1, {}},
        {24, 3, {}},
    };
    for (const auto& c : cases) {
        // The rows share one expectation line, so the trace is what tells which row failed.
        SCOPED_TRACE(std::to_string(c.number) + " at " + std::to_string(c.location));
        EXPECT_EQ(names(SRLSessionActivityType::possibleActivityTypesForIdentifier(c.number, c.location)), c.expected);
    }
}

// A name is found in one of two ways. Numbers with a full name of their own use it, with the flag
// choosing the wording where there are variants. Other numbers put their plain name into the
// "Other" format: 24 has the plain name "Hiking" and becomes "Other (Hiking)".
TEST_F(TypesActivityTypeTest, FullNamesUseTheirOwnKeysOrTheOtherFormat) {
    struct Case {
        // Signed, so that the row with -1 can reach the functions as a negative number.
        int32_t number;
        bool indoor;
        std::string expected;
    };
    const Case cases[] = {
        {37, false, "Outdoor Run"},  {37, true, "Indoor Run"},     {52, true, "Indoor Walk"},
        {13, false, "Outdoor Cycle"}, {13, true, "Indoor Cycle"},  {16, false, "Elliptical"},
        {35, true, "Rower"},
        // No indoor wording for a type without variants.
        {44, true, "Stair Stepper"}, {3000, true, "Other"},
        {24, false, "Other (Hiking)"}, {57, true, "Other (Yoga)"},
        // No plain name: the format around an empty name.
        {58, false, "Other ()"},     {-1, false, "Other ()"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number);
        EXPECT_EQ(RZLocalizedNameForActivityType(c.number, c.indoor), c.expected);
        // Both functions have to give the same text for each row, so a change to one wording has
        // to show in both.
        EXPECT_EQ(SRLLocalizedActivityName(c.number, c.indoor), c.expected);
    }
    EXPECT_EQ(SRLSessionActivityType(37, true).localizedName(), "Indoor Run");
}

TEST_F(TypesActivityTypeTest, PlainNamesExistOnlyForTheFrameworksNumbers) {
    EXPECT_EQ(RZLocalizedNameForIndoorAgnosticActivityType(24), "Hiking");
    EXPECT_EQ(RZLocalizedNameForIndoorAgnosticActivityType(1), "Field Game");
    EXPECT_EQ(RZLocalizedNameForIndoorAgnosticActivityType(37), "Running");
    EXPECT_EQ(RZLocalizedNameForIndoorAgnosticActivityType(3000), "Other");
    // These are the neighbours of the known numbers: 0 and 58 lie just outside 1 to 57, and 2999
    // and 3001 on either side of 3000. With -37 the test checks that a negative number is not read
    // as its positive twin, which does have a name.
    for (int32_t number : {0, 58, 2999, 3001, -37}) EXPECT_EQ(RZLocalizedNameForIndoorAgnosticActivityType(number), "");
    // The framework's own table names every type it has a key for.
    kestros::fitness::resetFitnessStringsForTesting();
    // After the reset the texts are no longer the test's own, so only their presence is checked,
    // not their wording. The exact names are compared before the reset for that reason.
    for (int32_t number = 1; number <= 57; ++number) EXPECT_NE(RZLocalizedNameForIndoorAgnosticActivityType(number), "");
    EXPECT_NE(RZLocalizedNameForIndoorAgnosticActivityType(3000), "");
    EXPECT_NE(RZLocalizedNameForActivityType(37, false), "");
}

// The type part is the full name, already worded for the variant, and the flag is written as YES
// or NO.
TEST_F(TypesActivityTypeTest, DescriptionNamesTheTypeAndTheFlag) {
    EXPECT_EQ(SRLSessionActivityType(37, false).description(), "SRLSessionActivityType(type=Outdoor Run, isIndoor=NO)");
    EXPECT_EQ(SRLSessionActivityType(13, true).description(), "SRLSessionActivityType(type=Indoor Cycle, isIndoor=YES)");
}

TEST_F(TypesActivityTypeTest, EqualityAndHashFollowNumberAndFlag) {
    auto outdoor = SRLSessionActivityType::activityTypeWithVXWorkoutActivityTypeIdentifier(37, false);
    auto outdoorAgain = SRLSessionActivityType::activityTypeWithVXWorkoutActivityTypeIdentifier(37, false);
    auto indoor = SRLSessionActivityType::activityTypeWithVXWorkoutActivityTypeIdentifier(37, true);
    EXPECT_TRUE(outdoor->isEqual(outdoorAgain));
    EXPECT_EQ(outdoor->hash(), outdoorAgain->hash());
    EXPECT_FALSE(outdoor->isEqual(indoor));
    EXPECT_NE(outdoor->hash(), indoor->hash());
    EXPECT_EQ(outdoor->hash(), 37u);
    // The number fills the low bits and the flag sets bit 31, so indoor 37 hashes to 2147483648 +
    // 37 = 2147483685. The unsigned 64-bit literal keeps the shift clear of the sign bit of an
    // int.
    EXPECT_EQ(indoor->hash(), 37u | (1ull << 31));
    EXPECT_FALSE(outdoor->isEqual(SRLSessionActivityType::activityTypeWithVXWorkoutActivityTypeIdentifier(52, false)));
    // A null other object compares as unequal.
    EXPECT_FALSE(outdoor->isEqual(nullptr));

    // By default a set of shared pointers hashes and compares addresses, which would keep all
    // three entries. With the type's own hasher and equality the two outdoor runs fall together,
    // so three go in and two remain.
    std::unordered_set<std::shared_ptr<const SRLSessionActivityType>, SRLSessionActivityTypeHasher,
                       SRLSessionActivityTypeEqual>
        set{outdoor, outdoorAgain, indoor};
    EXPECT_EQ(set.size(), 2u);
}

TEST_F(TypesActivityTypeTest, ArchiveRoundTripKeepsNumberAndFlag) {
    // Both values are needed: a missing flag decodes as false, so a round trip with false alone
    // would pass even if the flag were never written.
    for (bool indoor : {false, true}) {
        auto type = SRLSessionActivityType::activityTypeWithVXWorkoutActivityTypeIdentifier(13, indoor);
        auto data = plist::archivedData(type);
        ASSERT_TRUE(data.ok());
        auto decoded = plist::unarchive<SRLSessionActivityType>(*data, {SRLSessionActivityType::kClassName});
        ASSERT_TRUE(decoded.ok()) << decoded.error().description();
        // A successful result can still hold a null pointer, so the pointer is checked on its own
        // before it is used.
        ASSERT_TRUE(*decoded);
        EXPECT_TRUE((*decoded)->isEqual(type));
    }
}

// An archive of the type's class that writes only the keys it is given, as an older or damaged
// archive would.
class PartialType : public plist::Archivable {
public:
    // The function is moved into the object, so each case can supply its own encoding without a
    // class for each.
    explicit PartialType(std::function<void(plist::Archiver&)> encode) : encode_(std::move(encode)) {}
    // Gives the real type's class name, so the archive is decoded as an SRLSessionActivityType and
    // not as this helper.
    std::string className() const override { return SRLSessionActivityType::kClassName; }
    void encodeWithCoder(plist::Archiver& coder) const override { encode_(coder); }

private:
    std::function<void(plist::Archiver&)> encode_;
};

// Decoding is expected to succeed in each row. A key that is missing or unfit falls back to its
// default and does not make the whole archive fail.
TEST_F(TypesActivityTypeTest, MissingOrUnfitArchiveKeysDecodeAsZeroAndOutdoor) {
    struct Case {
        const char* what;
        std::function<void(plist::Archiver&)> encode;
        uint32_t identifier;
        bool indoor;
    };
    const Case cases[] = {
        {"no indoor key", [](plist::Archiver& c) { c.encodeInt(kSRLSessionActivityTypeIdentifierKey, 37); }, 37, false},
        {"no keys", [](plist::Archiver&) {}, 0, false},
        {"number out of range",
         [](plist::Archiver& c) {
             // A negative number does not fit the unsigned identifier and becomes 0, not a wrapped
             // large value. The indoor flag beside it is still read as true, so one unfit key does
             // not spoil the other.
             c.encodeInt(kSRLSessionActivityTypeIdentifierKey, -5);
             c.encodeBool(kSRLSessionActivityTypeIsIndoorKey, true);
         },
         0, true},
        {"number of another type", [](plist::Archiver& c) { c.encodeString(kSRLSessionActivityTypeIdentifierKey, "37"); },
         0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto data = plist::archivedData(std::make_shared<PartialType>(c.encode));
        ASSERT_TRUE(data.ok());
        auto decoded = plist::unarchive<SRLSessionActivityType>(*data, {SRLSessionActivityType::kClassName});
        ASSERT_TRUE(decoded.ok());
        ASSERT_TRUE(*decoded);
        EXPECT_EQ((*decoded)->identifier(), c.identifier);
        EXPECT_EQ((*decoded)->isIndoor(), c.indoor);
    }
}

// Table texts are filled by the fitness framework's filler, never by a C formatting function: a
// translated text with more directives than arguments loses the extra ones.
TEST_F(TypesActivityTypeTest, TableTextsAreFilledByTheFitnessFiller) {
    struct Case {
        std::string format;
        std::string expected;
    };
    // The single argument goes to the first object directive, and later ones become empty: "%@ and
    // %@" gives "Hiking and " with its trailing space. "%%" becomes one percent sign, while %d, %s
    // and %n stay in the text as they are and use up no argument.
    const Case cases[] = {
        {"Other (%@)", "Other (Hiking)"},
        {"%@ and %@", "Hiking and "},
        {"%1$@ (%2$@)", "Hiking ()"},
        {"100%% %d %s %n %@", "100% %d %s %n Hiking"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        // Each pass starts from a new copy of the test table, so the format of one row does not
        // carry over to the next.
        auto strings = fitnessStrings();
        strings["ACTIVITY_OTHER_FORMAT_%@"] = c.format;
        kestros::fitness::setFitnessStringsForTesting(strings);
        // Number 24 has no full name of its own, so its name has to pass through the replaced
        // format.
        EXPECT_EQ(RZLocalizedNameForActivityType(24, false), c.expected);
        EXPECT_EQ(RZLocalizedNameForActivityType(24, false), kestros::fitness::fillFormat(c.format, {"Hiking"}));
    }
}

}  // namespace
}  // namespace stridelo

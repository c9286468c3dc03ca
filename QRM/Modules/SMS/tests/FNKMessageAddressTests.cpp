// Message address objects: the accepted characters, short codes by the carrier's length, the
// MMS address form.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "QRM/Modules/SMS/FNKMessageAddress.h"
#include "Telvane/Source/CarrierBundles/tests/LogCapture.h"
#include "kestros/plist/Serialization.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/root/Users.h"
#include "kestros/testing/DeviceTest.h"

namespace {

using kestros::plist::Value;

// Checks how phone-number address objects classify and encode text against a short-code length
// that the carrier can configure. The fixture stores that length as a nested value in a
// preferences domain and flushes it, and a number keeps the decision made under the length in
// force at the time, so the order of setting and constructing matters. The ownership test writes
// the domain's file itself and changes its owner, to show the same content being taken in one case
// and replaced by the standard 6 in the other. The last test needs no preferences and covers
// accepted characters and plain text addresses.
class FNKMessageAddressTest : public kestros::testing::DeviceTest {
protected:
    // Passing no value clears the whole "MMS" entry instead of storing an empty dictionary, which
    // brings the standard length back.
    void setShortCodeLength(std::optional<Value> v) {
        kestros::prefs::setValue("MMS", v ? std::optional<Value>(Value::dictionary({{"ShortCodeNumberLength", *v}}))
                                          : std::nullopt,
                                 "com.quillon.carrier", "mobile", kestros::prefs::kAnyHost);
        // The length is read from the domain's file.
        kestros::prefs::synchronize("com.quillon.carrier", "mobile", kestros::prefs::kAnyHost);
    }
};

TEST_F(FNKMessageAddressTest, ShortCodesFollowTheCarrierLength) {
    struct Case {
        const char* text;
        bool shortCode;
        const char* encoded;
    } cases[] = {
        {"12345", true, "12345"},
        {"123456", true, "123456"},
        {"1234567", false, "1234567/TYPE=PLMN"},
        {"12345-", true, "12345"},  // six characters as given
        {"1234567-", false, "1234567/TYPE=PLMN"},
        {"+1 (555) 010-9999", false, "+15550109999/TYPE=PLMN"},
        {"*#06#", true, "*#06#"},
        {"1234\xF0\x9F\x93\x9E", true, "1234"},     // one character of two units: six
        {"12345\xF0\x9F\x93\x9E", false, "12345/TYPE=PLMN"},  // seven units
    };
    // No length is configured yet, so these rows run under the standard 6, and the limit is
    // inclusive: six digits are short, seven are not. A text that is not short gets the /TYPE=PLMN
    // suffix. Separators count towards the length but are dropped from the encoded form.
    for (const auto& c : cases) {
        FNKPhoneNumber n(c.text, std::nullopt);
        EXPECT_EQ(n.isShortCode(), c.shortCode) << c.text;
        EXPECT_EQ(n.encodedString(), c.encoded) << c.text;
    }
    // Zero is honoured and not read as "unset": under the standard 6 the text "123" would be
    // short.
    setShortCodeLength(Value(0));
    EXPECT_FALSE(FNKPhoneNumber("123", std::nullopt).isShortCode());
    setShortCodeLength(Value(8));
    FNKPhoneNumber eight("12345678", std::nullopt);
    EXPECT_TRUE(eight.isShortCode());
    // With the length cleared, the last check shows that a new eight-digit number is long again,
    // so the copy's answer can come only from the decision it carried over.
    setShortCodeLength(std::nullopt);
    EXPECT_TRUE(eight.copy()->isShortCode());  // a copy keeps the decision
    EXPECT_FALSE(FNKPhoneNumber("12345678", std::nullopt).isShortCode());
}

// mobile's preferences can be written by any mobile process: the length of a file mobile owns is
// refused, with its log line, and the standard length holds; root's file nobody else can write
// is taken.
TEST_F(FNKMessageAddressTest, ShortCodeLengthOfAFileMobileCouldWriteIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "files of another user need root to make";
    const auto mobile = kestros::root::user("mobile");
    ASSERT_TRUE(mobile);
    auto file = kestros::prefs::domainPath("com.quillon.carrier", "mobile", kestros::prefs::kAnyHost);
    ASSERT_TRUE(file.ok());
    std::filesystem::create_directories(file->parent_path());
    // The file is written directly and not through setShortCodeLength, because the test has to
    // control its mode and owner.
    ASSERT_TRUE(kestros::plist::writeFile(*file, Value::dictionary({{"MMS", Value::dictionary({{"ShortCodeNumberLength", Value(8)}})}}),
                                          kestros::plist::Format::Xml)
                    .ok());
    // Mode 0644 leaves writing to the owner, so the chown calls alone decide whether mobile could
    // change the file.
    ASSERT_EQ(::chmod(file->c_str(), 0644), 0);
    ASSERT_EQ(::chown(file->c_str(), 0, 0), 0);
    EXPECT_EQ(FNKPhoneNumber::numberOfDigitsForShortCodeNumber(), 8);
    EXPECT_TRUE(FNKPhoneNumber("12345678", std::nullopt).isShortCode());

    // The content still says 8, so the 6 expected below comes from refusing the file and not from
    // a missing value.
    ASSERT_EQ(::chown(file->c_str(), mobile->uid, mobile->gid), 0);
    auto logs = carrier::testing::LogCapture::attach();
    EXPECT_EQ(FNKPhoneNumber::numberOfDigitsForShortCodeNumber(), 6);
    EXPECT_FALSE(FNKPhoneNumber("12345678", std::nullopt).isShortCode());
    EXPECT_TRUE(FNKPhoneNumber("123456", std::nullopt).isShortCode());
    drain();
    EXPECT_TRUE(logs->contains("Refusing the carrier file " + file->string() + ": "));
    EXPECT_TRUE(logs->contains("belongs to another user"));
}

TEST_F(FNKMessageAddressTest, ValidCharactersAndTextAddresses) {
    // An empty text counts as valid, so a caller that needs an actual number has to check for
    // emptiness separately.
    EXPECT_TRUE(FNKPhoneNumber::isValidPhoneNumber(""));
    EXPECT_FALSE(FNKPhoneNumber::isValidPhoneNumber("555 1234"));
    EXPECT_TRUE(FNKPhoneNumber::isValidPhoneNumber("+1555FERNWAY"));
    EXPECT_TRUE(FNKPhoneNumber::isValidPhoneNumberChar(U'\u0664'));  // Arabic-Indic digit four
    EXPECT_FALSE(FNKPhoneNumber::isValidPhoneNumberChar(U'.'));
    FNKAsciiAddress a("12345");
    EXPECT_EQ(a.address(), "12345");
    EXPECT_EQ(a.canonicalFormat(), "12345");
    EXPECT_EQ(a.encodedString(), "12345");
    // Built with country "1", the number comes back unchanged both for that country and for a
    // different one; no prefix is added in either case.
    FNKPhoneNumber cc("5550100", std::string("1"));
    EXPECT_EQ(cc.formatForCallingCountry(std::string("1")), "5550100");
    EXPECT_EQ(cc.formatForCallingCountry(std::string("44")), "5550100");
}

}  // namespace

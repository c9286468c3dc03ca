/*
 * Feeds scenario texts to parseDriverScenario and checks both outcomes: the values that land in
 * the DriverScenario on success, and the wording of the error on refusal. Most inputs are JSON
 * literals that go through parseJson; one is encoded as an XML property list first, and the last
 * test reads back the default file from the device root. Byte fields are compared as upper-case
 * hex text, so the hex conversion has a test of its own. Only the default file's test needs the
 * device fixture.
 */
#include <gmock/gmock.h>

#include "kestros/nfc/DriverScenario.h"
#include "kestros/nfc/DriverSimulator.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"

using namespace kestros;
using namespace kestros::nfc;
using ::testing::HasSubstr;

namespace {

// The span takes its length from the view, so the zero that ends a literal is not handed to the
// parser as input.
Result<DriverScenario> parseJson(std::string_view json) {
    return parseDriverScenario(std::span(reinterpret_cast<const uint8_t*>(json.data()), json.size()));
}

TEST(DriverScenario, ReadsControllerElementRulesStateAndFailures) {
    // Numbers in the JSON are decimal, while register keys may be written either way: "0x12" is
    // found at 0x12 (18) and "3" at 3.
    auto s = parseJson(R"({
      "controller": {"siliconVersion": 48, "siliconName": 548, "ROMVersion": 3, "firmwareVersion": 17,
                     "firmwareRevision": 2, "middlewareVersion": 9, "booster": true, "boosterSiliconVersion": 5,
                     "boosterStaticConfig": "01 02", "boosterRegisters": {"0x12": 7, "3": 1},
                     "rfSettings": "0001021122"},
      "secureElement": {"OSVersion": 3, "sequenceCounter": 1422, "platformIdentifier": "KSE0001",
                        "serialNumber": "0011", "rsaCertificate": "3082", "eccCertificate": "305930"},
      "rules": [{"request": "00A4040009A000000151435253 00", "responses": ["6310", "9000"],
                 "prefix": true, "when": {"a": "1"}, "set": {"b": "2"}}],
      "state": {"a": "1"}, "restrictedMode": true,
      "failures": {"open": 1, "load": 2, "configuration": 3}})");
    // Stops here on a refusal, since every check below reads through the result.
    ASSERT_TRUE(s.ok()) << s.error().localizedDescription();
    EXPECT_EQ(s->controller.siliconName, 548u);
    EXPECT_EQ(s->controller.middlewareVersion, 9u);
    EXPECT_TRUE(s->booster);
    // The blank in "01 02" separates nothing; the two bytes come back as "0102".
    EXPECT_EQ(hexFromBytes(s->boosterStaticConfig), "0102");
    EXPECT_EQ(s->boosterRegisters.at(0x12), 7);
    EXPECT_EQ(s->boosterRegisters.at(3), 1);
    EXPECT_EQ(s->secureElement.sequenceCounter, 1422);
    EXPECT_STREQ(s->secureElement.platformIdentifier, "KSE0001");
    // Lengths count bytes, not digits: "3082" is two bytes and "305930" is three.
    EXPECT_EQ(s->secureElement.rsaCertificateLength, 2u);
    EXPECT_EQ(s->secureElement.eccCertificateLength, 3u);
    ASSERT_EQ(s->rules.size(), 1u);
    // The blank before the last "00" is dropped too, which leaves 14 bytes.
    EXPECT_EQ(hexFromBytes(s->rules[0].request), "00A4040009A00000015143525300");
    EXPECT_TRUE(s->rules[0].prefix);
    EXPECT_EQ(s->rules[0].responses.size(), 2u);
    EXPECT_EQ(s->rules[0].set.at("b"), "2");
    EXPECT_EQ(s->state.at("a"), "1");
    EXPECT_TRUE(s->restrictedMode);
    EXPECT_EQ(s->failLoad, 2u);
    EXPECT_EQ(s->failConfiguration, 3u);
}

// Each input holds one mistake, and the expected fragment pins down the key, and for rules the
// index, that the message has to name.
TEST(DriverScenario, RefusesWrongFilesNamingTheKey) {
    // The limits are passed narrowly where the input allows it: 256 for a one-byte field, 25 bytes
    // of serial number where 24 fit, and register 0x100 where 0xFF is the last. The platform
    // identifier has 34 characters against a limit of 31. The answer "90" is one byte, too short
    // for a two-byte status word.
    struct Case {
        const char* input;
        const char* reason;
    } cases[] = {
        {"[1]", "a scenario is a dictionary"},
        {"not a plist", "not a property list"},
        {R"({"rules": [{"responses": ["9000"]}]})", "rules[0] has no \"request\""},
        {R"({"rules": [{"request": "0G", "responses": ["9000"]}]})", "rules[0].request\" is not data or hex"},
        {R"({"rules": [{"request": "00A4"}]})", "has no \"responses\""},
        {R"({"rules": [{"request": "00A4", "responses": ["90"]}]})", "lacks its status word"},
        {R"({"rules": [{"request": "00A4", "responses": ["9000"], "when": {"a": 1}}]})", "when.a\" is not text"},
        {R"({"controller": {"siliconVersion": -1}})", "\"siliconVersion\" is not a number"},
        {R"({"secureElement": {"hardwareVersion": 256}})", "\"hardwareVersion\" is not a number from 0 to 255"},
        {R"({"secureElement": {"serialNumber": "00112233445566778899AABBCCDDEEFF0011223344556677AA"}})",
         "longer than 24 bytes"},
        {R"({"secureElement": {"platformIdentifier": "0123456789012345678901234567890123"}})", "at most 31 bytes"},
        {R"({"controller": {"boosterRegisters": {"0x100": 1}}})", "is not 0-255"},
        {R"({"restrictedMode": 1})", "\"restrictedMode\" is not a boolean"},
    };
    for (auto& c : cases) {
        auto s = parseJson(c.input);
        // The input is printed on failure, because the loop would otherwise not show which case
        // broke.
        ASSERT_FALSE(s.ok()) << c.input;
        EXPECT_THAT(s.error().localizedDescription(), HasSubstr(c.reason)) << c.input;
    }
}

TEST(DriverScenario, AcceptsDataValuesAndTheXmlForm) {
    // Request and answer are binary data values here rather than hex strings, the form a property
    // list can hold but JSON cannot.
    auto rule = plist::Value::dictionary({{"request", plist::Value::data(Bytes{0x00, 0xA4})},
                                          {"responses", plist::Value::array({plist::Value::data(Bytes{0x90, 0x00})})}});
    auto xml = plist::encodeXml(plist::Value::dictionary({{"rules", plist::Value::array({rule})}}));
    ASSERT_TRUE(xml.ok());
    // The same entry point receives XML and JSON, so the parser has to tell the formats apart from
    // the bytes alone.
    auto s = parseDriverScenario(std::span(reinterpret_cast<const uint8_t*>(xml->data()), xml->size()));
    ASSERT_TRUE(s.ok()) << s.error().localizedDescription();
    EXPECT_EQ(hexFromBytes(s->rules.at(0).request), "00A4");
}

TEST(DriverScenario, RefusesAnOversizedScenario) {
    // One byte above the limit. The text is blank and would be no valid scenario anyway, so the
    // check on "at most" shows that the size is what gets reported.
    std::string big(kMaxScenarioBytes + 1, ' ');
    auto s = parseJson(big);
    ASSERT_FALSE(s.ok());
    EXPECT_THAT(s.error().localizedDescription(), HasSubstr("at most"));
}

TEST(DriverScenario, HexTextIgnoresBlanksAndRefusesOddOrForeignDigits) {
    // Spaces and the newline are skipped and lower-case digits are accepted, while the output is
    // upper case.
    EXPECT_EQ(hexFromBytes(*bytesFromHex(" 0a B1\n")), "0AB1");
    // Three digits leave half a byte over.
    EXPECT_FALSE(bytesFromHex("ABC"));
    // The "x" is not a hex digit; the 0x prefix is accepted in register keys but not in hex text.
    EXPECT_FALSE(bytesFromHex("0x12"));
}

}  // namespace

namespace {

// Gives the test a device root, which the installer writes to and the read below resolves against.
class DefaultDriverScenario : public kestros::testing::DeviceTest {};

TEST_F(DefaultDriverScenario, IsWrittenOnceAndReadsBack) {
    auto first = installDefaultDriverScenario();
    ASSERT_TRUE(first.ok()) << first.error().localizedDescription();
    // The value inside the result tells whether a file was written; a call that finds one already
    // there still succeeds, but with false.
    EXPECT_TRUE(*first);
    auto again = installDefaultDriverScenario();
    ASSERT_TRUE(again.ok());
    EXPECT_FALSE(*again);  // an edited file stays
    auto value = plist::readFile(root::path(kDriverScenarioPath));
    ASSERT_TRUE(value.ok());
    // This overload takes a decoded property list value instead of raw bytes.
    auto s = parseDriverScenario(*value);
    ASSERT_TRUE(s.ok()) << s.error().localizedDescription();
    EXPECT_EQ(s->controller.siliconName, 0x548u);
    EXPECT_STREQ(s->secureElement.platformIdentifier, "KSE00A1");
    EXPECT_EQ(s->rules.size(), 3u);
}

}  // namespace

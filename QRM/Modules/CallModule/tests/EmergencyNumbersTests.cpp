/*
 * Checks the register of emergency numbers: which numbers match, which one is preferred for
 * dialling, how "number,category" texts are read and written back, and when clients hear of a
 * change. Changes to its lists run on the register's own queue. A query made right after a change
 * already sees it, while the announcement through the global event needs a drain(). The register
 * is one instance for the whole process, so the fixture resets it around each test, and tests that
 * alter carrier settings or product capabilities reset it again under the new values.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "QRM/Modules/CallModule/EmergencyNumbers.h"
#include "QRM/Source/Common/QRMGlobalEvents.h"
#include "Telvane/Source/Capabilities/ProductCapabilities.h"
#include "Telvane/Source/CarrierBundles/CarrierSettings.h"
#include "Telvane/Source/CarrierBundles/tests/LogCapture.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"

namespace {

class EmergencyNumbersTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        // Without the reset, lists set by an earlier test would still be in force.
        EmergencyNumbers::resetInstanceForTesting();
    }
    void TearDown() override {
        EmergencyNumbers::resetInstanceForTesting();
        DeviceTest::TearDown();
    }
    bool isEmergency(const std::string& text) {
        // The check writes type and category into the number it is given, so it gets an object of
        // its own and not a temporary.
        QRMPhoneNumber n(text);
        return EmergencyNumbers::instance().isEmergencyNumber(n);
    }
};

TEST_F(EmergencyNumbersTest, DefaultsMatchExactly) {
    // Only the whole text matches: "9110" is too long, "91" too short, and the plus makes "+112" a
    // different number. "822" counts only once the test list holds it.
    struct Case {
        const char* number;
        bool emergency;
    } cases[] = {{"911", true}, {"112", true}, {"*911", true}, {"#911", true}, {"9110", false},
                 {"91", false}, {"+112", false}, {"822", false}};
    for (const auto& c : cases) EXPECT_EQ(isEmergency(c.number), c.emergency) << c.number;
}

TEST_F(EmergencyNumbersTest, PreferredNumberRules) {
    auto& e = EmergencyNumbers::instance();
    // The level is raised before the query, since the lines checked below are only written at a
    // detailed level.
    FNKLogServer::instance()->setDefaultLevel(fku::level::kTrace);
    auto log = carrier::testing::LogCapture::attach();
    EXPECT_EQ(e.getPreferredEmergencyNumber(false).getDigits(), "911");
    drain();
    EXPECT_TRUE(log->contains("Going through emergency list EmergencyNumbersListType::kTest"));
    EXPECT_TRUE(log->contains("Looking at emergency number #911 with category 0")) << "every entry is looked at";
    // All four defaults have category 0, yet only the first is noted as the NONE match. The later
    // ones are still looked at, as one of them could be an ALL entry.
    EXPECT_EQ(log->count("Matched category NONE!"), 1u);
    // A test dial on a build without the test number dials nothing rather than the real service.
    EXPECT_EQ(e.getPreferredEmergencyNumber(true).getDigits(), "");
    e.setEmergencyNumbers(kCarrier, {"911,0"});
    // Both entries have category 255, and the first of them is chosen.
    e.setEmergencyNumbers(kSIM, {"999,255", "998,255"});
    EXPECT_EQ(e.getPreferredEmergencyNumber(false).getDigits(), "999");  // ALL beats an earlier NONE
    e.setEmergencyNumbers(kTest, {"822"});
    QRMPhoneNumber test("822");
    EXPECT_TRUE(e.isEmergencyNumber(test));
    // A match in the test list gives the number the test type, which tells such a call from a real
    // emergency call.
    EXPECT_EQ(test.getType(), kPhoneNumberEmergencyTest);
    EXPECT_EQ(e.getPreferredEmergencyNumber(true).getDigits(), "822");
}

TEST_F(EmergencyNumbersTest, ExchangeTextsParseAndRefusedListsStayEmpty) {
    auto& e = EmergencyNumbers::instance();
    // The quotes around the number are taken off, leaving 911 with category 3. The second text is
    // a lone quote, which must not upset the parsing.
    e.setEmergencyNumbers(kNetwork, {"\"911\",3", "\""});
    QRMPhoneNumber n("911");
    ASSERT_TRUE(e.isEmergencyNumber(n));
    // The defaults also hold 911, with category 0; the 3 shows that the network's entry is the one
    // that counts.
    EXPECT_EQ(n.getEmergencyCategory(), 3);
    e.setEmergencyNumbers(kNimbrel, {"555"});
    EXPECT_FALSE(isEmergency("555"));
    auto lists = e.copyEmergencyNumbers();
    EXPECT_EQ(lists.count(kNimbrel), 0u);
    EXPECT_EQ(lists[kDefault], (std::vector<std::string>{"911,0", "112,0", "*911,0", "#911,0"}));
    std::string dump = e.dumpState();
    // A comma follows every entry, the last one included.
    EXPECT_NE(dump.find("EmergencyNumbersListType::kDefault: [911,0],[112,0],[*911,0],[#911,0],\n"), std::string::npos);
}

TEST_F(EmergencyNumbersTest, ListChangesAreQueuedAndAnnouncedToClients) {
    auto& e = EmergencyNumbers::instance();
    int announced = 0;
    // The scoped connection ends with the test, so the lambda cannot run after the counter it
    // refers to is gone.
    boost::signals2::scoped_connection c = event::global::emergencyNumbersAvailable.connect([&] { ++announced; });
    drain();
    EXPECT_EQ(announced, 0) << "the defaults are not announced";
    e.setEmergencyNumbers(kCarrier, {"999,0"});
    e.clearEmergencyNumbers(kCarrier);
    e.setEmergencyNumbers(kNimbrel, {"555"});  // refused on a device that dials itself
    EXPECT_EQ(announced, 0) << "changes run on the register's own queue";
    drain();
    // Three changes were queued, but clients hear of only one.
    EXPECT_EQ(announced, 1);
    EXPECT_FALSE(isEmergency("999")) << "the clear ran after the set";
}

TEST_F(EmergencyNumbersTest, CarrierExceptionListOverridesEveryList) {
    using kestros::plist::Value;
    // An exception takes a number out even though two lists hold it. Text and integer 112 both
    // count, 1120 does not match 112, and a value that is no array is treated as if there were no
    // exceptions.
    struct Case {
        const char* name;
        std::optional<Value> exceptions;
        bool emergency112;
    } cases[] = {
        {"no exception list", std::nullopt, true},
        {"a value that is no array", Value("112"), true},
        {"the number as text", Value::array({Value("112")}), false},
        {"the number as a plain number", Value::array({Value::integer(int64_t{112})}), false},
        {"other numbers only", Value::array({Value("999"), Value::integer(int64_t{1120})}), true},
    };
    const std::string path = kestros::root::path("/tmp/emergency-carrier.plist");
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    auto settings = CarrierSettings::getInstance();
    for (const auto& c : cases) {
        std::vector<kestros::plist::Entry> entries;
        // Without a value the key is left out of the file altogether, which differs from an empty
        // list.
        if (c.exceptions) entries.emplace_back("EmergencyNumberExceptions", *c.exceptions);
        ASSERT_TRUE(kestros::plist::writeFile(path, Value::dictionary(std::move(entries)), kestros::plist::Format::Xml).ok());
        settings->reloadPreferences("com.quillon.carrier", path);
        // The reload is flushed before the register is built again, so that the register meets the
        // values of this case and not those of the one before.
        settings->flush();
        EmergencyNumbers::resetInstanceForTesting();
        auto& e = EmergencyNumbers::instance();
        e.setEmergencyNumbers(kNetwork, {"112,1"});  // a second list holding it changes nothing
        EXPECT_EQ(isEmergency("112"), c.emergency112) << c.name;
        EXPECT_TRUE(isEmergency("911")) << c.name;
    }
    // The settings object is shared by the process, so the exceptions are unloaded before another
    // test runs.
    settings->unloadAll();
}

TEST_F(EmergencyNumbersTest, EmptyListsGiveNoNumber) {
    auto& e = EmergencyNumbers::instance();
    FNKLogServer::instance()->setDefaultLevel(fku::level::kTrace);
    auto log = carrier::testing::LogCapture::attach();
    // The range includes the defaults, so after the loop not even 911 is known.
    for (int t = kCarrier; t < kMaxNumberListType; ++t) e.clearEmergencyNumbers(static_cast<EmergencyNumbersListType>(t));
    EXPECT_FALSE(isEmergency("911"));
    EXPECT_TRUE(e.getPreferredEmergencyNumber(false).getDigits().empty());
    drain();
    EXPECT_TRUE(log->contains("Did not match ALL or NONE category!"));
    // This line is written even when nothing matched: the empty number leaves two spaces in a row,
    // with category 0 and the list at which the loop above begins.
    EXPECT_TRUE(log->contains("Matched emergency number  with category 0 in emergency list EmergencyNumbersListType::kCarrier"));
    EXPECT_EQ(e.copyEmergencyNumbers().size(), 0u);
}

TEST_F(EmergencyNumbersTest, PairedDeviceRegisterTakesOnlyItsThreeLists) {
    auto& caps = getProductCapabilities();
    // The capabilities are shared by the process, so the old value is kept and put back at the
    // end.
    const bool saved = caps.fPhoneServicesSecondary;
    caps.fPhoneServicesSecondary = true;
    // The register is built again after the flag has changed, so that it starts out as that of a
    // paired device.
    EmergencyNumbers::resetInstanceForTesting();
    auto& e = EmergencyNumbers::instance();
    e.setEmergencyNumbers(kCarrier, {"999"});
    e.setEmergencyNumbers(kNimbrel, {"555,0"});
    EXPECT_FALSE(isEmergency("999"));
    EXPECT_TRUE(isEmergency("555"));
    EXPECT_TRUE(isEmergency("911")) << "the defaults stay";
    auto lists = e.copyEmergencyNumbers();
    EXPECT_EQ(lists.count(kCarrier), 0u);
    EXPECT_EQ(lists[kNimbrel], std::vector<std::string>{"555,0"});
    EmergencyNumbers::resetInstanceForTesting();
    // Only EXPECT checks stand above. An ASSERT would leave the test early and the flag would stay
    // changed for later tests.
    caps.fPhoneServicesSecondary = saved;
}

}  // namespace

#include "QRM/Modules/Registration/NoBBRegistrationController.h"

#include <gtest/gtest.h>

#include <functional>

#include "Telvane/Source/Logging/FNKLogServer.h"
#include "Telvane/Source/Logging/tests/LoggingTestSupport.h"
#include "kestros/testing/DeviceTest.h"

namespace {

class NoBBRegistrationControllerTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        writer = std::make_shared<RecordingWriter>();
        FNKLogServer::instance()->addWriter(writer);
    }
    size_t linesOn(const std::string& logger) {
        drain();
        size_t n = 0;
        for (const auto& l : writer->lines())
            if (l.name == logger) ++n;
        return n;
    }
    std::shared_ptr<RecordingWriter> writer;
};

TEST_F(NoBBRegistrationControllerTest, AnswersRegisteredHomeOnLteWithOneLinePerOperation) {
    NoBBRegistrationController c;
    struct Case {
        const char* op;
        std::function<std::string()> call;
        std::string expected;
    };
    auto s = [](auto v) { return std::to_string(v); };
    const Case cases[] = {
        {"getRegistrationStatus", [&] { return s(c.getRegistrationStatus()); }, "4"},
        {"getDataMode", [&] { return s(c.getDataMode()); }, "14"},
        {"getRadioAccessTechnology", [&] { return s(c.getRadioAccessTechnology()); }, "7"},
        {"getOperatorName", [&] { return c.getOperatorName(); }, "WiFiBypass"},
        {"getOperatorShortName", [&] { return c.getOperatorShortName(); }, "WiFiB"},
        {"getServiceProviderName", [&] { return c.getServiceProviderName(); }, "WiFiBp"},
        {"countAvailableNetworks", [&] { return s(c.countAvailableNetworks()); }, "1"},
        {"getNetworkSelectionState", [&] { return s(c.getNetworkSelectionState()); }, "4"},
        {"getMobileCountryCode", [&] { return s(c.getMobileCountryCode()); }, "301"},
        {"getNetworkMcc", [&] { return c.getNetworkMcc(); }, "301"},
        {"getMobileNetworkCode", [&] { return s(c.getMobileNetworkCode()); }, "310"},
        {"getNetworkMnc", [&] { return c.getNetworkMnc(); }, "310"},
        {"getLastKnownMobileCountryCode", [&] { return s(c.getLastKnownMobileCountryCode()); }, "333"},
        {"isDataAttached", [&] { return s(c.isDataAttached()); }, "0"},
        {"getServiceProvisioned", [&] { return s(c.getServiceProvisioned()); }, "1"},
        {"isEmergencyOverIMSEnabled", [&] { return s(c.isEmergencyOverIMSEnabled()); }, "1"},
        {"getSignalStrengthBars", [&] { return s(c.getSignalStrengthBars()); }, "5"},
        {"getAreaCode", [&] { return s(c.getAreaCode()); }, "650"},
        {"getServingPLMN", [&] { return c.getServingPLMN(); }, ""},
        {"updateImsStatus", [&] { c.updateImsStatus(7, 14, 3); return std::string(); }, ""},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.op);
        const std::string logger = std::string("NOBB:NoBBRegistration_NOSUPPORT:") + k.op;
        const size_t before = linesOn(logger);
        EXPECT_EQ(k.call(), k.expected);
        EXPECT_EQ(linesOn(logger), before + 1);
    }
}

TEST_F(NoBBRegistrationControllerTest, ListsNoNetworkAndLeavesRecordsAsGiven) {
    NoBBRegistrationController c;
    RegistrationNetworkInfo info{"keep", "keep", 3};
    for (uint32_t i = 0; i < 3; ++i) EXPECT_FALSE(c.getNetworkInfo(i, info));
    EXPECT_EQ(info.name, "keep");
    RATSelection selection;
    c.getRATSelection(selection);
    EXPECT_EQ(selection.selected, 0);
    EXPECT_EQ(selection.bandMask, 0xfu);
    // The display status is the status, logged once, by that call.
    EXPECT_EQ(c.getDisplayRegistrationStatus(), 4);
    EXPECT_EQ(linesOn("NOBB:NoBBRegistration_NOSUPPORT:getRegistrationStatus"), 1u);
    EXPECT_EQ(linesOn("NOBB:NoBBRegistration_NOSUPPORT:getDisplayRegistrationStatus"), 0u);
    c.setMaxTransmitPower(1);
    c.setMaxTransmitPower(1, 2);
    EXPECT_EQ(linesOn("NOBB:NoBBRegistration_NOSUPPORT:setMaxTransmitPower"), 2u);
    EXPECT_FALSE(c.copyServingCellInfo());
    EXPECT_FALSE(c.copySupportedAndActiveBands());
}

}  // namespace

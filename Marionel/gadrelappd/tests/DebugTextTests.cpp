#include <gtest/gtest.h>

#include "Marionel/MarionelCommon/MRNLogs.h"
#include "Marionel/MarionelCommon/MRNProtoSerializer.h"
#include "Marionel/gadrelappd/MRNGadrelAppServer.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/testing/DeviceTest.h"

namespace marionel {
namespace {

using kestros::plist::Value;

class DebugTextTest : public kestros::testing::DeviceTest {
protected:
    void debug(bool on) {
        kestros::prefs::setAppValue("FileLoggingLevel", Value(on ? 7 : 5), kMRNDaemonDomain);
        MRNLogs::setupLoggingLevelForDomain(kMRNDaemonDomain);
        ASSERT_EQ(MRNLogs::debugLogLevel(), on);
    }
    void TearDown() override {
        MRNLogs::resetForTesting();
        DeviceTest::TearDown();
    }
};

TEST_F(DebugTextTest, TextsAreEmptyWhileTheDebugFlagIsOff) {
    debug(false);
    EXPECT_EQ(MRNGadrelAppServer::logStringArray({"a", "b"}), "");
    EXPECT_EQ(MRNGadrelAppServer::decodeOutData(std::vector<uint8_t>{0xFF}), "");
    EXPECT_EQ(MRNGadrelAppServer::logDictionary(Value::dictionary({{"c", "s"}})), "");
    EXPECT_FALSE(logs().contains("unknown proto data"));
}

TEST_F(DebugTextTest, ACommandIsDescribedKeyByKeyWithoutTheOffer) {
    debug(true);
    auto inner = MRNProtoSerializer::mrnPlistWithDictionary(Value::dictionary({{"x", 1}, {"y", "two"}})).data();
    Value command = Value::dictionary({
        {"c", "ad"},
        {"d", Value::data(inner)},
        {"ci", Value::array({Value("1A2B"), Value("1A2C_")})},
        {"sid", Value::data(std::vector<uint8_t>(12, 0))},
        {"aik", "secret-offer-contents"},
        {"tid", 42},
    });
    EXPECT_EQ(MRNGadrelAppServer::logDictionary(command),
              "keys: c: ad, data, len: " + std::to_string(inner.size()) +
                  ", keys: x, y, ci: 1A2B, 1A2C_, installer data, len: 12 aik : *** tid: 42,");
}

TEST_F(DebugTextTest, BytesThatAreNoPropertyListAreSaidToBeSoAndLogged) {
    debug(true);
    EXPECT_EQ(MRNGadrelAppServer::decodeOutData(std::vector<uint8_t>{0x0A, 0x05, 0x08}), "can't decode data");
    EXPECT_TRUE(logs().contains("MRNGadrelAppServer::decodeOutData, unknown proto data"));
}

}  // namespace
}  // namespace marionel

#include "Telvane/Source/Radio/RegisteredNetworkInfo.h"

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Telvane/Source/Utilities/FNKRootVersion.h"
#include "kestros/fku/LogWriter.h"
#include "kestros/testing/DeviceTest.h"
#include "QRM/Source/Common/QRMLogModule.h"

namespace {

class TextWriter : public fku::LogWriter {
public:
    std::vector<std::string> lines;

protected:
    void writeMessage(const fku::LogMessage& m) override { lines.push_back(m.text); }
};

class RegisteredNetworkInfoTest : public kestros::testing::DeviceTest {};

constexpr const char* kDefaultPrinted =
    "[kRatUnknown, kDataModeUnknown, kRegistrationStatusUnknown, GSM: < Not Present >, UMTS: < Not Present >, "
    "TDSCDMA: < Not Present >, LTE: < Not Present >, CDMA 1x < Not Present >, EVDO: < Not Present >, "
    "HDR SubnetMask Length: --, Is home system: --]";

TEST_F(RegisteredNetworkInfoTest, DefaultPrintsNamesAbsentCellsAndDashes) {
    RegisteredNetworkInfo info;
    EXPECT_EQ(info.rat, kRatUnknown);
    EXPECT_EQ(info.dataMode, kDataModeUnknown);
    EXPECT_EQ(toString(info), kDefaultPrinted);
}

TEST_F(RegisteredNetworkInfoTest, PrintsPresentCellsAndOptionalValues) {
    RegisteredNetworkInfo info;
    info.rat = kRatLTE;
    info.dataMode = kLTE;
    info.regStatus = kRegistrationStatusRegisteredHome;
    LteCell lte;
    lte.index = 1;
    lte.mcc = MCC("310");
    lte.mnc = MNC("410");
    lte.bandInfo = 12;
    lte.areaCode = 7;
    lte.cellId = 123456;
    lte.uarfcn = 5110;
    lte.pid = 301;
    lte.latitude = -10;
    lte.longitude = 20;
    lte.bandwidth = 100;
    info.lte = lte;
    info.hdrSubnetMaskLength = 0;  // zero still prints: present is not the same as absent
    info.isHomeSystem = false;
    EXPECT_EQ(toString(info),
              "[kRatLTE, kLTE, kRegistrationStatusRegisteredHome, GSM: < Not Present >, UMTS: < Not Present >, "
              "TDSCDMA: < Not Present >, LTE: Index: 1, MCC: [310], MNC: [410], Band info: 12, Area code: 7, "
              "Cell ID: 123456, UARFCN: 5110, PID: 301, Latitude: -10, Longitude: 20, Bandwidth: 100, "
              "CDMA 1x < Not Present >, EVDO: < Not Present >, HDR SubnetMask Length:  0, Is home system:  0]");
}

TEST_F(RegisteredNetworkInfoTest, AssigningEmptyCellOverPresentOneEmptiesIt) {
    RegisteredNetworkInfo target;
    target.lte = LteCell{};
    target.lte->mcc = MCC("310");
    RegisteredNetworkInfo empty;
    target = empty;
    EXPECT_FALSE(target.lte.has_value());
    RegisteredNetworkInfo copy = RegisteredNetworkInfo();
    copy.gsm = GsmCell{};
    copy.gsm->mnc = MNC("05");
    RegisteredNetworkInfo deep = copy;
    copy.gsm->mnc = MNC("99");
    EXPECT_EQ(deep.gsm->mnc.text(), "05");
}

TEST_F(RegisteredNetworkInfoTest, LogMessageGetsTheSamePrintedForm) {
    auto writer = std::make_shared<TextWriter>();
    FNKLogServer::instance()->addWriter(writer);
    fku::StaticLogger logger = makeStaticLogger(kQRMLogModuleReg);
    RegisteredNetworkInfo info;
    FKU_LOG(logger, fku::level::kNotice) << info;
    drain();
    ASSERT_EQ(writer->lines.size(), 1u);
    EXPECT_EQ(writer->lines[0], kDefaultPrinted);
}

TEST(RootVersionTest, IsFonikaWithBuildNumber) { EXPECT_EQ(FNKGetRootVersionString(), "Fonika-3694"); }

}  // namespace

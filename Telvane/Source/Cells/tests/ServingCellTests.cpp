#include <optional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "Telvane/Source/Cells/Cdma1xCell.h"
#include "Telvane/Source/Cells/CdmaEvdoCell.h"
#include "Telvane/Source/Cells/GsmCell.h"
#include "Telvane/Source/Cells/LteCell.h"
#include "Telvane/Source/Cells/TDSCDMACell.h"
#include "Telvane/Source/Cells/UmtsCell.h"

namespace {

TEST(ServingCellTest, EmptyOptionalOfEveryKindPrintsNotPresent) {
    const std::string expected = "< Not Present >";
    EXPECT_EQ(toString(std::optional<GsmCell>()), expected);
    EXPECT_EQ(toString(std::optional<UmtsCell>()), expected);
    EXPECT_EQ(toString(std::optional<LteCell>()), expected);
    EXPECT_EQ(toString(std::optional<TDSCDMACell>()), expected);
    EXPECT_EQ(toString(std::optional<Cdma1xCell>()), expected);
    EXPECT_EQ(toString(std::optional<CdmaEvdoCell>()), expected);
    std::ostringstream out;
    out << std::optional<Cdma1xCell>();
    EXPECT_EQ(out.str(), expected);
}

TEST(ServingCellTest, GsmUmtsLteAndTdscdmaPrintedForms) {
    GsmCell gsm{1, MCC("310"), MNC("410"), 255, 65535, 42, 128, -5, 7};
    EXPECT_EQ(toString(gsm),
              "Index: 1, MCC: [310], MNC: [410], Band info: 255, Area code: 65535, Cell ID: 42, ARFCN: 128, "
              "Latitude: -5, Longitude: 7");
    UmtsCell umts{2, MCC("234"), MNC("05"), 1, 2, 4000000000u, 10700, 77, 3, 4};
    EXPECT_EQ(toString(umts),
              "Index: 2, MCC: [234], MNC: [05], Band info: 1, Area code: 2, Cell ID: 4000000000, UARFCN: 10700, "
              "SCN: 77, Latitude: 3, Longitude: 4");
    LteCell lte{3, MCC("001"), MNC("01"), 7, 8, 9, 10, 11, 12, 13, 20};
    EXPECT_EQ(toString(lte),
              "Index: 3, MCC: [001], MNC: [01], Band info: 7, Area code: 8, Cell ID: 9, UARFCN: 10, PID: 11, "
              "Latitude: 12, Longitude: 13, Bandwidth: 20");
    TDSCDMACell td{4, MCC("460"), MNC("00"), 34, 5, 6, 10055, 64, -1, -2};
    EXPECT_EQ(toString(std::optional<TDSCDMACell>(td)),
              "Index: 4, MCC: [460], MNC: [00], Band info: 34, Area code: 5, Cell ID: 6, UARFCN: 10055, "
              "Cell parameter: 64, Latitude: -1, Longitude: -2");
}

TEST(ServingCellTest, Cdma1xPrintsEightBitFieldsAsSignedAndUnsignedNumbers) {
    Cdma1xCell cell{5, MCC("310"), MNC("00"), 255, 283, 4145, 65535, 12, 100, -100, 3, 168, -3, 1};
    EXPECT_EQ(toString(cell),
              "Index: 5, MCC: [310], MNC: [00], Band class: 255, Channel number: 283, SID: 4145, NID: 65535, "
              "Base ID: 12, Latitude: 100, Longitude: -100, Zone ID: 3, PN Offset: 168, LTE Offset: -3, "
              "Day light savings: 1");
}

TEST(ServingCellTest, EvdoListsEverySectorByteWithTrailingSeparator) {
    CdmaEvdoCell cell;
    cell.index = 6;
    cell.mcc = MCC("310");
    cell.bandClass = 1;
    cell.channelNumber = 25;
    cell.sectorLatitude = -7;
    cell.sectorLongitude = 8;
    cell.pnOffset = 9;
    std::string zeros;
    for (int i = 0; i < 16; ++i) zeros += "0, ";
    EXPECT_EQ(toString(cell), "Index:6, MCC: [310], Band class: 1, Channel number: 25, Sector ID: (" + zeros +
                                  "), Sector Latitude: -7, Sector Longitude: 8, PN Offset: 9");
    cell.sectorId[0] = 255;
    cell.sectorId[15] = 1;
    std::string printed = toString(cell);
    EXPECT_NE(printed.find("Sector ID: (255, 0, "), std::string::npos);
    EXPECT_NE(printed.find(", 1, ), Sector Latitude"), std::string::npos);
}

}  // namespace

#include "Telvane/Source/Radio/RadioEnumerations.h"

#include <string>

#include <gtest/gtest.h>

namespace {

struct NameCase {
    int32_t value;
    const char* name;
    unsigned bits;
};

TEST(RadioEnumerationsTest, DataModeNamesAndTechnologyBits) {
    const NameCase cases[] = {
        {-3, "data mode unknown?", 0}, {-2, "kDataSuspended", 0}, {-1, "kDataModeUnknown", 0},
        {0, "kNoData", 0},             {1, "kGPRS", 4},           {2, "kEDGE", 4},
        {3, "kWCDMA", 4},              {4, "kHSDPA", 4},          {5, "kHSUPA", 4},
        {6, "data mode unknown?", 0},  {7, "data mode unknown?", 0}, {8, "data mode unknown?", 0},
        {9, "data mode unknown?", 0},  {10, "kCDMA1x", 8},        {11, "kCDMAEVDORev0", 8},
        {12, "kCDMAEVDORevA", 8},      {13, "keHRPD", 8},         {14, "kLTE", 32},
        {15, "kCDMAEVDORevB", 8},      {16, "kLTEiTech", 32},     {17, "data mode unknown?", 0},
        {INT32_MIN, "data mode unknown?", 0}, {INT32_MAX, "data mode unknown?", 0},
    };
    for (const NameCase& c : cases) {
        EXPECT_STREQ(getDataModeName(c.value), c.name) << c.value;
        EXPECT_EQ(getDataModeTechnologyMask(c.value), c.bits) << c.value;
    }
}

TEST(RadioEnumerationsTest, RadioAccessTechnologyNamesAndTechnologyBits) {
    const NameCase cases[] = {
        {-2, "RadioAccessTechnology Unknown", 0}, {-1, "kRatUninitialized", 0}, {0, "kRatGSM", 4},
        {1, "kRatGSMCompact", 4},  {2, "kRatUTRAN", 4},   {3, "kRatCDMA1x", 8},   {4, "kRatCDMAEVDO", 8},
        {5, "kRatCDMAHybrid", 8},  {6, "RadioAccessTechnology Unknown", 0},     {7, "kRatLTE", 32},
        {8, "kRat1xLTE", 40},      {9, "kRatTDSCDMA", 4}, {10, "kRatUnknown", 0},
        {11, "RadioAccessTechnology Unknown", 0}, {INT32_MIN, "RadioAccessTechnology Unknown", 0},
    };
    for (const NameCase& c : cases) {
        EXPECT_STREQ(getRadioAccessTechnologyName(c.value), c.name) << c.value;
        EXPECT_EQ(getRatTechnologyMask(c.value), c.bits) << c.value;
    }
}

TEST(RadioEnumerationsTest, RegistrationStatusAndChangeAndInstanceNames) {
    const char* status[] = {"kRegistrationStatusUnknown", "kRegistrationStatusNotRegistered",
                            "kRegistrationStatusSearching", "kRegistrationStatusDenied",
                            "kRegistrationStatusRegisteredHome", "kRegistrationStatusRegisteredRoaming",
                            "kRegistrationStatusEmergencyOnly"};
    for (int i = 0; i < 7; ++i) EXPECT_STREQ(getRegistrationStatusName(i), status[i]);
    EXPECT_STREQ(getRegistrationStatusName(7), "RegistrationStatus Unknown");
    EXPECT_STREQ(getRegistrationStatusName(-1), "RegistrationStatus Unknown");
    EXPECT_TRUE(isRegistered(kRegistrationStatusRegisteredHome));
    EXPECT_TRUE(isRegistered(kRegistrationStatusRegisteredRoaming));
    EXPECT_FALSE(isRegistered(kRegistrationStatusEmergencyOnly));

    const char* changes[] = {"kRatChanged", "kDataModeChanged", "kRegStatusChanged", "kGsmCellChanged",
                             "kUmtsCellChanged", "kTdscdmaCellChanged", "kLteCellChanged", "k1xCellChanged",
                             "kEvdoCellChanged"};
    for (int i = 0; i < 9; ++i) EXPECT_STREQ(getRegisteredNetworkInfoChangeName(i), changes[i]);
    EXPECT_STREQ(getRegisteredNetworkInfoChangeName(9), "???");
    EXPECT_STREQ(getRegisteredNetworkInfoChangeName(-1), "???");

    const char* instances[] = {"NetworkInstance::kUnknown", "NetworkInstance::kOne", "NetworkInstance::kTwo",
                               "NetworkInstance::kThree", "NetworkInstance::kFour", "NetworkInstance::kDontCare"};
    for (int i = 0; i < 6; ++i) EXPECT_STREQ(getNetworkInstanceName(i), instances[i]);
    EXPECT_STREQ(getNetworkInstanceName(6), "???");
    EXPECT_STREQ(getNetworkInstanceName(NetworkInstance(NetworkInstance::kTwo)), "NetworkInstance::kTwo");
}

TEST(RadioEnumerationsTest, DomainBandAndImsTechnologyNames) {
    struct Case {
        int32_t value;
        const char* name;
    };
    const Case domains[] = {{-1, "???"}, {0, "kUnknown"}, {1, "kNone"}, {2, "kCSOnly"},
                            {3, "kPSOnly"}, {4, "kCSPS"}, {5, "???"}};
    for (const Case& c : domains) EXPECT_STREQ(getServiceDomainName(static_cast<ServiceDomain>(c.value)), c.name);
    const Case bands[] = {{-2, "???"}, {-1, "Unknown"}, {0, "FDD"}, {1, "TDD"}, {2, "???"}};
    for (const Case& c : bands) EXPECT_STREQ(getRFBandTypeName(static_cast<RFBandType>(c.value)), c.name);
    const Case ims[] = {{1000, "IMSSpecificRadioActiveTechnology::RatWifi"},
                        {1001, "IMSSpecificRadioActiveTechnology::RatVoLTE"},
                        {0, "Unknown"}, {999, "Unknown"}, {1002, "Unknown"}};
    for (const Case& c : ims)
        EXPECT_STREQ(getIMSSpecificRadioActiveTechnologyName(static_cast<IMSSpecificRadioActiveTechnology>(c.value)),
                     c.name);
}

TEST(RadioEnumerationsTest, DataModeListMatchesNameWithoutLeadingK) {
    using kestros::plist::Value;
    struct Case {
        DataMode mode;
        Value list;
        bool expected;
    };
    const Case cases[] = {
        {kLTE, Value::array({Value("LTE")}), true},
        {kLTE, Value::array({Value("kLTE")}), false},
        {kLTE, Value::array({Value("lte")}), false},  // case-sensitive
        {kLTE, Value(), false},                       // no list
        {kLTE, Value::array({}), false},
        {kLTE, Value("LTE"), false},                   // not an array
        {kLTE, Value::array({Value::integer(int64_t{14}), Value("eHRPD"), Value("LTE")}), true},  // skips numbers
        {keHRPD, Value::array({Value("eHRPD")}), true},
        {kCDMAEVDORevA, Value::array({Value("CDMAEVDORevA")}), true},
        {kHSDPA, Value::array({Value("LTE"), Value("eHRPD")}), false},
    };
    for (const Case& c : cases) EXPECT_EQ(isDataModeInList(c.mode, c.list), c.expected) << getDataModeName(c.mode);
}

}  // namespace

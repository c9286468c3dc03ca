#include <gtest/gtest.h>

#include "Telvane/Source/DataService/DataConnectionServiceType.h"
#include "Telvane/Source/DeviceManagement/FileType.h"

namespace {

TEST(NameTableTest, ServiceTypesByIndexIncludingTheMisspelledPushEmail) {
    const char* expected[] = {
        "kFNKDataConnectionServiceTypeInternet",
        "kFNKDataConnectionServiceTypeVVM",
        "kFNKDataConnectionServiceTypeMMS",
        "kFNKDataConntectionPushEmail",
        "kFNKDataConnectionServiceTypeWirelessModemTraffic",
        "kFNKDataConnectionServiceTypeWirelessModemAuthentication",
        "kFNKDataConnectionServiceTypeCellularDataPlanProvisioning",
        "kFNKDataConnectionServiceTypeMetrix",
        "kFNKDataConnectionServiceTypeDataTest",
        "kFNKDataConnectionServiceTypeOTAActivation",
        "kFNKDataConnectionServiceType3GVisoralTraffic",
        "kFNKDataConnectionServiceType3GVisoralAuthentication",
        "kFNKDataConnectionServiceTypeOMADM",
        "kFNKDataConnectionServiceTypeOTAInternet",
        "kFNKDataConnectionServiceTypeZeroRated",
        "kFNKDataConnectionServiceTypeEntitlementTraffic",
        "kFNKDataConnectionServiceTypeInternalDataProbe",
        "kFNKDataConnectionServiceType3GVisoralAudio",
        "kFNKDataConnectionServiceTypeEm",
        "kFNKDataConnectionServiceTypeBootstrapProvisioning",
        "kFNKDataConnectionServiceTypeUT",
        "kFNKDataConnectionServiceTypeBootstrapRoamingInternetBypass",
    };
    for (unsigned i = 0; i < 22; ++i) EXPECT_STREQ(kFNKDataConnectionServiceTypeFromIndex(i), expected[i]) << i;
    EXPECT_STREQ(kFNKDataConnectionServiceTypeFromIndex(22), "Err");
    EXPECT_STREQ(kFNKDataConnectionServiceTypeFromIndex(0xFFFFFFFFu), "Err");
}

TEST(NameTableTest, BasebandFileTypesByNumber) {
    const char* expected[] = {
        "FileType::FILETYPE_PRI",        "FileType::FILETYPE_PRI_2",        "FileType::FILETYPE_DM",
        "FileType::FILETYPE_PRL",        "FileType::FILETYPE_CSIM_PROVOBJ", "FileType::FILETYPE_CSIM_COVERAGEOBJ",
        "FileType::FILETYPE_EFS",        "FileType::FILETYPE_GRI",          "FileType::FILETYPE_DMU",
        "FileType::FILETYPE_ATTACH_APN", "FileType::FILETYPE_ATTACH_APN_2", "FileType::FILETYPE_IMSI_SWITCH",
        "FileType::FILETYPE_MULTI_PDN",  "FileType::FILETYPE_UNKNOWN",
    };
    for (unsigned i = 0; i < 14; ++i) EXPECT_STREQ(getFileTypeName(i), expected[i]) << i;
    EXPECT_STREQ(getFileTypeName(14), "Unknown file type");
    EXPECT_STREQ(getFileTypeName(0xFFFFFFFFu), "Unknown file type");
}

}  // namespace

#include <gtest/gtest.h>

#include <utility>

#include "Telvane/Source/DataService/DataConnectionServiceType.h"
#include "Telvane/Source/DeviceManagement/FileType.h"
#include "kestros/telephony/DataServiceTypes.h"

namespace {

TEST(NameTableTest, ServiceTypesByIndexIncludingTheMisspelledPushEmail) {
    // The daemon answers with the table its clients read the bits with.
    for (unsigned i = 0; i < kestros::telephony::kFNKDataServiceTypeCount; ++i)
        EXPECT_STREQ(kFNKDataConnectionServiceTypeFromIndex(i), kestros::telephony::FNKDataServiceTypeName(i)) << i;
    const std::pair<unsigned, const char*> spelled[] = {
        {0, "kFNKDataConnectionServiceTypeInternet"},
        {2, "kFNKDataConnectionServiceTypeMMS"},
        {3, "kFNKDataConntectionPushEmail"},
        {10, "kFNKDataConnectionServiceType3GVisoralTraffic"},
        {15, "kFNKDataConnectionServiceTypeEntitlementTraffic"},
        {21, "kFNKDataConnectionServiceTypeBootstrapRoamingInternetBypass"},
    };
    for (const auto& [index, name] : spelled) EXPECT_STREQ(kFNKDataConnectionServiceTypeFromIndex(index), name) << index;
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

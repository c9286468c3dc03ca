#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "kestros/bundle/SectionData.h"
#include "kestros/testing/DeviceTest.h"

namespace {
// Never referred to by name: the test finds it only through the section.
KESTROS_SECTION_DATA("kestros_test_blob") const char kBlob[] = "<plist>carried by the program</plist>";
}  // namespace

namespace kestros::bundle {
namespace {

class SectionDataTest : public kestros::testing::DeviceTest {};

TEST_F(SectionDataTest, FindsTheProgramsOwnSectionBytes) {
    unsigned long size = 0;
    const uint8_t* bytes = getsectiondata(nullptr, "__TEXT", "kestros_test_blob", &size);
    ASSERT_NE(bytes, nullptr);
    ASSERT_EQ(size, sizeof kBlob);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes)), "<plist>carried by the program</plist>");
}

TEST_F(SectionDataTest, MissingOrUnloadedSectionsGiveNothing) {
    for (const char* name : {"no_such_section", "", ".comment", "kestros_test_blo"}) {
        unsigned long size = 99;
        EXPECT_EQ(getsectiondata(nullptr, "__TEXT", name, &size), nullptr) << name;
        EXPECT_EQ(size, 0u) << name;
    }
    EXPECT_EQ(getsectiondata(nullptr, "__TEXT", nullptr, nullptr), nullptr);
    // The image that holds an address: here the program itself.
    unsigned long size = 0;
    EXPECT_NE(getsectiondata(kBlob, "__TEXT", "kestros_test_blob", &size), nullptr);
    EXPECT_EQ(size, sizeof kBlob);
}

}  // namespace
}  // namespace kestros::bundle

#include "QRM/Source/Common/QRMLogModule.h"

#include <gtest/gtest.h>

#include "kestros/testing/DeviceTest.h"

namespace {

class QRMLogModuleTest : public kestros::testing::DeviceTest {};

TEST_F(QRMLogModuleTest, NamesModulesAndGivesEmptyNameOutsideTable) {
    struct Case {
        unsigned id;
        const char* name;
    };
    const Case cases[] = {{0, "rm"}, {19, "misc"}, {46, "max:"}, {50, "5wi"}, {51, ""}, {static_cast<unsigned>(-1), ""}};
    for (const Case& c : cases) EXPECT_STREQ(QRMLogModuleName(c.id), c.name) << c.id;
}

TEST_F(QRMLogModuleTest, LoggersOfAllOverloadsShareTheOneLogServer) {
    fku::StaticLogger byId = makeStaticLogger(kQRMLogModuleTrc);
    fku::StaticLogger byCString = makeStaticLogger("trc");
    fku::StaticLogger byString = makeStaticLogger(std::string("other"));
    EXPECT_EQ(byId.getDomain(), "trc");
    EXPECT_EQ(byId.getServer(), FNKLogServer::instance());
    EXPECT_EQ(byCString.getServer(), byId.getServer());
    EXPECT_EQ(byString.getServer(), byId.getServer());
    EXPECT_EQ(byString.getName(), "other");
}

TEST_F(QRMLogModuleTest, FormatsStringLists) {
    EXPECT_EQ(formatStringList({}), "{}");
    EXPECT_EQ(formatStringList({"a", "b"}), "{a, b}");
    EXPECT_EQ(formatOptionalStringList(std::vector<std::string>{}), "{}");
    EXPECT_EQ(formatOptionalStringList(std::nullopt), "< Not Present >");
    EXPECT_EQ(formatPlatformStringList({kestros::plist::Value("a"), kestros::plist::Value("b")}), "{a, b, }");
}

TEST_F(QRMLogModuleTest, MakePrintableReplacesBytesOutsideVisibleAscii) {
    std::string text = "a\t \x80~!";
    makePrintable(text);
    EXPECT_EQ(text, "a...~!");
}

}  // namespace

// Keeping the command objects the server sent, for debugging: off unless switched on, and the
// file names that come from the server's identifiers stay inside their folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "kestros/af/AFLog.h"
#include "kestros/af/AFPreferences.h"
#include "kestros/plist/Serialization.h"
#include "kestros/testing/DeviceTest.h"

namespace {

using namespace kestros;
using namespace kestros::af;

class AFLogTest : public kestros::testing::DeviceTest {};

TEST_F(AFLogTest, ParsedCommandObjectsAreKeptOnlyWhenTheInternalSwitchIsOn) {
    EXPECT_FALSE(AFLogWantsToLogParsedCommandObjects());
    _RIVevodazuvudSetValueForKey(kAFLogParsedCommandObjectsKey, plist::Value(int64_t(1)));  // not a boolean
    EXPECT_FALSE(AFLogWantsToLogParsedCommandObjects());
    _RIVevodazuvudSetValueForKey(kAFLogParsedCommandObjectsKey, plist::Value(true));
    EXPECT_TRUE(AFLogWantsToLogParsedCommandObjects());
}

TEST_F(AFLogTest, ParsedCommandObjectIsWrittenUnderItsNameInsideTheDeviceRoot) {
    const plist::Value object =
        plist::Dictionary().set("aceId", plist::Value("A-1")).set("class", plist::Value("RequestCompleted")).freeze();
    AFLogParsedCommandObject(object, "AceObject-A-1");
    const auto path = AFParsedCommandObjectsDirectory() / "AceObject-A-1.plist";
    EXPECT_EQ(path.string().rfind(root().string(), 0), 0u) << path;
    auto back = plist::readFile(path);
    ASSERT_TRUE(back) << back.error().description();
    EXPECT_EQ(back->getString("aceId"), "A-1");
}

// The log file is process-wide; a test's reset lets the next test's log go under its own root.
TEST_F(AFLogTest, TheAssistantLogFollowsTheDeviceRootAcrossTests) {
    const std::filesystem::path first = root();
    AFLogInitIfNeeded();
    AFLogWrite(3, AFLogContext::Daemon, "in the first root");
    ASSERT_TRUE(std::filesystem::exists(AFLogFilePath()));
    TearDown();
    SetUp();
    AFLogInitIfNeeded();
    AFLogWrite(3, AFLogContext::Daemon, "in the second root");
    EXPECT_FALSE(std::filesystem::exists(first)) << "the earlier test's root was written again";
    std::ifstream in(AFLogFilePath());
    std::string file((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(file.find("in the second root"), std::string::npos) << AFLogFilePath();
    EXPECT_EQ(AFLogFilePath().string().rfind(root().string(), 0), 0u);
}

TEST_F(AFLogTest, FileNamesFromTheServerCannotLeaveTheFolder) {
    const struct {
        const char* name;
        const char* file;
    } cases[] = {
        {"AceObject-5F3A-22", "AceObject-5F3A-22.plist"},
        {"AceObject-../../etc/passwd", "AceObject-.._.._etc_passwd.plist"},
        {"..", "_...plist"},
        {"", "_.plist"},
        {"a b\n/c", "a_b__c.plist"},
    };
    for (const auto& c : cases) EXPECT_EQ(AFParsedCommandObjectFileName(c.name), c.file) << c.name;
    EXPECT_EQ(AFParsedCommandObjectFileName(std::string(500, 'x')).size(), 200u + 6u);
}

}  // namespace

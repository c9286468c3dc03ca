// The running shell under the launcher serves its view tree as accessibility elements: kestrosctl,
// as the mobile user and entitled as a screen reader is, finds the shell among the applications
// (the system application, listed last) and reads the elements on its screen.
#include <sys/types.h>
#include <unistd.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "Whirlex/Launch/tests/ShellProcessTest.h"
#include "kestros/accessibility/AXConstants.h"
#include "kestros/accessibility/AXSystemServer.h"

namespace {

using namespace kestros;

class AccessibilityExportProcessTest : public whirlextest::ShellProcessTest {
protected:
    void SetUp() override {
        ShellProcessTest::SetUp();
        server_ = std::make_unique<accessibility::AXSystemServer>();
        ASSERT_TRUE(server_->start(accessibility::kAXSystemServerService).ok());
    }
    void TearDown() override {
        if (harness_) (void)harness_->stop(kLabel);
        server_.reset();
        ShellProcessTest::TearDown();
    }
    std::unique_ptr<accessibility::AXSystemServer> server_;
};

TEST_F(AccessibilityExportProcessTest, KestrosctlReadsTheShellsOnScreenElements) {
    auto entitled = kestros::testing::entitle(KESTROSCTL_BINARY,
                                     plist::Value::dictionary({{accessibility::kAXAPIEntitlement, plist::Value(true)}}));
    ASSERT_TRUE(entitled.ok()) << entitled.error().localizedDescription();
    startShell();
    const int pid = shellPid();
    ASSERT_GT(pid, 0);
    // The registration goes out off the shell's main thread: wait until the server lists it.
    std::pair<int, std::string> apps;
    ASSERT_TRUE(waitFor([&] {
        apps = kestrosctl("ax apps", true);
        return apps.first == 0 && apps.second.find("\"com.quillon.Whirlex\"") != std::string::npos;
    })) << apps.second << output();
    EXPECT_NE(apps.second.find(std::to_string(pid)), std::string::npos) << apps.second;
    std::pair<int, std::string> elements;
    // The shell's screen is up once launched; its labels are elements with their texts.
    ASSERT_TRUE(waitFor([&] {
        elements = kestrosctl("ax elements com.quillon.Whirlex 50", true);
        return elements.first == 0 && elements.second.find("\"label\"") != std::string::npos;
    })) << elements.first << " " << elements.second << output();
    EXPECT_NE(elements.second.find("\"pid\": " + std::to_string(pid)), std::string::npos) << elements.second;
    // The clock's label, in screen coordinates, is what a finger at the screen's middle finds.
    EXPECT_NE(elements.second.find("\"frame\": [\n      0.0,\n      67.5,\n      156.0,\n      60.0\n"), std::string::npos)
        << elements.second;
    auto hit = kestrosctl("ax hit 78 97", true);
    EXPECT_EQ(hit.first, 0) << hit.second;
    EXPECT_NE(hit.second.find("\"pid\": " + std::to_string(pid)), std::string::npos) << hit.second;
    // Without the entitlement the reader is refused: the shell's elements stay in the shell.
    ASSERT_TRUE(kestros::testing::entitle(KESTROSCTL_BINARY, plist::Value::dictionary({})).ok());
    auto refused = kestrosctl("ax elements com.quillon.Whirlex 50", true);
    EXPECT_EQ(refused.second.find("\"label\""), std::string::npos) << refused.second;
}

}  // namespace

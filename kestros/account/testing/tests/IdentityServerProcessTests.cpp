// The server as a process of its own, as the device simulator and launcher-level tests run it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <fstream>
#include <memory>
#include <sstream>

#include "kestros/account/AuthSupport.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"
#include "kestros/testing/ChildProcess.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::account {
namespace {

class IdentityServerProcessTest : public kestros::testing::DeviceTest {
protected:
    void TearDown() override {
        server_.reset();  // stopped with SIGTERM
        DeviceTest::TearDown();
    }

    // Starts the tool on this test's root; answers its base URL.
    std::string start(const std::vector<std::string>& args) {
        std::vector<std::string> all = {"--root", root().string()};
        all.insert(all.end(), args.begin(), args.end());
        server_ = testing::ChildProcess::spawn(KESTROS_IDENTITY_SERVER_TOOL, all, {.stopSignal = SIGTERM});
        if (!server_) return {};
        std::string url = server_->nextLine().value_or(std::string());
        while (!url.empty() && url.back() == '\r') url.pop_back();
        return url;
    }

    // The status waitpid gives for the server stopped with SIGTERM.
    int stop() {
        server_->terminate();
        return server_->waitStatus();
    }

    std::unique_ptr<testing::ChildProcess> server_;
};

TEST_F(IdentityServerProcessTest, SignsInAnAccountGivenOnTheCommandLineAndLogsTheRequests) {
    const std::string url = start({"--account", "ottoline@wrenfield.example:hazel-7-lantern:001822-wren:81000417",
                                   "--bag", "/var/mobile/Library/Verilo/URLBag.plist"});
    ASSERT_EQ(url.rfind("https://localhost:", 0), 0u) << url;
    auto bag = plist::readFile(root::path("/var/mobile/Library/Verilo/URLBag.plist"));
    ASSERT_TRUE(bag.ok());
    EXPECT_EQ(bag->getString("basicAuthURL"), url + "/basicAuthURL");

    auto session = AuthSession::create(plist::Value::dictionary(
        {{kAuthParameterUsername, "ottoline@wrenfield.example"}, {kAuthParameterPassword, "hazel-7-lantern"}}));
    ASSERT_TRUE(session.ok());
    auto st = (*session)->authenticate(url + "/basicAuthURL");
    ASSERT_TRUE(st.ok()) << st.error().description();
    EXPECT_EQ((*session)->serverProvidedData().getString("adsid"), "001822-wren");
    EXPECT_EQ((*session)->serverProvidedData().getInt("DsPrsId"), 81000417);

    auto wrong = AuthSession::create(plist::Value::dictionary(
        {{kAuthParameterUsername, "ottoline@wrenfield.example"}, {kAuthParameterPassword, "hazel-8-lantern"}}));
    EXPECT_EQ((*wrong)->authenticate(url + "/basicAuthURL").error().integerInfo("ServerErrorCode"), kAuthServerWrongPassword);

    const int status = stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    auto log = root::readFile(root::path("/var/log/identity-server-requests.jsonl"));
    ASSERT_TRUE(log.ok());
    std::istringstream lines(*log);
    std::string line;
    int n = 0;
    while (std::getline(lines, line)) {
        ++n;
        EXPECT_NE(line.find("\"route\":\"basicAuthURL\""), std::string::npos) << line;
        EXPECT_EQ(line.find("hazel-7-lantern"), std::string::npos) << line;
    }
    EXPECT_EQ(n, 4);
}

}  // namespace
}  // namespace kestros::account

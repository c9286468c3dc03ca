// kestrosctl bulletin against a board served in this process: what reaches the board, what the
// list prints, and how a wrong bulletin or a missing board is named.
#include <gtest/gtest.h>

#include "Commands.h"
#include "kestros/postrel/BoardService.h"
#include "kestros/postrel/SectionIdentifierMapper.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/testing/ProcessHarness.h"

namespace {

using kestros::plist::Value;

class BulletinCommandTest : public kestros::testing::ThreadedDeviceTest {
protected:
    void SetUp() override {
        ThreadedDeviceTest::SetUp();
        kestros::postrel::TidrelSectionIdentifierMapper::shared().removeAllMappings();
        ASSERT_TRUE(kestros::testing::entitleSelf(Value::dictionary({{kestros::postrel::kPSTBoardServiceName, Value(true)}})));
    }
    void TearDown() override {
        server_.reset();
        kestros::postrel::TidrelSectionIdentifierMapper::shared().removeAllMappings();
        ThreadedDeviceTest::TearDown();
    }
    void serve() {
        server_ = kestros::postrel::PSTBoardServer::start(observer_);
        ASSERT_TRUE(server_);
    }
    struct Run {
        int status;
        std::string out, err;
    };
    Run run(kestrosctl::Args args) {
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        int status = kestrosctl::runBulletin(args);
        std::string out = ::testing::internal::GetCapturedStdout();
        return {status, out, ::testing::internal::GetCapturedStderr()};
    }
    std::shared_ptr<kestros::postrel::PSTObserver> observer_ = std::make_shared<kestros::postrel::PSTObserver>();
    std::shared_ptr<kestros::postrel::PSTBoardServer> server_;
};

TEST_F(BulletinCommandTest, PostsMapsListsAndWithdraws) {
    serve();
    const std::string chat = R"({"bulletinID":"b-555","sectionID":"com.example.chat","publisherMatchID":"m-1","title":"Juno"})";
    EXPECT_EQ(run({"post", chat}).status, 0);
    EXPECT_EQ(run({"post", R"({"bulletinID":"a-555","sectionID":"com.example.chat"})", "--feed", "1"}).status, 0);
    auto listed = run({"list"});
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.out, "a-555\nb-555\n");
    EXPECT_EQ(run({"map", "com.example.chat", "com.example.mirror.chat", "chat"}).status, 0);
    auto m = kestros::postrel::TidrelSectionIdentifierMapper::shared().mappingWithMirroredSectionID("com.example.mirror.chat");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->localSectionID, "com.example.chat");
    EXPECT_EQ(run({"withdraw", chat}).status, 0);
    EXPECT_EQ(run({"list"}).out, "a-555\n");
}

TEST_F(BulletinCommandTest, NamesWhatIsWrongAndSendsNothing) {
    serve();
    struct Case {
        kestrosctl::Args args;
        const char* err;
    } cases[] = {
        {{}, "usage: kestrosctl bulletin"},
        {{"shout"}, "usage: kestrosctl bulletin"},
        {{"post"}, "usage: kestrosctl bulletin"},
        {{"post", "{}", "--feed", "many"}, "usage: kestrosctl bulletin"},
        {{"map", "", "com.example.mirror.chat", "chat"}, "usage: kestrosctl bulletin"},
        {{"post", "not json"}, "kestrosctl: bulletin: the bulletin is no JSON"},
        {{"post", R"({"sectionID":"com.example.chat"})"}, "kestrosctl: bulletin: no bulletinID"},
        {{"post", R"({"bulletinID":"c-1","sectionID":"com.example.chat","clearable":"yes"})"},
         "kestrosctl: bulletin: \"clearable\" is no boolean"},
    };
    for (const auto& c : cases) {
        auto r = run(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
    EXPECT_EQ(run({"list"}).out, "");
}

TEST_F(BulletinCommandTest, WithoutTheBoardOrItsEntitlementItSaysSo) {
    auto r = run({"list"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("the board did not answer"), std::string::npos) << r.err;
    serve();
    ASSERT_TRUE(kestros::testing::entitleSelf(Value::dictionary({})));
    r = run({"post", R"({"bulletinID":"b-1","sectionID":"com.example.chat"})"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("com.quillon.postrel.board entitlement"), std::string::npos) << r.err;
}

}  // namespace

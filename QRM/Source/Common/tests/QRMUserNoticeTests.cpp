#include <memory>
#include <string>

#include "QRM/Source/Common/QRMNotices.h"
#include "QRM/TraceModuleExtreme/TraceFileUtilities.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/qpc/Testing.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/usernotif/Testing.h"

namespace call_model_handlers {
void showCallDisallowedNotice();
}

namespace {

namespace un = kestros::usernotif;
using kestros::plist::Value;

class UserNoticeTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        kestros::qpc::testing::useInProcessTransport(true);
    }
    void TearDown() override {
        service_.reset();
        kestros::device::clearAnswersForTests();
        kestros::qpc::testing::useInProcessTransport(false);
        DeviceTest::TearDown();
    }
    un::testing::TestService& serve() {
        service_ = un::testing::TestService::start();
        EXPECT_TRUE(service_);
        return *service_;
    }
    // The one display request the shell received.
    Value onlyRequest() {
        auto requests = service_->requests();
        EXPECT_EQ(requests.size(), 1u);
        return requests.empty() ? Value() : requests[0];
    }
    static std::vector<std::string> keysOf(const Value& request) {
        std::vector<std::string> keys;
        if (const Value* contents = request.get("kContents"))
            for (const auto& entry : contents->entries()) keys.push_back(entry.first);
        return keys;
    }

    std::shared_ptr<un::testing::TestService> service_;
};

TEST_F(UserNoticeTest, CreateKeepsOnlyThePresentTextsInOrder) {
    serve();
    auto notice = createUserNotification(30.0, nullptr, "just this", nullptr);
    ASSERT_TRUE(notice);
    Value request = onlyRequest();
    EXPECT_EQ(keysOf(request), std::vector<std::string>{un::kAlertMessageKey});
    EXPECT_EQ(request.getInt("kAlertLevel"), int64_t(un::kPlainAlertLevel));
    EXPECT_EQ(request.getDouble("kTimeout"), 30.0);
    EXPECT_EQ(notice->contents().getString(un::kAlertMessageKey), "just this");
}

TEST_F(UserNoticeTest, CreateWithAllTextsAlwaysFillsAllThreeKeys) {
    serve();
    ASSERT_TRUE(createUserNotification(5.0, std::string("H"), std::string(), std::string("Go")));
    Value request = onlyRequest();
    EXPECT_EQ(keysOf(request), (std::vector<std::string>{un::kAlertHeaderKey, un::kAlertMessageKey,
                                                         un::kDefaultButtonTitleKey}));
    EXPECT_EQ(request["kContents"].getString(un::kAlertMessageKey), "");
}

TEST_F(UserNoticeTest, DisplayNoticeFormsUseTheirLevelTimeOutAndButton) {
    serve();
    EXPECT_EQ(displayNotice(std::string("Header"), std::string("Message")), un::kResultSuccess);
    EXPECT_EQ(displayNotice("Header", "Message", "Dismiss"), un::kResultSuccess);
    auto requests = service_->requests();
    ASSERT_EQ(requests.size(), 2u);

    EXPECT_EQ(requests[0].getInt("kAlertLevel"), int64_t(un::kStopAlertLevel));
    EXPECT_EQ(requests[0].getDouble("kTimeout"), 15.0);
    EXPECT_EQ(requests[0].getUInt("kFlags"),
              uint64_t(un::kNoDefaultIconFlag | un::kNoSoundFlag | un::kNoTranslationFlag));
    EXPECT_EQ(requests[0]["kContents"].getString(un::kDefaultButtonTitleKey), "OK");

    EXPECT_EQ(requests[1].getInt("kAlertLevel"), int64_t(un::kNoteAlertLevel));
    EXPECT_EQ(requests[1].getDouble("kTimeout"), 0.0);
    EXPECT_EQ(requests[1].getUInt("kFlags"), 0u);
    EXPECT_EQ(requests[1]["kContents"].getString(un::kDefaultButtonTitleKey), "Dismiss");
}

TEST_F(UserNoticeTest, WithoutTheShellNoticesFailAndGoToTheSystemLog) {
    EXPECT_EQ(displayNotice(std::string("Header"), std::string("Unseen")), un::kResultNoService);
    EXPECT_FALSE(createUserNotification(1.0, "Header", "Unseen too", nullptr));
    EXPECT_TRUE(logs().contains("'Header' 'Unseen'"));
    EXPECT_TRUE(logs().contains("'Header' 'Unseen too'"));
}

TEST_F(UserNoticeTest, TraceFileErrorIsShownOnceOnInternalBuilds) {
    kestros::device::setAnswerForTests("InternalBuild", Value(true));
    serve();
    reportTraceFileError("disk full %d", 1);
    reportTraceFileError("disk full %d", 2);
    drain();
    Value request = onlyRequest();
    EXPECT_EQ(request.getInt("kAlertLevel"), int64_t(un::kPlainAlertLevel));
    EXPECT_EQ(request.getDouble("kTimeout"), 20.0);
    EXPECT_EQ(keysOf(request), (std::vector<std::string>{un::kAlertHeaderKey, un::kAlertMessageKey}));
    EXPECT_EQ(request["kContents"].getString(un::kAlertHeaderKey), "Fonika Trace File Error");
    EXPECT_EQ(request["kContents"].getString(un::kAlertMessageKey),
              "A file operation for Fonika tracing has failed, you may be out of disk space. Details 'disk full 1'");
}

TEST_F(UserNoticeTest, TraceFileErrorStaysInTheLogOnCustomerBuilds) {
    kestros::device::setAnswerForTests("InternalBuild", Value(false));
    serve();
    reportTraceFileError("disk full");
    drain();
    EXPECT_TRUE(service_->requests().empty());
    EXPECT_TRUE(logs().contains("TraceHandleFileError: Failed to create user notification"));
}

TEST_F(UserNoticeTest, CallDisallowedNoticeHasHeaderAndButtonAndEmptyMessage) {
    serve();
    call_model_handlers::showCallDisallowedNotice();
    drain();
    Value request = onlyRequest();
    EXPECT_EQ(request.getDouble("kTimeout"), 20.0);
    EXPECT_EQ(request["kContents"].getString(un::kAlertHeaderKey), "Call disallowed");
    EXPECT_EQ(request["kContents"].getString(un::kAlertMessageKey), "");
    EXPECT_EQ(request["kContents"].getString(un::kDefaultButtonTitleKey), "OK");
}

}  // namespace

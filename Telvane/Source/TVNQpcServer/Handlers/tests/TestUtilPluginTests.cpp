#include "Telvane/Source/TVNQpcServer/Handlers/TestUtilPlugin.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "QRM/Modules/SMS/SMSModel.h"
#include "Telvane/Helper/Shared/Client/TVNHelperRpc.h"
#include "Telvane/Helper/Shared/Client/tests/FakeHelper.h"
#include "Telvane/Source/TVNQpcServer/Handlers/tests/CallsTestSupport.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/mach/Port.h"
#include "kestros/root/Root.h"
#include "kestros/time/Clock.h"

namespace {

using namespace calls_testing;
namespace fs = std::filesystem;

class RecordingSmsModel : public sms::Model {
public:
    std::vector<std::string> simulated;
    void setCellBroadcastEnabled(bool) override {}
    bool isCellBroadcastEnabled() override { return false; }
    kestros::qpc::qpc_object_t copyCellBroadcastAlertTypes() override { return nullptr; }
    bool getCellBroadcastSetting(const std::optional<std::string>&, bool&) override { return false; }
    bool setCellBroadcastSetting(const std::optional<std::string>&, bool) override { return false; }
    void setSmsTestingMode(bool) override {}
    void injectCellBroadcast(const std::string&) override {}
    void simulateSmsReceived(const std::string& pdu) override { simulated.push_back(pdu); }
    bool getAgentStatusFlag() override { return false; }
};

class TestUtilTest : public HandlerTest {
protected:
    // The files the test makes belong to whoever runs it; the check still compares owners.
    void SetUp() override {
        HandlerTest::SetUp();
        setTrustedCodeOwnerForTests(::geteuid());
    }
    void TearDown() override {
        sms::Model::setInstance(nullptr);
        HandlerTest::TearDown();
    }
    // Installs the fake library at the daemon's path inside the device root.
    fs::path installLibrary() {
        fs::path target = kestros::root::path(kFNKTestUtilLibraryPath);
        fs::create_directories(target.parent_path());
        fs::copy_file(CALLS_FAKE_TEST_UTIL_LIBRARY, target, fs::copy_options::overwrite_existing);
        ::chmod(target.c_str(), 0755);
        for (fs::path dir = target.parent_path(); dir != root().parent_path(); dir = dir.parent_path())
            ::chmod(dir.c_str(), 0755);
        return target;
    }
};

TEST_F(TestUtilTest, WithoutLibrarySimulationsFailAndTheLibraryIsLookedForOnce) {
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(simulateSmsReceivedWithTestUtil("0791"));
        EXPECT_FALSE(simulateDeferredMessageWithTestUtil());
    }
    EXPECT_EQ(testUtilLibraryLookups(), 1);
}

TEST_F(TestUtilTest, LibraryWithOnlyTheSmsEntryPointInjectsSmsOnly) {
    installLibrary();
    auto model = std::make_shared<RecordingSmsModel>();
    sms::Model::setInstance(model);
    auto impl = createTestUtilImpl(kFNKTestUtilLibraryPath, true);
    ASSERT_NE(impl->getSimulateSmsReceived(), nullptr);
    EXPECT_EQ(impl->getSimulateDeferredMessage(), nullptr);
    impl->getSimulateSmsReceived()(createTestUtilPlugin(), "0791");
    EXPECT_EQ(model->simulated, std::vector<std::string>{"injected:0791"});
}

TEST_F(TestUtilTest, LibraryIsNotLoadedOnCustomerBuilds) {
    installLibrary();
    auto impl = createTestUtilImpl(kFNKTestUtilLibraryPath, false);
    EXPECT_EQ(impl->library, nullptr);
    EXPECT_EQ(impl->getSimulateSmsReceived(), nullptr);
}

TEST_F(TestUtilTest, LibraryThatOthersCouldHaveWrittenIsNotLoaded) {
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> spoil;
    };
    const Case cases[] = {
        {"world-writable file", [](const fs::path& p) { ::chmod(p.c_str(), 0777); }},
        {"group-writable folder", [](const fs::path& p) { ::chmod(p.parent_path().c_str(), 0775); }},
        {"symbolic link",
         [](const fs::path& p) {
             fs::path real = p.string() + ".real";
             fs::rename(p, real);
             fs::create_symlink(real, p);
         }},
        {"file of another owner", [](const fs::path&) { setTrustedCodeOwnerForTests(::geteuid() + 1); }},
    };
    for (const auto& c : cases) {
        fs::path target = installLibrary();
        fs::remove(target.string() + ".real");
        setTrustedCodeOwnerForTests(::geteuid());
        ASSERT_NE(createTestUtilImpl(kFNKTestUtilLibraryPath, true)->library, nullptr) << "intact, before: " << c.what;
        c.spoil(target);
        auto impl = createTestUtilImpl(kFNKTestUtilLibraryPath, true);
        EXPECT_EQ(impl->library, nullptr) << c.what;
        fs::remove(target);
    }
}

// The heart beat: a fake mobile helper and the manual clock.
class HeartBeatTest : public HandlerTest {
protected:
    void SetUp() override {
        HandlerTest::SetUp();
        helperFake = std::make_unique<tvnhelper::testing::FakeHelper>(kTVNMobileHelperService);
        ASSERT_TRUE(helperFake->registered());
        helper = getMobileHelper();
    }
    void TearDown() override {
        helper.reset();
        helperFake.reset();
        kestros::mach::resetForTests();
        HandlerTest::TearDown();
    }
    // The enable flags the helper was sent, in order.
    std::vector<bool> heartBeats() const {
        std::vector<bool> out;
        for (const auto& r : helperFake->requests())
            if (r.id == tvnhelper::kSetHeartbeat) out.push_back(!r.bytes.empty() && r.bytes.back() != 0);
        return out;
    }
    int64_t now() const { return kestros::time::monotonicNanoseconds(); }

    std::unique_ptr<tvnhelper::testing::FakeHelper> helperFake;
    TVNHelperRef helper;
};

TEST_F(HeartBeatTest, ExpiresAfterItsSecondsAndStopsTheHelper) {
    auto result = startHeartBeatTimer(helper, true, 240);
    EXPECT_EQ(result, (TVNHelperResult{2, 0}));
    drain();
    EXPECT_EQ(radio->fastDormancy, std::vector<bool>{false});
    advance(std::chrono::seconds(239));
    EXPECT_FALSE(logged("Heartbeat inactivity timer kicked in, shutting down heartbeat"));
    advance(std::chrono::seconds(1));
    drain();
    EXPECT_TRUE(logged("Heartbeat inactivity timer kicked in, shutting down heartbeat"));
    EXPECT_EQ(heartBeatTimerDeadline(), INT64_MAX);
    EXPECT_EQ(radio->fastDormancy, (std::vector<bool>{false, true}));
    ASSERT_TRUE(helperFake->waitForRequests(2));
    EXPECT_EQ(heartBeats().size(), 2u);
}

TEST_F(HeartBeatTest, ZeroSecondsStartsWithoutExpiry) {
    startHeartBeatTimer(helper, true, 0);
    drain();
    EXPECT_EQ(heartBeatTimerDeadline(), INT64_MAX);
    EXPECT_EQ(radio->fastDormancy, std::vector<bool>{false});
    EXPECT_TRUE(logged("Stopping heart beat inactivity timer"));
}

TEST_F(HeartBeatTest, ASecondStartMovesTheExpiry) {
    startHeartBeatTimer(helper, true, 240);
    advance(std::chrono::seconds(100));
    startHeartBeatTimer(helper, true, 240);
    EXPECT_EQ(heartBeatTimerDeadline(), now() + int64_t(240) * 1'000'000'000);
    advance(std::chrono::seconds(200));
    EXPECT_FALSE(logged("Heartbeat inactivity timer kicked in"));
    advance(std::chrono::seconds(40));
    EXPECT_TRUE(logged("Heartbeat inactivity timer kicked in"));
}

TEST_F(HeartBeatTest, NothingHappensBeforeTheModelMaskIsKnown) {
    clearRadioModelMask();
    EXPECT_EQ(startHeartBeatTimer(helper, true, 240), (TVNHelperResult{2, 0}));
    drain();
    EXPECT_EQ(heartBeatTimerDeadline(), INT64_MAX);
    EXPECT_TRUE(radio->fastDormancy.empty());
}

}  // namespace

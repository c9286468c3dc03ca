// The debug event commands (internal builds only) and the radio-mode assertions: oldest live
// handle wins, the current value stays while any handle backs it, the default after the last.
#include <gtest/gtest.h>

#include "QRM/Modules/Data/DataEvents.h"
#include "QRM/Modules/CallModule/CallModuleEvents.h"
#include "QRM/Modules/SMS/DebugCommands.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleEvents.h"
#include "QRM/Modules/SMS/RestAssertionManager.h"
#include "QRM/Source/Common/QRMGlobalEvents.h"
#include "Telvane/Source/Logging/FNKLogServer.h"
#include "kestros/fku/LogWriter.h"
#include "kestros/testing/DeviceTest.h"

namespace {

namespace qpc = kestros::qpc;

class Lines : public fku::LogWriter {
public:
    size_t count(std::string_view text) const {
        std::lock_guard lock(mutex_);
        size_t n = 0;
        for (const auto& l : lines_) n += l.find(text) != std::string::npos;
        return n;
    }
    size_t size() const {
        std::lock_guard lock(mutex_);
        return lines_.size();
    }

protected:
    void writeMessage(const fku::LogMessage& m) override {
        std::lock_guard lock(mutex_);
        lines_.push_back(m.text);
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

class MessagingDebugTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        lines_ = std::make_shared<Lines>();
        for (const char* d : {"debug", "module.assert"}) FNKLogServer::instance()->setDomainLevel(d, fku::level::kTrace);
        FNKLogServer::instance()->addWriter(lines_);
    }
    void TearDown() override {
        debugcmd::setInternalBuildForTests(std::nullopt);
        DeviceTest::TearDown();
    }
    void execute(const char* name, qpc::qpc_object_t args = nullptr) {
        qpc::qpc_object_t request = qpc::qpc_dictionary_create();
        if (name) qpc::qpc_dictionary_set_string(request, "kName", name);
        if (args) qpc::qpc_dictionary_set_value(request, "kArgs", args);
        qpc::qpc_object_t reply = qpc::qpc_dictionary_create();
        debugcmd::executeCmd(request, reply);
        drain();
        EXPECT_EQ(qpc::qpc_dictionary_get_count(reply), 0u);
    }
    std::shared_ptr<Lines> lines_;
};

TEST_F(MessagingDebugTest, CommandsFireTheirCannedEvents) {
    debugcmd::setInternalBuildForTests(true);
    std::vector<std::string> fired;
    // The components' own events, so that their subscribers react.
    boost::signals2::scoped_connection c1 = event::call::start.connect([&](callList::SignalingMode a, int32_t b) {
        fired.push_back(fmt::format("start {} {}", static_cast<int>(a), b));
    });
    boost::signals2::scoped_connection c2 = event::call::end.connect([&](callList::SignalingMode a, int32_t b) {
        fired.push_back(fmt::format("end {} {}", static_cast<int>(a), b));
    });
    boost::signals2::scoped_connection c3 = event::data::iRatChange.connect(
        [&](int32_t a, int32_t b, int32_t c) { fired.push_back(fmt::format("iRat {} {} {}", a, b, c)); });
    boost::signals2::scoped_connection c4 = event::carrier::carrier_bundle_setup.connect(
        [&](BundleChangeType a, WirelessTechnologyList b, BundleTechnologyType c) {
            fired.push_back(fmt::format("bundle {} {} {}", static_cast<int>(a), b.mask, static_cast<int>(c)));
        });
    boost::signals2::scoped_connection c5 = event::global::agentPrefUpdate.connect([&](std::vector<DataMode> modes, uint64_t mask, int32_t last) {
        std::string s = "ims";
        for (DataMode m : modes) s += " " + std::to_string(static_cast<int>(m));
        fired.push_back(s + " mask " + std::to_string(mask) + " " + std::to_string(last));
    });
    const struct {
        const char* name;
        qpc::qpc_object_t args;
        const char* expect;
    } cases[] = {
        {"callStart", nullptr, "start 1 1"},
        {"callEnd", nullptr, "end 1 1"},
        {"iRAT::pref::unknown", nullptr, "iRat 1 2 0"},
        {"iRAT::pref::bb", nullptr, "iRat 1 0 1"},
        {"iRAT::pref::wifi", nullptr, "iRat 1 1 2"},
        {"CarrierBundle::update", nullptr, "bundle 1 32 1"},
        {"Reg::imsprefs", nullptr, "ims 1 13 14 16 mask 3 0"},
        {"Reg::imsprefs", qpc::qpc_string_create("x"), "ims 1 13 14 16 mask 3 0"},
        {"Reg::imsprefs", [] {
             auto d = qpc::qpc_dictionary_create();
             qpc::qpc_dictionary_set_string(d, "imsServiceMask", "7");
             return d;
         }(), "ims 1 13 14 16 mask 3 0"},
        {"Reg::imsprefs", [] {
             auto d = qpc::qpc_dictionary_create();
             qpc::qpc_dictionary_set_int64(d, "imsServiceMask", 5);
             return d;
         }(), "ims 1 13 14 16 mask 5 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fired.clear();
        execute(c.name, c.args);
        ASSERT_EQ(fired.size(), 1u);
        EXPECT_EQ(fired[0], c.expect);
    }
    fired.clear();
    const size_t before = lines_->size();
    execute("iRAT::start");
    execute("iRAT::stop");
    EXPECT_TRUE(fired.empty());
    EXPECT_EQ(lines_->size(), before);
    execute("bogus");
    execute(nullptr);
    EXPECT_EQ(lines_->count("executeCmd: bogus <-- handler not found"), 1u);
    EXPECT_EQ(lines_->count("executeCmd:  <-- handler not found"), 1u);
    EXPECT_TRUE(fired.empty());
}

TEST_F(MessagingDebugTest, CommandsDoNothingOnAUserBuild) {
    debugcmd::setInternalBuildForTests(false);
    int fired = 0;
    boost::signals2::scoped_connection c = event::call::start.connect([&](callList::SignalingMode, int32_t) { ++fired; });
    execute("callStart");
    EXPECT_EQ(fired, 0);
    EXPECT_EQ(lines_->count("not an internal build"), 1u);
}

class RadioModeAssertionTest : public MessagingDebugTest {
protected:
    void SetUp() override {
        MessagingDebugTest::SetUp();
        manager_ = RestAssertionManager<radio_mode_toggle>::create([this](int64_t v) { published_.push_back(v); });
        drain();
    }
    void TearDown() override {
        manager_.reset();
        drain();
        MessagingDebugTest::TearDown();
    }
    std::shared_ptr<RestAssertionManager<radio_mode_toggle>> manager_;
    std::vector<int64_t> published_;
};

TEST_F(RadioModeAssertionTest, TheOldestLiveHandleWinsAndTheDefaultFollowsTheLast) {
    EXPECT_EQ(published_, std::vector<int64_t>{0});  // bound: the initial kUnknown
    manager_->setDefaultValue(RadioSimMode::kUnknown);
    auto a = manager_->createAssertion(RadioSimMode::kModeOne, "mms::Controller");
    auto b = manager_->createAssertion(RadioSimMode::kModeTwo, "CallController");
    drain();
    EXPECT_EQ(manager_->currentValue(), RadioSimMode::kModeOne);
    EXPECT_EQ(lines_->count(": Moving from value: kUnknown to kModeOne, reason: Client request (mms::Controller)"), 1u);
    EXPECT_EQ(lines_->count("Staying in kModeOne, since there are active handles"), 1u);  // b registered
    EXPECT_EQ(manager_->describe(),
              "RestAssertionManager (/tvn/props/rs_mode_toggle): [mms::Controller: kModeOne, CallController: kModeTwo]");
    a.reset();
    drain();
    EXPECT_EQ(manager_->currentValue(), RadioSimMode::kModeTwo);
    b.reset();
    drain();
    EXPECT_EQ(manager_->currentValue(), RadioSimMode::kUnknown);
    EXPECT_EQ(lines_->count("to kUnknown, reason: No more clients"), 1u);
    EXPECT_EQ(published_, (std::vector<int64_t>{0, 1, 2, 0}));
}

TEST_F(RadioModeAssertionTest, ASecondHandleForTheSameValueKeepsItAndNothingIsPublished) {
    auto a = manager_->createAssertion(RadioSimMode::kModeOne, "A");
    auto b = manager_->createAssertion(RadioSimMode::kModeOne, "B");
    drain();
    a.reset();
    drain();
    EXPECT_EQ(lines_->count("Staying in kModeOne, since there are active handles"), 2u);
    EXPECT_EQ(published_, (std::vector<int64_t>{0, 1}));
    b.reset();  // no default: the value stays
    drain();
    EXPECT_EQ(manager_->currentValue(), RadioSimMode::kModeOne);
    EXPECT_EQ(published_, (std::vector<int64_t>{0, 1}));
}

TEST_F(RadioModeAssertionTest, AReleasedHandleShowsExpiredUntilTheEraseRuns) {
    auto a = manager_->createAssertion(RadioSimMode::kModeOne, "A");
    auto b = manager_->createAssertion(RadioSimMode::kModeTwo, "B");
    drain();
    std::string before;
    manager_->queue()->sync([&] {
        a.reset();  // the erase is posted behind this block
        before = manager_->describe_sync();
    });
    EXPECT_EQ(before, manager_->name() + ": [<expired>, B: kModeTwo]");
    drain();
    EXPECT_EQ(manager_->describe(), manager_->name() + ": [B: kModeTwo]");
    EXPECT_EQ(lines_->count("Erasing expired handles"), 1u);
    EXPECT_STREQ(radioSimModeName(static_cast<RadioSimMode>(7)), "?");
}

TEST_F(RadioModeAssertionTest, AHandleOutlivingItsManagerIsOnlyFreed) {
    auto a = manager_->createAssertion(RadioSimMode::kModeTwo, "late");
    drain();
    manager_.reset();
    drain();
    a.reset();  // must not touch the gone manager
    drain();
    SUCCEED();
}

}  // namespace

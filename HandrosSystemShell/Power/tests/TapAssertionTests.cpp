// Button tap assertions: per process a stack of active client connections whose top one's buttons
// the process's handler hears; clients over QPC, and the process going away.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <unistd.h>

#include "Whirlex/Backlight/WLXButtonTapAssertionService.h"
#include "kestros/qpc/Api.h"
#include "kestros/qpc/Testing.h"
#include "kestros/qpc/Wire.h"
#include "kestros/testing/DeviceTest.h"

namespace {

using namespace kestros;
using namespace whirlex;
using namespace std::chrono_literals;

class Handler : public WLXButtonTapAssertionHandler {
public:
    void activateButtonTapAssertionWithButtons(uint32_t buttons) override { note(fmt::format("activate {}", buttons)); }
    void deactivateButtonTapAssertion() override { note("deactivate"); }
    std::vector<std::string> take() {
        std::lock_guard l(m_);
        return std::exchange(calls_, {});
    }
    size_t count() {
        std::lock_guard l(m_);
        return calls_.size();
    }

private:
    void note(std::string s) {
        std::lock_guard l(m_);
        calls_.push_back(std::move(s));
    }
    std::mutex m_;
    std::vector<std::string> calls_;
};

std::shared_ptr<WLXButtonTapAssertionConnection> connection(uint32_t buttons) {
    auto c = std::make_shared<WLXButtonTapAssertionConnection>(nullptr);
    c->initializeWithButtons(buttons);
    return c;
}

TEST(WLXProcessButtonTapAssertionsTest, TheTopOfTheStackIsWhatTheHandlerHears) {
    auto handler = std::make_shared<Handler>();
    auto record = std::make_shared<WLXProcessButtonTapAssertions>(WLXButtonTapAssertionProcess{501, 7});
    record->setHandler(handler);
    EXPECT_EQ(handler->take(), std::vector<std::string>{"deactivate"}) << "a new handler hears the state";
    auto a = connection(1), b = connection(2);
    record->addConnection(a);
    record->addConnection(b);
    a->activate();
    b->activate();
    EXPECT_EQ(handler->take(), (std::vector<std::string>{"activate 1", "activate 2"}));
    b->deactivate();
    EXPECT_EQ(handler->take(), std::vector<std::string>{"activate 1"}) << "back to A";
    a->deactivate();
    EXPECT_EQ(handler->take(), std::vector<std::string>{"deactivate"});
    EXPECT_FALSE(record->isActive());

    // A twice, then B; A leaves the stack entirely and quietly.
    a->activate();
    a->activate();
    b->activate();
    handler->take();
    a->deactivate();
    EXPECT_TRUE(handler->take().empty());
    EXPECT_EQ(record->activeConnection(), b);
    b->deactivate();
    EXPECT_EQ(handler->take(), std::vector<std::string>{"deactivate"}) << "no A left under B";

    // Removing the active connection deactivates it first.
    a->activate();
    handler->take();
    record->removeConnection(a);
    EXPECT_EQ(handler->take(), std::vector<std::string>{"deactivate"});
    EXPECT_FALSE(record->isEmpty()) << "B and the handler remain";
}

TEST(WLXProcessButtonTapAssertionsTest, ANewHandlerTakesOverTheActiveAssertion) {
    auto first = std::make_shared<Handler>(), second = std::make_shared<Handler>();
    auto record = std::make_shared<WLXProcessButtonTapAssertions>(WLXButtonTapAssertionProcess{501, 7});
    auto a = connection(4);
    record->addConnection(a);
    a->activate();
    record->setHandler(first);
    EXPECT_EQ(first->take(), std::vector<std::string>{"activate 4"});
    record->setHandler(second);
    EXPECT_EQ(first->take(), std::vector<std::string>{"deactivate"});
    EXPECT_EQ(second->take(), std::vector<std::string>{"activate 4"});
    record->setHandler({});
    EXPECT_EQ(second->take(), std::vector<std::string>{"deactivate"});
    record->removeConnection(a);
    EXPECT_TRUE(record->isEmpty());
}

// The codes a client was told, as its connection's queue receives them.
struct Codes {
    std::mutex m;
    std::vector<uint64_t> v;
    std::vector<uint64_t> get() {
        std::lock_guard l(m);
        return v;
    }
};

class TapAssertionServiceTest : public kestros::testing::ThreadedDeviceTest {
protected:
    void SetUp() override {
        ThreadedDeviceTest::SetUp();
        qpc::testing::useInProcessTransport(true);
        service_ = WLXButtonTapAssertionService::sharedInstance();
        self_ = qpc::testing::selfIdentity();
    }
    void TearDown() override {
        service_.reset();
        ThreadedDeviceTest::TearDown();
    }
    // A client process of that pid, started when this one was.
    WLXButtonTapAssertionProcess at(int pid) const { return {pid, self_.startTime}; }
    qpc::qpc_connection_t connect(int pid, std::shared_ptr<Codes> codes) { return connect(at(pid), std::move(codes)); }
    qpc::qpc_connection_t connect(WLXButtonTapAssertionProcess process, std::shared_ptr<Codes> codes) {
        auto identity = self_;
        identity.pid = process.pid;
        identity.startTime = process.startTime;
        qpc::testing::setNextClientIdentity(identity);
        auto c = qpc::qpc_connection_create_mach_service(WLXSButtonTapAssertionServiceName, nullptr, 0);
        qpc::qpc_connection_set_event_handler(c, [codes](qpc::qpc_object_t e) {
            if (qpc::qpc_get_type(e) != qpc::QPC_TYPE_DICTIONARY) return;
            std::lock_guard l(codes->m);
            codes->v.push_back(qpc::qpc_dictionary_get_uint64(e, "code"));
        });
        qpc::qpc_connection_resume(c);
        return c;
    }
    static std::string request(const qpc::qpc_connection_t& c, const char* name, int64_t buttons = -1) {
        auto m = qpc::qpc_dictionary_create();
        qpc::qpc_dictionary_set_string(m, "request", name);
        if (buttons >= 0) qpc::qpc_dictionary_set_int64(m, "buttons", buttons);
        auto reply = qpc::qpc_connection_send_message_with_reply_sync(c, m);
        if (!reply || qpc::qpc_get_type(reply) != qpc::QPC_TYPE_DICTIONARY) return "closed";
        if (auto e = qpc::qpc_dictionary_get_string(reply, "error")) return e;
        return "ok";
    }
    static bool eventually(const std::function<bool()>& condition) {
        for (int i = 0; i < 2000 && !condition(); ++i) std::this_thread::sleep_for(5ms);
        return condition();
    }
    std::shared_ptr<WLXButtonTapAssertionService> service_;
    qpc::PeerIdentity self_;
};

TEST_F(TapAssertionServiceTest, AClaimedPressEndsTheClientsAssertionAndTheNextOneTakesOver) {
    auto handler = std::make_shared<Handler>();
    auto codesA = std::make_shared<Codes>(), codesB = std::make_shared<Codes>();
    auto a = connect(501, codesA), b = connect(501, codesB);
    ASSERT_EQ(request(a, "initializeWithButtons", 1), "ok");
    ASSERT_EQ(request(b, "initializeWithButtons", 2), "ok");
    EXPECT_EQ(request(a, "initializeWithButtons", -1), "buttons must be an unsigned 32-bit mask");
    ASSERT_EQ(request(a, "activate"), "ok");
    ASSERT_EQ(request(b, "activate"), "ok");
    service_->setHandler(handler, at(501));
    EXPECT_EQ(handler->take(), std::vector<std::string>{"activate 2"});
    service_->deactivate(1, at(501));
    EXPECT_TRUE(eventually([&] { return codesB->get().size() == 1; }));
    EXPECT_EQ(codesB->get(), std::vector<uint64_t>{1});
    EXPECT_TRUE(codesA->get().empty());
    EXPECT_EQ(handler->take(), std::vector<std::string>{"activate 1"});

    // The client process goes away: its connections go, the handler hears the end.
    qpc::qpc_connection_cancel(a);
    qpc::qpc_connection_cancel(b);
    EXPECT_TRUE(eventually([&] { return handler->count() > 0; }));
    EXPECT_EQ(handler->take(), std::vector<std::string>{"deactivate"});
    EXPECT_TRUE(service_->hasRecord(at(501))) << "the handler keeps the record";
    // Once the handler goes too, nothing holds the record (the second closing may still be on
    // its way).
    service_->setHandler({}, at(501));
    EXPECT_TRUE(eventually([&] { return !service_->hasRecord(at(501)); }));
}

TEST_F(TapAssertionServiceTest, NothingIsCreatedOrSentWithoutARecordOrAnActiveConnection) {
    service_->setHandler({}, at(700));
    EXPECT_FALSE(service_->hasRecord(at(700)));
    service_->deactivate(1, at(700));
    auto codes = std::make_shared<Codes>();
    auto c = connect(701, codes);
    ASSERT_EQ(request(c, "initializeWithButtons", 1), "ok");
    service_->deactivate(1, at(701));
    ASSERT_EQ(request(c, "initializeWithButtons", 1), "ok");  // a round trip after the deactivate
    EXPECT_TRUE(codes->get().empty()) << "no active connection, no message";
    qpc::qpc_connection_cancel(c);
    EXPECT_TRUE(eventually([&] { return !service_->hasRecord(at(701)); })) << "an empty record without a handler goes";
}

// The front application's process is this one; a process given its pid later (another start
// time) claims the crown too.
TEST_F(TapAssertionServiceTest, AClaimOfAnotherProcessWithTheSamePidReachesNoHandler) {
    ASSERT_NE(self_.startTime, 0u);
    const WLXButtonTapAssertionProcess front = at(getpid()), later{getpid(), self_.startTime + 1};
    auto handler = std::make_shared<Handler>();
    service_->setHandler(handler, front);
    EXPECT_EQ(handler->take(), std::vector<std::string>{"deactivate"});

    auto codesLater = std::make_shared<Codes>();
    auto intruder = connect(later, codesLater);
    ASSERT_EQ(request(intruder, "initializeWithButtons", 1), "ok");
    ASSERT_EQ(request(intruder, "activate"), "ok");
    EXPECT_TRUE(handler->take().empty()) << "the claim of another process reaches no handler";
    EXPECT_FALSE(service_->hasActiveConnection(front));
    service_->deactivate(1, front);
    ASSERT_EQ(request(intruder, "initializeWithButtons", 1), "ok");  // a round trip after the deactivate
    EXPECT_TRUE(codesLater->get().empty()) << "the front process's press ends nothing of another's";

    // The front process itself is served as before.
    auto codesFront = std::make_shared<Codes>();
    auto own = connect(front, codesFront);
    ASSERT_EQ(request(own, "initializeWithButtons", 2), "ok");
    ASSERT_EQ(request(own, "activate"), "ok");
    EXPECT_EQ(handler->take(), std::vector<std::string>{"activate 2"});
    service_->deactivate(1, front);
    EXPECT_TRUE(eventually([&] { return codesFront->get().size() == 1; }));
    EXPECT_EQ(codesFront->get(), std::vector<uint64_t>{1});
    EXPECT_EQ(handler->take(), std::vector<std::string>{"deactivate"});
    EXPECT_TRUE(codesLater->get().empty());
    qpc::qpc_connection_cancel(intruder);
    qpc::qpc_connection_cancel(own);
    service_->setHandler({}, front);
}

// The shell still names a process that has ended (an earlier start time at this pid) when the
// pid's new process connects: the record of the ended one goes, and its handler hears the end.
TEST_F(TapAssertionServiceTest, TheRecordOfAnEndedProcessGoesWhenItsPidIsReused) {
    ASSERT_GT(self_.startTime, 1u);
    const WLXButtonTapAssertionProcess ended{getpid(), self_.startTime - 1}, now = at(getpid());
    auto handler = std::make_shared<Handler>();
    auto codesEnded = std::make_shared<Codes>();
    auto old = connect(ended, codesEnded);
    ASSERT_EQ(request(old, "initializeWithButtons", 4), "ok");
    ASSERT_EQ(request(old, "activate"), "ok");
    service_->setHandler(handler, ended);
    EXPECT_EQ(handler->take(), std::vector<std::string>{"activate 4"});

    auto codesNow = std::make_shared<Codes>();
    auto newcomer = connect(now, codesNow);
    ASSERT_EQ(request(newcomer, "initializeWithButtons", 1), "ok");
    EXPECT_FALSE(service_->hasRecord(ended)) << "the ended process's record is dropped";
    EXPECT_EQ(handler->take(), std::vector<std::string>{"deactivate"});
    ASSERT_EQ(request(newcomer, "activate"), "ok");
    EXPECT_TRUE(handler->take().empty()) << "the newcomer does not inherit the ended process's handler";
    service_->deactivate(1, ended);
    ASSERT_EQ(request(newcomer, "initializeWithButtons", 1), "ok");
    EXPECT_TRUE(codesNow->get().empty());
    EXPECT_TRUE(service_->hasActiveConnection(now));
    qpc::qpc_connection_cancel(old);
    qpc::qpc_connection_cancel(newcomer);
    service_->setHandler({}, ended);
    EXPECT_TRUE(eventually([&] { return !service_->hasRecord(now); }));
}

TEST(WLXButtonTapAssertionRequestTest, TheSeedRequestsReadAsTheirNamesSay) {
    const std::vector<std::pair<const char*, const char*>> seeds = {
        {"initialize-crown", ""},
        {"activate", ""},
        {"deactivate", ""},
        {"initialize-negative", "buttons must be an unsigned 32-bit mask"},
        {"initialize-too-wide", "buttons must be an unsigned 32-bit mask"},
        {"unknown-request", "unknown request"},
    };
    for (auto& [file, expected] : seeds) {
        SCOPED_TRACE(file);
        std::ifstream in(std::filesystem::path(TAP_ASSERTION_CORPUS) / file, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        auto decoded = qpc::wire::decodeBody(std::span<const uint8_t>(bytes.data(), bytes.size()), {});
        ASSERT_TRUE(decoded);
        std::string error;
        auto request = WLXButtonTapAssertionRequest::parse(*decoded, &error);
        EXPECT_EQ(request.has_value(), std::string(expected).empty());
        EXPECT_EQ(error, expected);
    }
}

}  // namespace

// The relay endpoint list: validation, the refresh and retry timers on the manual clock, the
// settings that replace or redirect the fetch, client delivery, the tester endpoint, and a fetch
// from a real HTTP server on loopback.
#include <gtest/gtest.h>

#include "BrokerTestSupport.h"
#include "kestros/metrics/Metrics.h"
#include "kestros/net/LoopbackHttpServer.h"
#include "kestros/notify/Notify.h"
#include "kestros/plist/Serialization.h"
#include "kestros/qpc/Convert.h"
#include "kestros/runloop/RunLoop.h"
#include "meshold/Broker/NETClientConnection.h"
#include "meshold/Broker/NETPandrel.h"
#include "meshold/Core/meshold_settings.h"
#include "meshold/Relay/NETPipenelRegistry.h"

using namespace brokertest;
using namespace std::chrono_literals;

namespace {

// A decode failure is recorded as a non-fatal expectation carrying the text, and the helper then
// returns null, so the calling test runs on with a null document.
q::qpc_object_t json(const std::string& text) {
    auto value = kestros::plist::decodeJson(text);
    EXPECT_TRUE(value) << text;
    return value ? q::qpc_copy(q::fromPlist(*value)) : nullptr;
}

// Several tests lean on both numbers here: they advance the clock by 600 seconds to reach the
// refresh and compare the delivered serial with 7. Changing either one means changing those steps
// too.
constexpr const char* kList600 =
    R"({"ttl": 600, "serial": 7, "responder_id": "rl-03", "endpoints": [{"ipv4": "192.0.2.10", "port": 443}]})";

// A transport under the test's control: every task waits until the test answers it.
class FakeSession : public NETPandrelHttpSession {
public:
    // One request that has been started and not yet answered. The completion is kept here so that
    // the test decides when, and with what, the fetch ends.
    struct Task {
        uint64_t id;
        std::string url;
        Completion completion;
    };
    // Only records the request; the completion is not run from here. The increment comes before
    // the use, so ids start at 1 and 0 is not given to a task.
    uint64_t startDataTask(const std::string& url, Completion completion) override {
        tasks.push_back({++next, url, std::move(completion)});
        return next;
    }
    // Leaves the task in the list, so the size of tasks counts requests not yet answered, whether
    // or not they were cancelled.
    void cancelTask(uint64_t) override {}
    void invalidateAndCancel() override { invalidated = true; }
    // Ends the oldest waiting request with a response. With nothing waiting, the assertion records
    // a failure and leaves only this helper; the calling test continues.
    void answer(const std::string& body, int status = 200) {
        ASSERT_FALSE(tasks.empty());
        NETPandrelHttpResult r;
        r.hasResponse = true;
        r.status = status;
        r.body.assign(body.begin(), body.end());
        finish(std::move(r));
    }
    // Ends the oldest request with an error text and without marking a response, which stands for
    // a transport that never reached the server.
    void fail() {
        NETPandrelHttpResult r;
        r.error = "connection refused";
        finish(std::move(r));
    }
    // Takes the task out of the list before its completion runs. A test that then finds tasks
    // empty knows no new fetch was started, and a size of 1 means exactly one new fetch.
    void finish(NETPandrelHttpResult r) {
        ASSERT_FALSE(tasks.empty());
        auto task = std::move(tasks.front());
        tasks.erase(tasks.begin());
        // The completion is queued on the main queue rather than called in place, so its effects
        // show only after the test drains. The closure holds its own copies of the completion and
        // result, because the task and the argument are gone by the time it runs.
        kestros::dispatch::Queue::main()->async([c = task.completion, r] { c(r); });
    }
    std::vector<Task> tasks;
    // Headers as handed to the session factory, not per request; the user agent check reads them
    // from here.
    std::vector<std::pair<std::string, std::string>> headers;
    uint64_t next = 0;
    uint64_t started = 0;
    bool invalidated = false;
};

// Counts deliveries and keeps the list the fetcher held at the latest one. A raised count with a
// null last is a delivery saying that there is no list.
struct RecordingClient : NETPandrelClient {
    void didReceivePandrel(const std::shared_ptr<NETPandrel>& fetcher) override {
        calls++;
        last = fetcher->pandrelReply();
    }
    int calls = 0;
    q::qpc_object_t last;
};

class PandrelTest : public BrokerTest {
protected:
    void SetUp() override {
        BrokerTest::SetUp();
        session = std::make_shared<FakeSession>();
        // The factory returns the same fake whenever a session is asked for, so the test's pointer
        // stays good across refetches. It captures the fixture, so it must not be used once the
        // fixture is gone.
        NETPandrel::setSessionFactoryForTesting([this](const auto& headers) {
            session->headers = headers;
            return session;
        });
        settings = q::qpc_dictionary_create();
    }
    void TearDown() override {
        // The fetcher is reached through static functions and would outlive the test, so it is
        // reset while the base fixture is still up.
        NETPandrel::resetForTesting();
        BrokerTest::TearDown();
    }
    // Keys add up over a test: the dictionary is kept, and the whole of it is sent again with the
    // new value. Settings that steer the first fetch must be set before the first client is added,
    // since registering is what starts that fetch.
    void setSetting(const char* key, q::qpc_object_t value) {
        q::qpc_dictionary_set_value(settings, key, value);
        // The hash rises with each call, from 101 on, so two updates within a test do not carry
        // the same one.
        meshold_settings_changed(q::qpc_copy(settings), ++hash);
    }
    // Drains after registering, so a fetch start or a delivery that the registration queued has
    // already happened when the client is returned.
    std::shared_ptr<RecordingClient> addClient() {
        auto client = std::make_shared<RecordingClient>();
        NETPandrel::addClient(client);
        drain();
        return client;
    }
    std::shared_ptr<FakeSession> session;
    q::qpc_object_t settings;
    uint64_t hash = 100;
};

// The table pins the rules: ttl and serial must be present as numbers or numeric text, endpoints
// must be a non-empty array, and an endpoint needs an address literal of the family its key names.
// A port is optional. One bad endpoint rejects the whole document, even after a good one.
TEST_F(PandrelTest, DocumentValidation) {
    struct Case {
        const char* what;
        const char* document;
        bool valid;
    } cases[] = {
        {"ipv4 endpoint", kList600, true},
        {"only ipv6", R"({"ttl": 1, "serial": 1, "endpoints": [{"ipv6": "2001:db8::1"}]})", true},
        {"numbers as text", R"({"ttl": "600", "serial": "12", "endpoints": [{"ipv4": "192.0.2.1", "ipv6": "2001:db8::2"}]})", true},
        {"host name as ipv4", R"({"ttl": 1, "serial": 1, "endpoints": [{"ipv4": "relay.tallowmere.test"}]})", false},
        {"empty endpoints", R"({"ttl": 1, "serial": 1, "endpoints": []})", false},
        {"ttl as boolean", R"({"ttl": true, "serial": 1, "endpoints": [{"ipv4": "192.0.2.1"}]})", false},
        {"no ttl", R"({"serial": 1, "endpoints": [{"ipv4": "192.0.2.1"}]})", false},
        {"serial as object", R"({"ttl": 1, "serial": {}, "endpoints": [{"ipv4": "192.0.2.1"}]})", false},
        {"endpoints not an array", R"({"ttl": 1, "serial": 1, "endpoints": {"ipv4": "192.0.2.1"}})", false},
        {"endpoint without address", R"({"ttl": 1, "serial": 1, "endpoints": [{"port": 443}]})", false},
        {"endpoint not an object", R"({"ttl": 1, "serial": 1, "endpoints": ["192.0.2.1"]})", false},
        {"second endpoint bad", R"({"ttl": 1, "serial": 1, "endpoints": [{"ipv4": "192.0.2.1"}, {"ipv6": "nowhere"}]})", false},
        {"ipv6 under ipv4", R"({"ttl": 1, "serial": 1, "endpoints": [{"ipv4": "2001:db8::1"}]})", false},
        {"address not text", R"({"ttl": 1, "serial": 1, "endpoints": [{"ipv4": 3221225985}]})", false},
        {"top level array", R"([1, 2])", false},
    };
    // Validation is called directly on a fetcher, so no client, session or timer takes part.
    auto fetcher = NETPandrel::init();
    ASSERT_TRUE(fetcher);
    for (const auto& c : cases) EXPECT_EQ(fetcher->verifyDictionary(json(c.document)), c.valid) << c.what;
    EXPECT_FALSE(fetcher->verifyDictionary(nullptr));
}

TEST_F(PandrelTest, ListIsFetchedAgainAtItsTTL) {
    auto client = addClient();
    ASSERT_EQ(session->tasks.size(), 1u);
    EXPECT_EQ(session->tasks[0].url, NETPandrel::url());
    // Only one header is set on the session, and its version comes from the same constant as the
    // daemon's, so a version bump needs no edit here.
    ASSERT_EQ(session->headers.size(), 1u);
    EXPECT_EQ(session->headers[0].first, "User-Agent");
    EXPECT_EQ(session->headers[0].second, std::string("meshold/") + kMesholdVersion);
    session->answer(kList600);
    drain();
    EXPECT_EQ(client->calls, 1);
    ASSERT_TRUE(client->last);
    EXPECT_EQ(q::qpc_dictionary_get_int64(client->last, "serial"), 7);
    // The static copy and the list seen by the client must agree, since callers may use either
    // path.
    EXPECT_TRUE(q::qpc_equal(NETPandrel::copyReply(), client->last));
    // The refresh is pinned from both sides: nothing at 599 seconds, a request at 600.
    advance(599s);
    EXPECT_TRUE(session->tasks.empty());
    advance(1s);
    EXPECT_EQ(session->tasks.size(), 1u);
    // The same serial and endpoints again: nobody is told, the timer is armed anew.
    session->answer(R"({"ttl": 600, "serial": 7, "responder_id": "rl-09", "endpoints": [{"ipv4": "192.0.2.10", "port": 443}]})");
    drain();
    // The responder_id did change, from rl-03 to rl-09, and that alone does not make the list a
    // new one.
    EXPECT_EQ(client->calls, 1);
    EXPECT_TRUE(NETPandrel::shared()->pandrelTimerSet());
    advance(600s);
    ASSERT_EQ(session->tasks.size(), 1u);
    // Another serial is a new list.
    session->answer(R"({"ttl": 600, "serial": 8, "endpoints": [{"ipv4": "192.0.2.10", "port": 443}]})");
    drain();
    EXPECT_EQ(client->calls, 2);
}

// The list's lifetime runs on the wall clock: a time change (or a sleep the process clock does
// not count) past the TTL fetches at once; one backwards puts the fetch off.
TEST_F(PandrelTest, TheTTLRunsOnTheWallClock) {
    addClient();
    session->answer(kList600);
    drain();
    ASSERT_TRUE(session->tasks.empty());
    // Only the wall clock jumps, by 600 seconds in nanoseconds, and draining is enough to start
    // the fetch. The cast to 64 bits comes first because the product does not fit in an int.
    clock().setWall(clock().wallNanoseconds() + int64_t(600) * 1'000'000'000);
    drain();
    ASSERT_EQ(session->tasks.size(), 1u);
    session->answer(kList600);
    drain();
    // With the list taken at wall time T, the refresh is due at T+600. Setting the clock back to
    // T-100 means 600 seconds of running reach only T+500, and the fetch comes after 100 more.
    clock().setWall(clock().wallNanoseconds() - int64_t(100) * 1'000'000'000);
    advance(600s);
    EXPECT_TRUE(session->tasks.empty());
    advance(100s);
    EXPECT_EQ(session->tasks.size(), 1u);
}

// The status line does not decide: a valid body under another status is the list all the same.
TEST_F(PandrelTest, AValidBodyUnderAnotherStatusIsKept) {
    auto client = addClient();
    session->answer(kList600, 503);
    drain();
    EXPECT_EQ(client->calls, 1);
    ASSERT_TRUE(client->last);
    EXPECT_EQ(q::qpc_dictionary_get_int64(client->last, "serial"), 7);
    EXPECT_TRUE(q::qpc_equal(NETPandrel::copyReply(), client->last));
}

// A ttl that is not positive cannot serve as a delay, so the restart time takes over: the setting
// where it is usable, otherwise 14400 seconds.
TEST_F(PandrelTest, TTLZeroOrBelowUsesTheRestartTime) {
    struct Case {
        const char* what;
        q::qpc_object_t setting;
        const char* ttl;
        std::chrono::seconds expected;
    } cases[] = {
        {"ttl 0, default", nullptr, "0", 14400s},
        {"negative ttl, default", nullptr, "-5", 14400s},
        {"ttl 0, setting", i64(900), "0", 900s},
        // A negative setting would fire the timer at once forever; it counts as absent.
        {"ttl 0, negative setting", i64(-1), "0", 14400s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case needs a fresh fetcher. A list still held from the case before would be
        // delivered to the new client, and no fetch would start.
        NETPandrel::resetForTesting();
        NETPandrel::setSessionFactoryForTesting([this](const auto&) { return session; });
        // The previous case ends with its refresh request unanswered; left in place, it would be
        // answered instead of this case's first request.
        session->tasks.clear();
        setSetting("pandrel_restart_time_secs", c.setting);
        auto client = addClient();
        session->answer(std::string(R"({"ttl": )") + c.ttl + R"(, "serial": 1, "endpoints": [{"ipv4": "192.0.2.1"}]})");
        drain();
        // For the 900 second setting this runs to 899 with no request, and the next second brings
        // it.
        advance(c.expected - 1s);
        EXPECT_TRUE(session->tasks.empty());
        advance(1s);
        EXPECT_EQ(session->tasks.size(), 1u);
    }
}

TEST_F(PandrelTest, FirstFailureTellsClientsThereIsNoListAndRetriesAfterTheErrorTime) {
    auto client = addClient();
    // The request started by the registration is still unanswered, so this call must log and
    // return without starting another.
    NETPandrel::shared()->fetchURL();
    EXPECT_TRUE(logs().contains("NETPandrel::fetchURL " + NETPandrel::url() + " pandrelFetchTask is already running"));
    EXPECT_EQ(session->tasks.size(), 1u) << "no second fetch while one runs";
    session->fail();
    drain();
    EXPECT_TRUE(logs().contains("NETPandrel::fetchURL Pandrel fetch failed: connection refused"));
    // The client hears about the failure as a delivery with a null list, so it is not left waiting
    // for a first answer.
    EXPECT_EQ(client->calls, 1);
    EXPECT_FALSE(client->last);
    EXPECT_EQ(NETPandrel::shared()->pandrelReport().fetchesFailed, 1u);
    // Armed already: a second start leaves the retry where it is.
    NETPandrel::shared()->startTimer();
    EXPECT_TRUE(logs().contains("NETPandrel::startTimer Timer already set"));
    // The default error time is 180 seconds, counted from the failure; the extra startTimer call
    // above did not push it back.
    advance(179s);
    EXPECT_TRUE(session->tasks.empty());
    advance(1s);
    ASSERT_EQ(session->tasks.size(), 1u);
    session->answer(kList600);
    drain();
    // The two deliveries are the null one after the failure and the list from the retry.
    EXPECT_EQ(client->calls, 2);
    // Failures once a list is held: the list stays, nobody is told, the next try is at its ttl.
    advance(600s);
    session->answer("not json {");
    drain();
    EXPECT_TRUE(logs().contains("NETPandrel::fetchURL JSON parse error: "));
    advance(600s);
    session->answer(R"({"ttl": 600, "serial": 9, "endpoints": []})");
    drain();
    EXPECT_TRUE(logs().contains("NETPandrel::handleResponse Invalid dictionary:\n"));
    EXPECT_EQ(client->calls, 2);
    EXPECT_EQ(q::qpc_dictionary_get_int64(NETPandrel::copyReply(), "serial"), 7);
    // The unparsable body was a response (counted a success); the rejected document a failure.
    EXPECT_EQ(NETPandrel::shared()->pandrelReport().fetchesFailed, 2u);
    // Four fetches give five counts. The three that got a response count as successes: the good
    // list, the unparsable body and the rejected document. The refused connection and the rejected
    // document count as failures, so the rejected one is in both.
    EXPECT_EQ(NETPandrel::shared()->pandrelReport().fetchesSucceeded, 3u);
    // The wait after the rejected document is again the held list's 600 seconds, not the 180
    // second error time used while there is no list.
    advance(600s);
    EXPECT_EQ(session->tasks.size(), 1u);
}

// The setting replaces the 180 second default: no request at 29 seconds, one at 30.
TEST_F(PandrelTest, ErrorTimeComesFromItsSetting) {
    setSetting("pandrel_restart_err_timer_secs", i64(30));
    addClient();
    session->fail();
    drain();
    advance(29s);
    EXPECT_TRUE(session->tasks.empty());
    advance(1s);
    EXPECT_EQ(session->tasks.size(), 1u);
}

TEST_F(PandrelTest, SettingsListIsUsedWithoutFetching) {
    setSetting("pandrel_reply", json(R"({"ttl": 60, "serial": 3, "endpoints": [{"ipv6": "2001:db8::7"}]})"));
    auto client = addClient();
    EXPECT_TRUE(session->tasks.empty());
    EXPECT_EQ(client->calls, 1);
    EXPECT_EQ(q::qpc_dictionary_get_int64(client->last, "serial"), 3);
    // The ttl of 60 runs out without a request: a list from the settings is not refreshed over the
    // network.
    advance(60s);
    EXPECT_TRUE(session->tasks.empty());
}

// With the relay switched off the client is still called once, with a null list, so it learns that
// none is coming.
TEST_F(PandrelTest, RelayDisabledFetchesNothing) {
    setSetting("pipenel", q::qpc_bool_create(false));
    auto client = addClient();
    EXPECT_TRUE(session->tasks.empty());
    EXPECT_EQ(client->calls, 1);
    EXPECT_FALSE(client->last);
}

TEST_F(PandrelTest, LateClientGetsTheHeldListWithoutAFetch) {
    auto first = addClient();
    session->answer(kList600);
    drain();
    auto late = std::make_shared<RecordingClient>();
    NETPandrel::addClient(late);
    EXPECT_EQ(late->calls, 0);  // queued, not called in place
    drain();
    EXPECT_EQ(late->calls, 1);
    EXPECT_EQ(first->calls, 1);
    EXPECT_TRUE(session->tasks.empty());
    // A second registration of the same client adds no second delivery target.
    NETPandrel::addClient(late);
    NETPandrel::removeClient(first);
    drain();
    // The late client's count goes from 1 to 2 through its repeated registration, which queues
    // another delivery, and to 3 through this call. A double entry would have made it 4. The
    // removed client stays at 1.
    NETPandrel::notifyClients(NETPandrel::shared());
    drain();
    EXPECT_EQ(late->calls, 3);
    EXPECT_EQ(first->calls, 1);
}

// After a failure the retry timer is still pending, yet a new registration does not wait for it
// and fetches at once.
TEST_F(PandrelTest, ClientRegisteringWithoutListOrFetchStartsOne) {
    auto first = addClient();
    session->fail();
    drain();
    EXPECT_TRUE(session->tasks.empty());
    addClient();
    EXPECT_EQ(session->tasks.size(), 1u);
    // While that fetch runs another registration starts none.
    addClient();
    EXPECT_EQ(session->tasks.size(), 1u);
}

// A plain word is put into the default host name as an environment suffix, an http URL is taken as
// it stands, and text that is neither, or a URL of another scheme, falls back to the default.
TEST_F(PandrelTest, URLFromSettings) {
    struct Case {
        const char* what;
        q::qpc_object_t setting;
        std::string url;
    } cases[] = {
        {"none", nullptr, "https://relaylist.quillon.net/pandrel"},
        {"environment", str("qa"), "https://relaylist-qa.quillon.net/pandrel"},
        {"URL", str("http://127.0.0.1:8123/pandrel"), "http://127.0.0.1:8123/pandrel"},
        {"not a URL", str("relay list please"), "https://relaylist.quillon.net/pandrel"},
        {"other scheme", str("file:///etc/passwd"), "https://relaylist.quillon.net/pandrel"},
    };
    for (const auto& c : cases) {
        setSetting("pandrel_url", c.setting);
        EXPECT_EQ(NETPandrel::url(), c.url) << c.what;
    }
    setSetting("pandrel_url", str("https://lists.tallowmere.test:8443/pandrel"));
    // The comparison uses the host of the configured URL without its port, and it is exact: the
    // parent domain does not match, and a null name is simply false.
    EXPECT_TRUE(NETPandrel::isPandrelHostname("lists.tallowmere.test"));
    EXPECT_FALSE(NETPandrel::isPandrelHostname("tallowmere.test"));
    EXPECT_FALSE(NETPandrel::isPandrelHostname(nullptr));
}

TEST_F(PandrelTest, StateDump) {
    addClient();
    EXPECT_EQ(NETPandrel::getStateDump(), "-- Pandrel --\nFetching URL: https://relaylist.quillon.net/pandrel - <NULL>");
    session->answer(R"({"ttl": 600, "serial": 7, "endpoints": [{"ipv4": "192.0.2.10"}]})");
    drain();
    const std::string dump = NETPandrel::getStateDump();
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The rest of the dump is left open apart from the address and the missing separator.
    EXPECT_EQ(dump.rfind("-- Pandrel --\nURL: https://relaylist.quillon.net/pandrel", 0), 0u) << dump;
    EXPECT_NE(dump.find("192.0.2.10"), std::string::npos) << dump;
    EXPECT_EQ(dump.find(" - "), std::string::npos) << dump;
}

// A fallback is counted only when both the reporting program is the daemon and the connection goes
// to the list's host. The first two cases each break one of these conditions, the third meets
// both.
TEST_F(PandrelTest, OnlyTheDaemonsOwnListConnectionCountsAFallbackToCellular) {
    addClient();
    auto fetcher = NETPandrel::shared();
    ASSERT_TRUE(fetcher);
    std::string host = NETPandrel::url();
    host = host.substr(host.find("://") + 3);
    host = host.substr(0, host.find_first_of(":/"));
    struct Case {
        const char* program;
        const char* executable;
        const char* host;
        uint64_t counted;
    } cases[] = {{"harbourmaps", "/var/mobile/Containers/harbourmaps", host.c_str(), 0},
                 {"meshold", "/usr/libexec/meshold", "tiles.harbour.example", 0},
                 {"meshold", "/usr/libexec/meshold", host.c_str(), 1}};
    int pid = 5360;
    for (const auto& c : cases) {
        // Each case connects under its own pid, from 5360 to 5362, which keeps the peers apart
        // even though all of them use endpoint id 1.
        Peer& peer = connect(pid, {}, c.program, c.executable);
        auto connection = NETClientConnection::initWithParameters(
            kestros::net::nw_parameters_create(), kestros::net::nw_endpoint_create_host(c.host, 443), nullptr,
            nullptr, peer.broker, 1, 1);
        ASSERT_TRUE(connection);
        peer.broker->addEndpoint(connection);
        // The counter adds up over the fetcher's life, so each case compares the difference and
        // not the total.
        const uint64_t before = fetcher->pandrelReport().fellBackToCellular;
        send(peer, {{"type", u64(9)}, {"endpoint_id", u64(1)}, {"connected", q::qpc_bool_create(true)},
                    {"fallback_won", q::qpc_bool_create(true)}});
        drain();
        EXPECT_EQ(fetcher->pandrelReport().fellBackToCellular - before, c.counted) << c.executable << " " << c.host;
        connection->destroy(false);
        ++pid;
    }
}

// Cancelling twice must submit the metrics once; a second report would double the counts.
TEST_F(PandrelTest, CancelHandsTheReportOverOnce) {
    addClient();
    session->answer(kList600);
    drain();
    NETPandrel::pandrelFellbackToCellular();
    auto fetcher = NETPandrel::shared();
    fetcher->cancel();
    fetcher->cancel();
    EXPECT_TRUE(session->invalidated);
    EXPECT_TRUE(fetcher->statsReported());
    int reports = 0;
    for (const auto& r : kestros::metrics::recorder().submissions()) {
        if (r.metricId != kNETPandrelMetricID) continue;
        reports++;
        // A missing field reads as -1, so it fails the comparison instead of passing for a zero.
        EXPECT_EQ(r.payload.getInt("fetchesStarted").value_or(-1), 1);
        EXPECT_EQ(r.payload.getInt("fetchesSucceeded").value_or(-1), 1);
        EXPECT_EQ(r.payload.getInt("fellBackToCellular").value_or(-1), 1);
    }
    EXPECT_EQ(reports, 1);
    // The list's ttl passes after the cancel without a request, so cancelling also ends the
    // refresh timer.
    advance(600s);
    EXPECT_TRUE(session->tasks.empty());
}

TEST_F(PandrelTest, NotificationIsPostedOnEveryDelivery) {
    int token = 0;
    ASSERT_EQ(kestros::notify::notify_register_check(kNETPandrelChangedNotification, &token), 0u);
    int changed = 0;
    // This first check takes up whatever state the registration left, so the second one reflects
    // only the post made by the delivery.
    kestros::notify::notify_check(token, &changed);
    auto fetcher = NETPandrel::init();
    NETPandrel::notifyClients(fetcher);  // no clients at all
    kestros::notify::notify_check(token, &changed);
    EXPECT_EQ(changed, 1);
}

// A tester is an endpoint on a broker connection and a fetcher client at once: it needs the
// entitlement and a free id, and it forwards lists as messages until it is destroyed.
TEST_F(PandrelTest, TesterNeedsTheEntitlementAndReceivesEveryList) {
    auto& plain = connect(4100);
    EXPECT_FALSE(NETPandrelTester::addTesterForClient(plain.broker, 11));
    EXPECT_FALSE(plain.broker->endpointForID(11));

    auto& entitled = connect(4101, {kNETPandrelEntitlement});
    ASSERT_TRUE(NETPandrelTester::addTesterForClient(entitled.broker, 11));
    auto endpoint = entitled.broker->endpointForID(11);
    ASSERT_TRUE(endpoint);
    EXPECT_EQ(endpoint->description(), "NETPandrelTester 4101.11");
    EXPECT_FALSE(NETPandrelTester::addTesterForClient(entitled.broker, 11));  // the id is taken
    // No other client was added, so this request was started by the tester's registration alone;
    // the two refused attempts started none.
    ASSERT_EQ(session->tasks.size(), 1u);
    session->answer(kList600);
    drain();
    ASSERT_FALSE(entitled.received.empty());
    const auto message = entitled.received.back();
    EXPECT_EQ(q::qpc_dictionary_get_uint64(message, "type"), 600u);
    EXPECT_EQ(q::qpc_dictionary_get_uint64(message, "endpoint_id"), 11u);
    const auto list = q::qpc_dictionary_get_value(message, "pandrel");
    ASSERT_TRUE(list);
    EXPECT_EQ(q::qpc_dictionary_get_int64(list, "serial"), 7);

    // Without a list the message goes out without "pandrel".
    std::static_pointer_cast<NETPandrelTester>(endpoint)->sendPandrelUpdate(nullptr);
    drain();
    EXPECT_FALSE(q::qpc_dictionary_get_value(entitled.received.back(), "pandrel"));

    const size_t before = entitled.received.size();
    endpoint->destroy(false);
    EXPECT_FALSE(entitled.broker->endpointForID(11));
    // Destroying the endpoint must also end its deliveries: this round goes out and the peer's
    // message count stays where it was.
    NETPandrel::notifyClients(NETPandrel::shared());
    drain();
    EXPECT_EQ(entitled.received.size(), before);
}

// The real transport against an HTTP server on loopback, on the manual clock.
TEST_F(PandrelTest, FetchesFromLoopbackServerAndAgainAtTTL) {
    // A null factory puts the fetcher back on its own transport in place of the fake set up by the
    // fixture.
    NETPandrel::setSessionFactoryForTesting(nullptr);
    int served = 0;
    kestros::net::LoopbackHttpServer server([&](const kestros::net::LoopbackHttpServer::Request&) {
        // The running count becomes the serial, so the second response is a different list. With a
        // fixed serial the refresh would not be delivered and the client would stay at one call.
        served++;
        kestros::net::LoopbackHttpServer::Response r;
        const std::string body = std::string(R"({"ttl": 600, "serial": )") + std::to_string(served) +
                                 R"(, "endpoints": [{"ipv4": "127.0.0.1", "port": 8443}]})";
        r.body.assign(body.begin(), body.end());
        r.headers.push_back({"Content-Type", "application/json"});
        return r;
    });
    // The fetch runs its exchange on the thread that serves its queue, in its own mode.
    server.schedule(kestros::runloop::RunLoop::current(), "kestros.net.HttpGet");
    setSetting("pandrel_url", str(server.url("/pandrel").c_str()));
    auto client = addClient();
    drain();
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].method, "GET");
    EXPECT_EQ(server.requests()[0].target, "/pandrel");
    EXPECT_EQ(server.requests()[0].header("User-Agent").value_or(""), std::string("meshold/") + kMesholdVersion);
    EXPECT_EQ(client->calls, 1);
    EXPECT_EQ(q::qpc_dictionary_get_int64(NETPandrel::copyReply(), "serial"), 1);
    advance(599s);
    EXPECT_EQ(server.requests().size(), 1u);
    advance(1s);
    drain();
    EXPECT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(client->calls, 2);
    EXPECT_EQ(q::qpc_dictionary_get_int64(NETPandrel::copyReply(), "serial"), 2);
}

}  // namespace

namespace {

// The relay side gets a bare fetcher pointer and reads the list through the hooks, so it needs
// none of the fetcher's own methods.
struct RelaySide : NETPipenelPandrelClient {
    void didReceivePandrel(NETPandrel* fetcher) override {
        calls++;
        list = pipenel_pandrel_hooks().pandrelReply(fetcher);
    }
    int calls = 0;
    q::qpc_object_t list;
};

// A relay connection registers through the relay's hooks and hears each list through them.
TEST_F(PandrelTest, RelayConnectionsAreClientsThroughTheHooks) {
    NETPandrel::installRelayHooks();
    auto relay = std::make_shared<RelaySide>();
    pipenel_pandrel_hooks().addClient(relay);
    // Registering twice must not double the delivery: one request is started and, further down,
    // one call is counted.
    pipenel_pandrel_hooks().addClient(relay);
    ASSERT_EQ(session->tasks.size(), 1u);
    session->answer(kList600);
    drain();
    EXPECT_EQ(relay->calls, 1);
    EXPECT_EQ(q::qpc_dictionary_get_int64(relay->list, "serial"), 7);
    EXPECT_TRUE(q::qpc_equal(pipenel_pandrel_hooks().copyReply(), relay->list));
    pipenel_pandrel_hooks().removeClient(relay);
    NETPandrel::notifyClients(NETPandrel::shared());
    drain();
    EXPECT_EQ(relay->calls, 1);
    // The hooks are shared by the whole process, so they are emptied here to keep them from
    // reaching the tests that follow.
    pipenel_set_pandrel_hooks({});
}

}  // namespace

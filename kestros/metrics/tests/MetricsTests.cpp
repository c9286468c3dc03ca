/*
 * Exercises the metrics service through its client calls and checks what comes out the other end.
 * A test submits, counts, logs or queries, then reads the result back from recorder(), from values
 * its callbacks collected, or from the JSON log parsed by fileLines(). Queries are tried both as
 * direct calls, whose callbacks have run by the time they return, and as posted notifications,
 * which need drain() before their effect can be checked. Refusals, wanted metrics, probes and the
 * file sink are switches set outside any connection, so a test sets the switch first and then
 * makes the call it affects.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "kestros/base/Singleton.h"
#include "kestros/base/Strings.h"
#include "kestros/metrics/Metrics.h"
#include "kestros/notify/Broker.h"
#include "kestros/notify/DistributedCenter.h"
#include "kestros/notify/Notify.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/time/Clock.h"

namespace kestros::metrics {
namespace {

using json = nlohmann::json;

// Adds a reader for the file sink's output to the device fixture. The log path goes through
// root::path, the same mapping the tests use when they check that the file does not exist.
class MetricsTest : public testing::DeviceTest {
protected:
    // Reads the whole log and parses each line on its own. A missing file gives an empty vector,
    // so callers check the size before they index. A line that is not valid JSON makes json::parse
    // throw, which fails the test.
    std::vector<json> fileLines() {
        std::vector<json> out;
        auto text = root::readFile(root::path("/var/log/metrics.log"));
        if (!text) return out;
        // The text after the last newline is an empty piece, and parsing it would throw, so empty
        // pieces are skipped.
        for (const auto& line : strings::split(*text, "\n"))
            if (!line.empty()) out.push_back(json::parse(line));
        return out;
    }
};

TEST_F(MetricsTest, SubmissionsKeepComponentMetricAndContainer) {
    auto connection = MetricsConnection::create("com.example.telephony");
    ASSERT_TRUE(connection->submit(0x81f0001, MetricContainer::withDictionary("CallEnd", Value::dictionary({{"duration", 12}}))));
    ASSERT_TRUE(connection->submit(7, MetricContainer::withBytes("Encoded", Bytes{0x08, 0x96, 0x01})));
    // The name is the only thing wrong with this container: an empty dictionary is accepted as a
    // payload elsewhere in these tests.
    EXPECT_FALSE(connection->submit(8, MetricContainer::withDictionary("", Value::dictionary({}))));

    auto subs = recorder().submissions();
    // Three submissions were tried and two are recorded, so a refused one leaves no trace. The
    // size is asserted because the lines below index into the vector.
    ASSERT_EQ(subs.size(), 2u);
    EXPECT_EQ(subs[0].component, "com.example.telephony");
    EXPECT_EQ(subs[0].metricId, 0x81f0001u);
    EXPECT_EQ(subs[0].name, "CallEnd");
    EXPECT_EQ(subs[0].payload["duration"], Value(12));
    // Exact equality holds only while the test's wall clock stands still between the submit and
    // this reading.
    EXPECT_EQ(subs[0].wallNanoseconds, time::wallNanoseconds());
    EXPECT_TRUE(subs[1].hasBytes);
    EXPECT_EQ(subs[1].bytes, (Bytes{0x08, 0x96, 0x01}));
}

TEST_F(MetricsTest, AQueryRunsTheCallbacksOfThatMetricOnLiveConnectionsOfTheComponent) {
    auto a = MetricsConnection::create("35");
    // Registers the same metric under a different component, so a query that ignored the component
    // would add "other" to the list.
    auto other = MetricsConnection::create("36");
    std::vector<std::string> asked;
    ASSERT_TRUE(a->registerQueriableMetricCallback([&](uint32_t id) { asked.push_back("a1:" + std::to_string(id)); }, 0x230001));
    // A second registration for the metric replaces the first.
    ASSERT_TRUE(a->registerQueriableMetricCallback([&](uint32_t id) { asked.push_back("a:" + std::to_string(id)); }, 0x230001));
    ASSERT_TRUE(other->registerQueriableMetricCallback([&](uint32_t) { asked.push_back("other"); }, 0x230001));
    // A null callback is refused and leaves nothing registered, which is why the query for
    // 0x230002 below counts 0.
    EXPECT_FALSE(a->registerQueriableMetricCallback(nullptr, 0x230002));

    // The result is the number of callbacks that ran. Two registrations were made on this
    // connection but the count is 1, because the second took the place of the first.
    EXPECT_EQ(queryMetric("35", 0x230001), 1u);
    EXPECT_EQ(queryMetric("35", 0x230002), 0u);
    // The callback receives the metric's identifier: 0x230001 is 2293761, so the one entry is
    // "a:2293761".
    EXPECT_EQ(asked, (std::vector<std::string>{"a:" + std::to_string(0x230001)}));
    // A connection that is gone is not asked.
    a.reset();
    EXPECT_EQ(queryMetric("35", 0x230001), 0u);
    EXPECT_EQ(asked.size(), 1u);
}

// Another process asks by the component's query notification, with the metric as its state.
TEST_F(MetricsTest, AQueryNotificationAsksTheComponentForTheMetricInItsState) {
    auto c = MetricsConnection::create("35");
    std::vector<uint32_t> asked;
    ASSERT_TRUE(c->registerQueriableMetricCallback([&](uint32_t id) { asked.push_back(id); }, 0x230002));
    EXPECT_EQ(queryNotificationName("35"), "com.quillon.metrics.query.35");
    int token = 0;
    ASSERT_EQ(notify::notify_register_check("com.quillon.metrics.query.35", &token), notify::NOTIFY_STATUS_OK);
    // Three states are tried: the registered metric, one without a callback, and 2^40, which does
    // not fit the 32-bit identifier. Cut down to 32 bits the last would become 0, so it has to be
    // rejected before it is narrowed.
    for (uint64_t id : {uint64_t(0x230002), uint64_t(0x230001), uint64_t(1) << 40}) {
        // The state is set before the post because the receiver reads it when the notification
        // arrives. A name holds one state at a time, so each round is drained before the next
        // value overwrites it.
        ASSERT_EQ(notify::notify_set_state(token, id), notify::NOTIFY_STATUS_OK);
        ASSERT_EQ(notify::notify_post("com.quillon.metrics.query.35"), notify::NOTIFY_STATUS_OK);
        drain();
    }
    // Only the registered metric ran; an identifier out of range asks for nothing.
    EXPECT_EQ(asked, std::vector<uint32_t>{0x230002});
    notify::notify_cancel(token);
}

TEST_F(MetricsTest, ALoggingQueryRunsTheLoggingCallbackOfLiveConnectionsOfTheComponent) {
    // Unlike a metric query, a logging query names only the component, so a connection has a
    // single logging callback rather than one for each metric.
    auto a = MetricsConnection::create("35");
    auto other = MetricsConnection::create("36");
    std::vector<std::string> asked;
    EXPECT_FALSE(a->registerLoggingQueryCallback(nullptr));
    ASSERT_TRUE(a->registerLoggingQueryCallback([&](const Value&) { asked.push_back("a1"); }));
    // A second registration replaces the first.
    ASSERT_TRUE(a->registerLoggingQueryCallback([&](const Value& r) { asked.push_back("a:" + r.getString("dump").value_or("")); }));
    ASSERT_TRUE(other->registerLoggingQueryCallback([&](const Value&) { asked.push_back("other"); }));

    EXPECT_EQ(queryLogging("35", Value::dictionary({{"dump", "true"}})), 1u);
    EXPECT_EQ(asked, (std::vector<std::string>{"a:true"}));
    a.reset();
    EXPECT_EQ(queryLogging("35", Value::dictionary({})), 0u);
    EXPECT_EQ(asked.size(), 1u);
}

// Another process asks by the component's logging-query notification and is answered under its
// id; a post without an id or a request dictionary is dropped unanswered.
TEST_F(MetricsTest, ALoggingQueryNotificationIsRunOnTheLoggingQueueAndAnswered) {
    auto c = MetricsConnection::create("35");
    std::vector<Value> requests;
    ASSERT_TRUE(c->registerLoggingQueryCallback([&](const Value& r) { requests.push_back(r); }));
    EXPECT_EQ(loggingQueryNotificationName("35"), "com.quillon.metrics.logging-query.35");
    std::vector<Value> answers;
    auto& center = notify::DistributedCenter::defaultCenter();
    // The observer is in place before the first post, so an answer to any of the three posts would
    // be collected.
    auto token = center.addImmediateObserver(loggingAnswerNotificationName("35"), std::nullopt,
                                             [&](const notify::DistributedNotification& n) { answers.push_back(n.userInfo); });
    ASSERT_TRUE(token);
    const Value request = Value::dictionary({{"enableQRM", "true"}});
    // The first post has no id, the second has a string where the request dictionary belongs, and
    // the third is complete. Only the third should reach the callback.
    const Value posts[] = {
        Value::dictionary({{"request", request}}),
        Value::dictionary({{"id", 7}, {"request", "enableQRM"}}),
        Value::dictionary({{"id", 8}, {"request", request}}),
    };
    for (const Value& userInfo : posts) {
        ASSERT_TRUE(center.post(loggingQueryNotificationName("35"), std::nullopt, userInfo).ok());
        // Lets the logging queue finish this post, callback and answer included, before the next
        // one is sent.
        drain();
    }
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0], request);
    ASSERT_EQ(answers.size(), 1u);
    // The answer carries the id of its post, so 8 ties it to the third post and shows that the one
    // with id 7 got none.
    EXPECT_EQ(answers[0].getInt("id"), 8);
    EXPECT_EQ(answers[0].getInt("handled"), 1);
    center.removeObserver(*token);
}

// A logging request can make a component dump its state or stop: a poster without the
// entitlement is not heeded.
TEST_F(MetricsTest, ALoggingQueryOfAnUnentitledPosterIsDroppedUnanswered) {
    auto c = MetricsConnection::create("35");
    int ran = 0;
    ASSERT_TRUE(c->registerLoggingQueryCallback([&](const Value&) { ++ran; }));
    int answers = 0;
    auto& center = notify::DistributedCenter::defaultCenter();
    auto token = center.addImmediateObserver(loggingAnswerNotificationName("35"), std::nullopt,
                                             [&](const notify::DistributedNotification&) { ++answers; });
    ASSERT_TRUE(token);
    // The parent is a running process other than this one, so it has a real start time to look up.
    // The assertion below makes sure of that, since a zero would turn the first case into a repeat
    // of the last.
    const int32_t other = int32_t(::getppid());
    const uint64_t otherStart = notify::detail::startTimeOfProcess(other);
    ASSERT_NE(otherStart, 0u);
    // The poster is given with its true start time, with one that does not match, and with none.
    // The request itself is well formed in each round, so the poster is the only reason left to
    // drop it.
    for (uint64_t start : {otherStart, otherStart + 1, uint64_t(0)}) {
        // Posts made within this scope count as coming from the given process and start time. The
        // scope ends with each round, so the next one starts from the test's own identity.
        notify::detail::PostPosterScope posting(other, start);
        ASSERT_TRUE(center.post(loggingQueryNotificationName("35"), std::nullopt,
                                Value::dictionary({{"id", 1}, {"request", Value::dictionary({{"dump", "true"}})}}))
                        .ok());
        drain();
    }
    EXPECT_EQ(ran, 0);
    EXPECT_EQ(answers, 0);
    center.removeObserver(*token);
}

TEST_F(MetricsTest, TheServicesInjectedFailuresReachTheClient) {
    // The refusal is set per component and applies to both forms of create, with and without the
    // second argument. A refused create returns an empty pointer, which callers have to check.
    setConnectionRefused("35", true);
    EXPECT_FALSE(MetricsConnection::create("35"));
    EXPECT_FALSE(MetricsConnection::create("35", true));
    setConnectionRefused("35", false);
    auto c = MetricsConnection::create("35");
    ASSERT_TRUE(c);

    setQueriableRegistrationRefused(0x230003, true);
    EXPECT_FALSE(c->registerQueriableMetricCallback([](uint32_t) {}, 0x230003));
    // A refused registration leaves no callback behind, so the query finds nothing to run.
    EXPECT_EQ(queryMetric("35", 0x230003), 0u);

    setSubmissionFails(9, true);
    EXPECT_FALSE(c->submit(9, MetricContainer::withDictionary("Nine", Value::dictionary({}))));
    // A failed submission is reported to the caller and is not recorded. After the switch is
    // cleared the same call succeeds, and the count goes from 0 to 1.
    EXPECT_TRUE(recorder().submissions().empty());
    setSubmissionFails(9, false);
    EXPECT_TRUE(c->submit(9, MetricContainer::withDictionary("Nine", Value::dictionary({}))));
    EXPECT_EQ(recorder().submissions().size(), 1u);
}

TEST_F(MetricsTest, AContainerIsGivenOnlyForAWantedMetric) {
    auto c = MetricsConnection::create("57", true);
    EXPECT_TRUE(c->blocksOnConfiguration());
    EXPECT_TRUE(c->containerForMetric(7, "Seven").has_value());
    // The switch is per metric: 7 stops giving containers while 8 still does. A caller can
    // therefore skip building a payload when it gets no container.
    setMetricWanted(7, false);
    EXPECT_FALSE(c->containerForMetric(7, "Seven").has_value());
    EXPECT_TRUE(c->containerForMetric(8, "Eight").has_value());
    setMetricWanted(7, true);
    auto container = c->containerForMetric(7, "Seven");
    ASSERT_TRUE(container.has_value());
    // The container already has its name from containerForMetric, so only the payload is set here.
    container->setMetric(Value::dictionary({{"k", Value(int64_t(1))}}));
    EXPECT_TRUE(c->submit(7, *container));
    ASSERT_EQ(recorder().submissions().size(), 1u);
    EXPECT_EQ(recorder().submissions()[0].payload, Value::dictionary({{"k", Value(int64_t(1))}}));
}

// A container asked for by identifier alone takes its name from the metric put in it; one that
// never gets a metric class is refused.
TEST_F(MetricsTest, AContainerForAnIdentifierIsNamedByItsMetricsClass) {
    auto c = MetricsConnection::create("27", true);
    auto container = c->containerForMetric(9);
    ASSERT_TRUE(container.has_value());
    // The refusal does not use up the container: the same one is accepted below once it has a
    // name, and only that second submission is recorded.
    EXPECT_FALSE(c->submit(9, *container));
    container->setMetric("SpeechHeard", Value::dictionary({{"ms", Value(int64_t(40))}}));
    EXPECT_TRUE(c->submit(9, *container));
    ASSERT_EQ(recorder().submissions().size(), 1u);
    EXPECT_EQ(recorder().submissions()[0].name, "SpeechHeard");
    EXPECT_EQ(recorder().submissions()[0].component, "27");
    setMetricWanted(9, false);
    EXPECT_FALSE(c->containerForMetric(9).has_value());
    setMetricWanted(9, true);
}

TEST_F(MetricsTest, RecordsByClassNameCollectFieldsRepeatedFieldsAndNestedRecords) {
    auto record = MetricRecord::create("MTXSampleReport");
    ASSERT_TRUE(record);
    // The nested record is filled before it is put in the outer one, and is then used twice: once
    // as a single field and once as a repeated one.
    auto part = MetricRecord::create("MTXSamplePart");
    part->set("bytesIn", Value(uint64_t(1200)));
    record->set("reason", Value(3));
    record->set("reason", Value(4));  // a second set replaces
    record->add("events", Value(5));
    record->add("events", Value(6));
    record->set("part", *part);
    // A repeated field is an array even with one element, so "parts" becomes a list holding one
    // dictionary while "part" is the dictionary itself.
    record->add("parts", *part);
    EXPECT_EQ(record->repeatedCount("events"), 2u);
    EXPECT_EQ(*record->field("events"), Value::array({Value(5), Value(6)}));
    // A field that was not set gives a null pointer, so a caller must check before dereferencing
    // as the line above does.
    EXPECT_EQ(record->field("missing"), nullptr);
    EXPECT_EQ(record->dictionary(),
              Value::dictionary({{"events", Value::array({Value(5), Value(6)})},
                                 {"part", Value::dictionary({{"bytesIn", Value(uint64_t(1200))}})},
                                 {"parts", Value::array({Value::dictionary({{"bytesIn", Value(uint64_t(1200))}})})},
                                 {"reason", Value(4)}}));

    setMetricRecordClassAvailable("MTXSampleReport", false);
    // With its class unavailable a record cannot be created, and the caller gets null instead of
    // an empty record.
    EXPECT_EQ(MetricRecord::create("MTXSampleReport"), nullptr);
    EXPECT_EQ(MetricRecord::create(""), nullptr);
    setMetricRecordClassAvailable("MTXSampleReport", true);
    EXPECT_TRUE(MetricRecord::create("MTXSampleReport"));
}

TEST_F(MetricsTest, CountersAddSetAndCollectDistributions) {
    addValueForScalarKey("calls", 1);
    addValueForScalarKey("calls", 2);
    setValueForScalarKey("level", 40);
    addValueForScalarKey("level", -5);
    setValueForScalarKey("calls", 10);
    addValueForScalarKey("calls", 1);
    pushValueForDistributionKey("rssi", -70.5);
    pushValueForDistributionKey("rssi", -60);
    // Adding to a new key starts from zero, and setting replaces the total. For "calls" that is 1
    // + 2 = 3, then set to 10, then 11; for "level" it is 40 - 5 = 35.
    EXPECT_EQ(recorder().counters(), (std::map<std::string, int64_t>{{"calls", 11}, {"level", 35}}));
    EXPECT_EQ(recorder().distributions()["rssi"], (std::vector<double>{-70.5, -60}));
    auto scalars = recorder().ofKind(Kind::Scalar);
    // Each of the six add and set calls leaves its own record; the two distribution values are of
    // another kind and are not counted here.
    ASSERT_EQ(scalars.size(), 6u);
    EXPECT_EQ(scalars[1].value, 3) << "a scalar record carries the new total";

    // Clearing drops the running totals as well as the records, so a later add would start from
    // zero again.
    recorder().clear();
    EXPECT_TRUE(recorder().counters().empty());
    EXPECT_TRUE(recorder().records().empty());
}

TEST_F(MetricsTest, AnIntervalSinceAMonotonicStartIsPushedInSeconds) {
    uint64_t start = getMonotonicTime();
    // Moves the test clock by hand, so the interval is exactly 2500 ms and the result 2.5 s
    // without any waiting.
    clock().advance(std::chrono::milliseconds(2500));
    EXPECT_DOUBLE_EQ(pushTimeIntervalForDistributionKeySinceStartTime("shown", start), 2.5);
    // A start the service has not reached yet counts as no time at all.
    EXPECT_EQ(pushTimeIntervalForDistributionKeySinceStartTime("shown", getMonotonicTime() + 1000), 0.0);
    EXPECT_EQ(recorder().distributions()["shown"], (std::vector<double>{2.5, 0.0}));
}

TEST_F(MetricsTest, PowerLogStackshotsAndTracePointsAreRecordedInOrder) {
    powerLogEvent("Telephony", "CallStart", Value::dictionary({{"type", "voice"}}));
    requestStackshot("watchdog: main queue stuck 60 s");
    tracePoint(0x2a);
    // Arguments of different integer types are stored as 64-bit unsigned values. The int64_t -1
    // becomes UINT64_MAX, and the uint8_t 4 is kept as the number 4.
    tracePoint(0x2b, 1, 2u, int64_t(-1), uint8_t(4));
    auto all = recorder().records();
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0].kind, Kind::PowerLog);
    EXPECT_EQ(all[0].category, "Telephony");
    EXPECT_EQ(all[0].payload["type"], Value("voice"));
    EXPECT_EQ(all[1].kind, Kind::Stackshot);
    EXPECT_EQ(all[1].name, "watchdog: main queue stuck 60 s");
    EXPECT_EQ(all[1].value, 0) << "no exception code given";
    EXPECT_TRUE(all[2].args.empty());
    EXPECT_EQ(all[3].args, (std::vector<uint64_t>{1, 2, UINT64_MAX, 4}));
}

// The NFC daemon's registered events (client 47) as it logs them, read back in order.
TEST_F(MetricsTest, RegisteredPowerLogEventsOfAClientAreRecordedUnderItsNumber) {
    constexpr int kNfcClient = 47;
    struct Case {
        const char* name;
        Value dictionary;
    };
    // "Field" appears twice with opposite states, so the comparison by index below also shows that
    // events are neither merged nor reordered.
    const Case cases[] = {
        {"Field", Value::dictionary({{"State", true}})},
        {"Field", Value::dictionary({{"State", false}})},
        {"Card", Value::dictionary({{"AuthorizedStatus", 1}})},
        {"Transaction", Value::dictionary({{"Status", 0}})},
    };
    for (const Case& c : cases) {
        // Asks first and logs second, the order a client follows so that it can leave out an event
        // that is not wanted.
        ASSERT_TRUE(powerLogShouldLogRegisteredEvent(kNfcClient, c.name)) << c.name;
        powerLogRegisteredEvent(kNfcClient, c.name, c.dictionary);
    }
    auto logged = recorder().ofKind(Kind::PowerLog);
    // The sizes must agree before the loop uses the same index for both lists.
    ASSERT_EQ(logged.size(), std::size(cases));
    for (size_t i = 0; i < logged.size(); ++i) {
        EXPECT_EQ(logged[i].category, "47");
        EXPECT_EQ(logged[i].name, cases[i].name);
        EXPECT_EQ(logged[i].payload, cases[i].dictionary) << cases[i].name;
    }

    // A refusal is per client and event name.
    setPowerLogAcceptsRegisteredEvents(kNfcClient, "Card", false);
    EXPECT_FALSE(powerLogShouldLogRegisteredEvent(kNfcClient, "Card"));
    EXPECT_TRUE(powerLogShouldLogRegisteredEvent(kNfcClient, "Field"));
    // Client 48 still gets a yes for "Card", and client 47 for "Field", so the refusal needs both
    // the number and the name to match.
    EXPECT_TRUE(powerLogShouldLogRegisteredEvent(kNfcClient + 1, "Card"));
    setPowerLogAcceptsRegisteredEvents(kNfcClient, "Card", true);
    EXPECT_TRUE(powerLogShouldLogRegisteredEvent(kNfcClient, "Card"));
}

TEST_F(MetricsTest, StaticProbesAreRecordedOnlyWhileSwitchedOn) {
    EXPECT_FALSE(staticProbesEnabled());
    // A probe fired while the switch is off is lost, not kept for later: after switching on, only
    // the second call is recorded.
    fireStaticProbe("ExampleServer", "ClientCreated", {Value(int64_t(7)), Value("com.example.app")});
    EXPECT_TRUE(recorder().ofKind(Kind::StaticProbe).empty());

    setStaticProbesEnabled(true);
    // The sink has to be on before the probe is fired, since the line is written for records made
    // while it is on.
    setFileSinkEnabled(true);
    fireStaticProbe("ExampleServer", "ClientCreated", {Value(int64_t(7)), Value("com.example.app")});
    auto probes = recorder().ofKind(Kind::StaticProbe);
    ASSERT_EQ(probes.size(), 1u);
    EXPECT_EQ(probes[0].category, "ExampleServer");
    EXPECT_EQ(probes[0].name, "ClientCreated");
    EXPECT_EQ(probes[0].payload, Value::array({Value(int64_t(7)), Value("com.example.app")}));
    auto lines = fileLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["kind"], "probe");
    EXPECT_EQ(lines[0]["provider"], "ExampleServer");
    EXPECT_EQ(lines[0]["args"], json::parse(R"([7,"com.example.app"])"));
}

TEST_F(MetricsTest, StaticProbesStartSwitchedOnWhenTheEnvironmentSaysSo) {
    struct Case {
        const char* value;  // none: unset
        bool on;
    };
    // Being set is not enough to switch the probes on: "0" leaves them off just as an unset
    // variable does.
    const Case cases[] = {{nullptr, false}, {"", false}, {"0", false}, {"1", true}, {"YES", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        if (c.value) ::setenv(kStaticProbesEnvironment, c.value, 1);
        else ::unsetenv(kStaticProbesEnvironment);
        // The reset comes after the environment change, because the new value shows only once the
        // service starts afresh.
        resetSingletonsForTests();
        EXPECT_EQ(staticProbesEnabled(), c.on);
    }
    ::unsetenv(kStaticProbesEnvironment);
    // A second reset after the variable is removed, so that the switched-on state of the last case
    // does not stay behind.
    resetSingletonsForTests();
    EXPECT_FALSE(staticProbesEnabled());
}

TEST_F(MetricsTest, KeepsOnlyTheLastRecords) {
    // Uses the loop index as the metric id, so the ids show which records were dropped. Ten more
    // than the limit are made, ids 0 to 9 fall out, and the oldest one left is 10.
    for (uint32_t i = 0; i < kMaxRecords + 10; ++i) tracePoint(i);
    auto all = recorder().records();
    ASSERT_EQ(all.size(), kMaxRecords);
    EXPECT_EQ(all.front().metricId, 10u);
}

TEST_F(MetricsTest, FileSinkIsOffInTestsAndWritesOneJsonLinePerRecordWhenOn) {
    EXPECT_FALSE(fileSinkEnabled());
    requestStackshot("not written");
    EXPECT_FALSE(std::filesystem::exists(root::path("/var/log/metrics.log")));

    setFileSinkEnabled(true);
    auto connection = MetricsConnection::create("com.example.shell");
    connection->submit(3, MetricContainer::withDictionary("Wake", Value::dictionary({{"ok", true}, {"n", 2}})));
    connection->submit(4, MetricContainer::withBytes("Raw", Bytes{0xab, 0x01}));
    addValueForScalarKey("wakes", 2);
    pushValueForDistributionKey("latency", 0.25);
    powerLogEvent("Display", "On", Value::dictionary({}));
    // The byte 0xff is not valid UTF-8, and the JSON library's default dump throws on such text.
    // The line must still be written and parse, which fileLines() checks by reading it.
    requestStackshot("bad \xff name", 0xBAAAAAAD);
    tracePoint(9, 5);

    auto lines = fileLines();
    // One line for each of the seven calls made since the sink was switched on; the earlier
    // stackshot is not among them.
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[0]["kind"], "submission");
    EXPECT_EQ(lines[0]["component"], "com.example.shell");
    EXPECT_EQ(lines[0]["metric"], 3);
    EXPECT_EQ(lines[0]["payload"], json::parse(R"({"ok":true,"n":2})"));
    EXPECT_EQ(lines[0]["time"], time::wallNanoseconds());
    // Bytes are written as lowercase hex with two digits each, so 0x01 keeps its leading zero.
    EXPECT_EQ(lines[1]["bytes"], "ab01");
    EXPECT_EQ(lines[2], json::parse(lines[2].dump()));
    EXPECT_EQ(lines[2]["kind"], "scalar");
    EXPECT_EQ(lines[2]["value"], 2);
    EXPECT_EQ(lines[3]["value"], 0.25);
    EXPECT_EQ(lines[4]["category"], "Display");
    EXPECT_EQ(lines[5]["kind"], "stackshot");
    // The code is above the signed 32-bit range, so it must be written as 3131746989 and not as a
    // negative number.
    EXPECT_EQ(lines[5]["exceptionCode"], 0xBAAAAAAD);
    EXPECT_EQ(lines[6]["args"], json::parse("[5]"));
}

}  // namespace
}  // namespace kestros::metrics

// The scripted configuration-script engine: answer texts, delivery on the run loop after the
// scripted delay, evaluations that never answer, and sources that leave their loop.

#include <gtest/gtest.h>

#include "kestros/net/PacEngine.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"
#include "kestros/runloop/RunLoop.h"
#include "kestros/runloop/Source.h"
#include "kestros/testing/DeviceTest.h"

namespace {

using namespace kestros;
using kestros::plist::Value;
using std::chrono::seconds;

class PacEngineTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        net::pacScriptedReset();
    }
    void TearDown() override {
        net::pacScriptedReset();
        DeviceTest::TearDown();
    }
    void settle() {
        for (int i = 0; i < 3; ++i) {
            drain();
            runloop::RunLoop::main()->runInMode(runloop::kDefaultMode, 0.0);
        }
    }
    struct Outcome {
        int calls = 0;
        std::optional<Value> proxies;
        std::optional<Error> error;
    };
    std::shared_ptr<runloop::Source> start(const std::string& key, const std::shared_ptr<Outcome>& out) {
        auto source = net::pacCreateRunLoopSourceForScript(key, "https://www.example/", [out](auto proxies, auto error) {
            ++out->calls;
            out->proxies = std::move(proxies);
            out->error = std::move(error);
        });
        runloop::RunLoop::main()->addSource(source, runloop::kCommonModes);
        return source;
    }
};

TEST_F(PacEngineTest, AnswerTextsReadAsProxyLists) {
    struct Case {
        const char* text;
        std::vector<std::vector<std::string>> expected;  // type, host, port, version
    } cases[] = {
        {"DIRECT", {{"None"}}},
        {"PROXY px.lan:8080; DIRECT", {{"HTTP", "px.lan", "8080"}, {"None"}}},
        {"  proxy px.lan:3128 ;socks4 s.lan:1080; SOCKS5 [fe80::1]:1081;", 
         {{"HTTP", "px.lan", "3128"}, {"SOCKS", "s.lan", "1080", "4"}, {"SOCKS", "fe80::1", "1081", "5"}}},
        {"HTTPS secure.lan:443; HTTP plain.lan", {{"HTTPS", "secure.lan", "443"}, {"HTTP", "plain.lan", "0"}}},
        {"SOCKS s.lan:1080", {{"SOCKS", "s.lan", "1080", "5"}}},
    };
    for (auto& c : cases) {
        auto list = net::pacParseAnswer(c.text);
        ASSERT_TRUE(list) << c.text;
        ASSERT_EQ(list->size(), c.expected.size()) << c.text;
        for (size_t i = 0; i < c.expected.size(); ++i) {
            const Value& d = (*list)[i];
            const auto& e = c.expected[i];
            EXPECT_EQ(d.getString(net::kPacProxyTypeKey), e[0]) << c.text;
            if (e.size() > 1) {
                EXPECT_EQ(d.getString(net::kPacProxyHostKey), e[1]) << c.text;
                EXPECT_EQ(d.getInt(net::kPacProxyPortKey), std::stoll(e[2])) << c.text;
            }
            if (e.size() > 3) {
                EXPECT_EQ(d.getString(net::kPacSOCKSVersionKey), e[3]) << c.text;
            }
        }
    }
    for (const char* bad : {"", " ; ", "PROXY", "PROXY :80", "PROXY h:99999", "PROXY h:8x", "TELEPORT h:1",
                            "DIRECT now", "PROXY fe80::1:80", "PROXY [fe80::1", "PROXY a b:1"})
        EXPECT_FALSE(net::pacParseAnswer(bad)) << bad;
}

TEST_F(PacEngineTest, AnswersArriveOnTheLoopAfterTheirDelay) {
    net::PacScriptedAnswer answer;
    answer.text = "PROXY px.lan:8080";
    answer.delay = seconds(2);
    net::pacScriptedSetAnswer("script", answer);
    auto out = std::make_shared<Outcome>();
    auto source = start("script", out);
    settle();
    EXPECT_EQ(net::pacScriptedEvaluationCount("script"), 1u);
    EXPECT_EQ(net::pacScriptedLastTarget("script"), "https://www.example/");
    EXPECT_EQ(out->calls, 0);
    advance(seconds(2));
    settle();
    ASSERT_EQ(out->calls, 1);
    ASSERT_TRUE(out->proxies);
    EXPECT_EQ((*out->proxies)[size_t(0)].getString(net::kPacProxyHostKey), "px.lan");
    EXPECT_FALSE(out->error);
    source->signal();
    settle();
    EXPECT_EQ(out->calls, 1) << "called once";
    runloop::RunLoop::main()->removeSource(source, runloop::kCommonModes);
}

TEST_F(PacEngineTest, ErrorsNeverAnsweringAndLeavingTheLoop) {
    net::PacScriptedAnswer failing;
    failing.errorCode = net::kPacErrorTimedOut;
    net::pacScriptedSetAnswer("failing", failing);
    net::PacScriptedAnswer bad;
    bad.text = "NONSENSE";
    net::pacScriptedSetAnswer("bad", bad);
    net::PacScriptedAnswer silent;
    silent.neverAnswers = true;
    net::pacScriptedSetAnswer("silent", silent);
    net::PacScriptedAnswer late;
    late.text = "DIRECT";
    late.delay = seconds(5);
    net::pacScriptedSetAnswer("late", late);

    struct Case {
        const char* key;
        std::optional<int64_t> code;
    } cases[] = {{"failing", net::kPacErrorTimedOut}, {"bad", net::kPacErrorBadAnswer}, {"unknown", net::kPacErrorNoEngine}};
    std::vector<std::shared_ptr<runloop::Source>> sources;
    for (auto& c : cases) {
        auto out = std::make_shared<Outcome>();
        sources.push_back(start(c.key, out));
        settle();
        ASSERT_EQ(out->calls, 1) << c.key;
        ASSERT_TRUE(out->error) << c.key;
        EXPECT_EQ(out->error->domain(), net::kNetErrorDomain);
        EXPECT_EQ(out->error->code(), *c.code) << c.key;
        EXPECT_FALSE(out->proxies);
    }
    auto quiet = std::make_shared<Outcome>();
    sources.push_back(start("silent", quiet));
    auto gone = std::make_shared<Outcome>();
    auto leaving = start("late", gone);
    settle();
    runloop::RunLoop::main()->removeSource(leaving, runloop::kCommonModes);
    advance(seconds(60));
    settle();
    EXPECT_EQ(quiet->calls, 0);
    EXPECT_EQ(gone->calls, 0) << "a source that left its loop calls nobody";
    EXPECT_EQ(gone.use_count(), 1) << "and no longer holds its callback";
    for (auto& s : sources) runloop::RunLoop::main()->removeSource(s, runloop::kCommonModes);
    EXPECT_FALSE(net::pacCreateRunLoopSourceForURL("", "https://x/", [](auto, auto) {}));
    EXPECT_FALSE(net::pacCreateRunLoopSourceForScript("s", "", [](auto, auto) {}));
}

TEST_F(PacEngineTest, TheDevicesAnswerFileServesWhatTestsDidNotSet) {
    const auto file = root::path(net::kPacAnswersFile);
    ASSERT_TRUE(root::createDirectories(file.parent_path(), 0755).ok());
    ASSERT_TRUE(plist::writeFile(file,
                                 Value::dictionary({{"from-file", Value::dictionary({{"answer", Value("PROXY f.lan:81")},
                                                                                     {"delay_ms", Value::integer(int64_t(1500))}})},
                                                    {"odd", Value("not an entry")}}),
                                 plist::Format::Xml)
                    .ok());
    auto fromFile = std::make_shared<Outcome>();
    auto odd = std::make_shared<Outcome>();
    auto a = start("from-file", fromFile);
    auto b = start("odd", odd);
    settle();
    EXPECT_EQ(fromFile->calls, 0);
    ASSERT_EQ(odd->calls, 1);
    EXPECT_EQ(odd->error->code(), net::kPacErrorNoEngine);
    advance(std::chrono::milliseconds(1500));
    settle();
    ASSERT_EQ(fromFile->calls, 1);
    EXPECT_EQ((*fromFile->proxies)[size_t(0)].getString(net::kPacProxyHostKey), "f.lan");
    for (auto& s : {a, b}) runloop::RunLoop::main()->removeSource(s, runloop::kCommonModes);

    auto negative = net::pacScriptedAnswerFromValue(Value::dictionary({{"delay_ms", Value::integer(int64_t(-5))}}));
    ASSERT_TRUE(negative);
    EXPECT_EQ(negative->delay.count(), 0);
    EXPECT_FALSE(net::pacScriptedAnswerFromValue(Value("x")));
}

}  // namespace

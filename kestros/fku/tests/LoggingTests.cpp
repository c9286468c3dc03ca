#include <atomic>
#include <map>
#include <thread>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kestros/fku/LogServer.h"
#include "kestros/fku/MemoryBufferedLogWriter.h"
#include "kestros/fku/StaticLogger.h"
#include "kestros/testing/DeviceTest.h"

namespace fku = kestros::fku;
namespace qpc = kestros::qpc;
namespace dispatch = kestros::dispatch;
using namespace fku::level;

namespace {

// Records every message and flush; optionally finishes its flush later, through the group.
class RecordingWriter : public fku::LogWriter {
public:
    std::vector<fku::LogMessage> messages;
    int flushes = 0;
    int starts = 0;
    bool deferFlush = false;
    std::vector<dispatch::Group> heldGroups;

    void start() override { ++starts; }
    void flush(dispatch::Group& group) override {
        ++flushes;
        if (deferFlush) {
            group.enter();
            heldGroups.push_back(group);
        }
    }
    void finishFlushes() {
        for (auto& g : heldGroups) g.leave();
        heldGroups.clear();
    }

protected:
    void writeMessage(const fku::LogMessage& m) override { messages.push_back(m); }
};

// Counts how often it was formatted, to show that disabled messages are not formatted.
struct Counted {
    int* count;
};
std::ostream& operator<<(std::ostream& os, const Counted& c) {
    ++*c.count;
    return os << "counted";
}

qpc::ObjectPtr levelsConfig(std::initializer_list<std::pair<const char*, qpc::ObjectPtr>> levels) {
    auto d = qpc::Object::dictionary();
    for (const auto& [k, v] : levels) d->set(k, v);
    auto config = qpc::Object::dictionary();
    config->set(fku::kDomainLogLevelsKey, d);
    return config;
}

class LoggingTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        memory = fku::MemoryBufferedLogWriter::create(4, fku::MemoryBufferedLogWriter::UNLIMITED);
        server = fku::make_shared_ptr<fku::LogServer>("qrm", memory);
        writer = std::make_shared<RecordingWriter>();
        server->addWriter(writer);
    }
    void TearDown() override {
        server.reset();
        drain();
        DeviceTest::TearDown();
    }
    std::shared_ptr<fku::MemoryBufferedLogWriter> memory;
    std::shared_ptr<fku::LogServer> server;
    std::shared_ptr<RecordingWriter> writer;
};

TEST_F(LoggingTest, DisabledMessagesAreNeverFormatted) {
    fku::StaticLogger logger("evt", server);
    int formatted = 0;
    FKU_LOG(logger, kDebug) << Counted{&formatted};
    logger.stream(kTrace) << Counted{&formatted};
    EXPECT_EQ(formatted, 0);
    FKU_LOG(logger, kInfo) << Counted{&formatted};
    EXPECT_EQ(formatted, 1);
    drain();
    ASSERT_EQ(writer->messages.size(), 1u);
    EXPECT_EQ(writer->messages[0].text, "counted");
}

TEST_F(LoggingTest, DomainLevelsFollowTheConfiguration) {
    fku::StaticLogger pds("atq.client.PDS", server);
    fku::StaticLogger a("a", server);
    fku::StaticLogger other("other", server);
    server->updateConfig(levelsConfig({{"atq.client.PDS", qpc::Object::int64(255)},
                                       {"a", qpc::Object::int64(20)},
                                       {"other", qpc::Object::string("10")}}));
    struct Case {
        const fku::StaticLogger* logger;
        fku::LogLevel level;
        bool enabled;
    } cases[] = {
        {&pds, kFault, false}, {&a, kDebug, true},   {&a, kTrace, false},
        {&other, kInfo, true}, {&other, kDebug, false},  // a string level is ignored: default 40
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.logger->enabled(c.level), c.enabled) << c.logger->getDomain() << " at " << c.level;

    // Level 0 hands the domain back to the default, and it leaves the simple configuration.
    server->updateConfig(levelsConfig({{"a", qpc::Object::int64(0)}}));
    EXPECT_FALSE(a.enabled(kDebug));
    EXPECT_TRUE(a.enabled(kInfo));
    auto simple = server->getSimpleConfig()->getOfType(fku::kDomainLogLevelsKey, qpc::Type::Dictionary);
    ASSERT_TRUE(simple);
    EXPECT_EQ(simple->count(), 1u);
    EXPECT_EQ(simple->getInt64("atq.client.PDS"), 255);
}

TEST_F(LoggingTest, LoggersMadeLaterSeeTheConfiguredLevelAndTheDefaultMoves) {
    server->updateConfig(levelsConfig({{"late", qpc::Object::int64(80)}}));
    fku::StaticLogger late("late", server);
    EXPECT_FALSE(late.enabled(kWarning));
    fku::StaticLogger plain("plain", server);
    auto config = qpc::Object::dictionary();
    config->set(fku::kDefaultLogLevelKey, qpc::Object::int64(10));
    server->updateConfig(config);
    EXPECT_TRUE(plain.enabled(kTrace));
    EXPECT_FALSE(late.enabled(kWarning));
}

TEST_F(LoggingTest, IgnoresConfigurationsThatAreNotDictionaries) {
    fku::StaticLogger a("a", server);
    server->updateConfig(qpc::Object::string("junk"));
    server->updateConfig(nullptr);
    auto config = qpc::Object::dictionary();
    config->set(fku::kDomainLogLevelsKey, qpc::Object::array());
    server->updateConfig(config);
    EXPECT_EQ(a.getLevel(), fku::LogServer::kInitialDefaultLevel);
}

TEST_F(LoggingTest, WritersGetMessagesInOrderWithTheirFields) {
    fku::StaticLogger logger("QRMLogTranslator", "send", server);
    logger.setTag("t");
    logger.logf(kInfo, "n=%d %s", 7, "x");
    logger.log(kError, "second {}", 2);
    {
        auto b = logger.stream(kNotice);
        b << "third " << static_cast<unsigned char>(255);
        b.addMetadata("md");
    }
    EXPECT_TRUE(writer->messages.empty());  // delivered on the server's queue
    drain();
    ASSERT_EQ(writer->messages.size(), 3u);
    EXPECT_EQ(writer->messages[0].text, "n=7 x");
    EXPECT_EQ(writer->messages[0].name, "QRMLogTranslator");
    EXPECT_EQ(writer->messages[0].domain, "send");
    EXPECT_EQ(writer->messages[0].tag, "t");
    EXPECT_EQ(writer->messages[0].level, kInfo);
    EXPECT_EQ(writer->messages[1].text, "second 2");
    EXPECT_EQ(writer->messages[2].text, "third 255");
    EXPECT_EQ(writer->messages[2].metadata, std::vector<std::string>{"md"});
}

TEST_F(LoggingTest, SubDomainLoggerHasItsOwnLevel) {
    fku::StaticLogger disp("QRMLogTranslator", "disp", server);
    auto sub = disp.withSubDomain("PDS");
    EXPECT_EQ(sub.getDomain(), "disp.PDS");
    EXPECT_EQ(disp.withSubDomain("").getDomain(), "disp");
    server->setDomainLevel("disp.PDS", kOff);
    EXPECT_FALSE(sub.enabled(kFault));
    EXPECT_TRUE(disp.enabled(kInfo));
}

TEST_F(LoggingTest, MemoryRingKeepsTheNewestAndFlushesToItsTarget) {
    fku::StaticLogger logger("a", server);
    for (int i = 0; i < 6; ++i) logger.log(kInfo, "m{}", i);
    drain();
    auto kept = memory->snapshot();
    ASSERT_EQ(kept.size(), 4u);
    EXPECT_EQ(kept.front()->text, "m2");
    EXPECT_EQ(memory->droppedCount(), 2u);

    auto target = std::make_shared<RecordingWriter>();
    memory->setFlushTarget(target);
    server->flush();
    drain();
    ASSERT_EQ(target->messages.size(), 4u);
    EXPECT_EQ(target->messages.back().text, "m5");
    EXPECT_TRUE(memory->snapshot().empty());
}

TEST_F(LoggingTest, FlushGroupEmptiesOnlyAfterEveryWriterFinished) {
    writer->deferFlush = true;
    fku::StaticLogger logger("a", server);
    logger.log(kInfo, "before flush");
    auto group = server->flush();
    bool done = false;
    group.notify(dispatch::Queue::main(), [&] { done = true; });
    drain();
    EXPECT_EQ(writer->flushes, 1);
    EXPECT_EQ(writer->messages.size(), 1u);  // the message came before the flush
    EXPECT_FALSE(done);
    writer->finishFlushes();
    drain();
    EXPECT_TRUE(done);
}

TEST_F(LoggingTest, StartCallsEveryWriterOnceIncludingLateOnes) {
    server->start();
    server->start();
    auto late = std::make_shared<RecordingWriter>();
    server->addWriter(late);
    drain();
    EXPECT_EQ(writer->starts, 1);
    EXPECT_EQ(late->starts, 1);
}

TEST_F(LoggingTest, FullConfigListsWritersAndLiveTrackedLoggers) {
    struct Component : fku::Loggable {
        using Loggable::Loggable;
    };
    auto alive = std::make_shared<Component>(fku::StaticLogger("local", server));
    auto gone = std::make_shared<Component>(fku::StaticLogger("gone", server));
    fku::TrackedLogger::registerLoggerToServer(server, "local", alive);
    fku::TrackedLogger::registerLoggerToServer(server, "gone", gone);
    gone.reset();
    auto config = server->getConfig();
    EXPECT_EQ(config->getString("kServerName"), "qrm");
    auto tracked = config->getOfType("kTrackedLoggers", qpc::Type::Array);
    ASSERT_TRUE(tracked);
    ASSERT_EQ(tracked->count(), 1u);
    EXPECT_EQ(tracked->at(0)->getString("kDomain"), "local");
    auto writers = config->getOfType("kWriters", qpc::Type::Array);
    ASSERT_TRUE(writers);
    EXPECT_EQ(writers->count(), 2u);
    EXPECT_EQ(writers->at(0)->getString("kName"), "MemoryBufferedLogWriter");
}

TEST_F(LoggingTest, LongTextsAreCutAtACharacterBoundary) {
    fku::StaticLogger logger("a", server);
    std::string text(fku::kMaxLogTextBytes - 1, 'x');
    text += "\xC3\xA9tail";  // a two-byte character across the limit
    logger.write(kInfo, text);
    logger.logf(kInfo, "%s", text.c_str());
    drain();
    ASSERT_EQ(writer->messages.size(), 2u);
    for (const auto& m : writer->messages) {
        EXPECT_EQ(m.text.size(), fku::kMaxLogTextBytes - 1);
    }
}

TEST_F(LoggingTest, LoggerWithoutServerWritesTheSystemLog) {
    fku::StaticLogger alone("alone");
    alone.log(kWarning, "no server {}", 1);
    alone.log(kDebug, "hidden");
    bool found = false;
    for (const auto& line : logs().lines()) {
        EXPECT_EQ(line.find("hidden"), std::string::npos);
        if (line.find("alone: no server 1") != std::string::npos) found = true;
    }
    EXPECT_TRUE(found);
}

TEST_F(LoggingTest, SimpleConfigRoundTripsToAnotherServer) {
    server->setDomainLevel("a", kTrace);
    server->setDomainLevel("b", kOff);
    server->setDefaultLevel(kNotice);
    auto other = fku::make_shared_ptr<fku::LogServer>("other", nullptr);
    other->updateConfig(server->getSimpleConfig());
    EXPECT_EQ(other->getDomainLevel("a"), kTrace);
    EXPECT_EQ(other->getDomainLevel("b"), kOff);
    EXPECT_EQ(other->getDomainLevel("unset"), kNotice);
    EXPECT_TRUE(other->getSimpleConfig()->equals(*server->getSimpleConfig()));
}

class ThreadedLoggingTest : public kestros::testing::ThreadedDeviceTest {};

TEST_F(ThreadedLoggingTest, MessagesFromManyThreadsAllArriveBeforeTheFlushCompletes) {
    auto server = fku::make_shared_ptr<fku::LogServer>("qrm", nullptr);
    auto writer = std::make_shared<RecordingWriter>();
    server->addWriter(writer);
    constexpr int kThreads = 4, kEach = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            fku::StaticLogger logger("t" + std::to_string(t), server);
            for (int i = 0; i < kEach; ++i) logger.log(kInfo, "{}", i);
        });
    for (auto& t : threads) t.join();
    ASSERT_TRUE(server->flush().wait(std::chrono::seconds(60)));
    ASSERT_EQ(writer->messages.size(), size_t(kThreads * kEach));
    // Each thread's messages keep their order.
    std::map<std::string, int> next;
    for (const auto& m : writer->messages) EXPECT_EQ(std::stoi(m.text), next[m.domain]++);
}

TEST(LogLevelNames, LettersAndNames) {
    struct Case {
        fku::LogLevel level;
        char letter;
    } cases[] = {{10, 'T'}, {20, 'D'}, {40, 'I'}, {50, 'N'}, {70, 'W'}, {80, 'E'}, {100, 'F'}, {30, '?'}};
    for (const auto& c : cases) EXPECT_EQ(fku::levelLetter(c.level), c.letter) << c.level;
    EXPECT_EQ(fku::levelName(255), "level(255)");
}

}  // namespace

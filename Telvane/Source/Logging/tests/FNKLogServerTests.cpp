#include "Telvane/Source/Logging/FNKLogServer.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "QRM/Source/PlatformSpecific/QRMPlatform.h"
#include "Telvane/Source/Logging/QRMLogWriter.h"
#include "Telvane/Source/Logging/QRMTextLog.h"
#include "Telvane/Source/Logging/tests/LoggingTestSupport.h"
#include "kestros/base/Singleton.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/qpc/Convert.h"
#include "kestros/testing/DeviceTest.h"

namespace {

using kestros::plist::Value;
using kestros::qpc::Object;
namespace prefs = kestros::prefs;

constexpr const char* kDomain = "com.quillon.telvane";
constexpr const char* kKey = "LoggingSettings";

std::optional<Value> storedSettings() {
    prefs::synchronize(kDomain, prefs::kCurrentUser, prefs::kAnyHost);
    return prefs::copyValue(kKey, kDomain, prefs::kCurrentUser, prefs::kAnyHost);
}

void storeSettings(const Value& v) {
    ASSERT_TRUE(prefs::setValue(kKey, v, kDomain, prefs::kCurrentUser, prefs::kAnyHost).ok());
}

Value levelsDictionary(const std::string& domain, int64_t level) {
    return Value::dictionary({{"kDomainLogLevels", Value::dictionary({{domain, Value::integer(level)}})}});
}

bool isPlainDefault(const kestros::qpc::ObjectPtr& config) {
    return config && config->equals(*makeDefaultLogConfig());
}

class FNKLogServerTest : public kestros::testing::DeviceTest {
protected:
    void setBuild(bool internal, bool carrier) {
        kestros::device::setAnswerForTests("InternalBuild", Value(internal));
        kestros::device::setAnswerForTests("CarrierInstallCapability", Value(carrier));
    }
};

TEST_F(FNKLogServerTest, DefaultConfigSilencesOnlyThePdsClientDomain) {
    auto config = makeDefaultLogConfig();
    auto levels = config->getOfType("kDomainLogLevels", kestros::qpc::Type::Dictionary);
    ASSERT_TRUE(levels);
    ASSERT_EQ(levels->entries().size(), 1u);
    EXPECT_EQ(levels->getInt64("atq.client.PDS"), 255);
}

TEST_F(FNKLogServerTest, StoredSettingsAreReadOnlyOnInternalOrCarrierBuildsAndOnlyAsDictionary) {
    struct Case {
        const char* what;
        bool internal;
        bool carrier;
        std::optional<Value> stored;
        bool expectStored;
    };
    const Case cases[] = {
        {"customer build ignores a dictionary", false, false, levelsDictionary("x", 70), false},
        {"internal build reads it", true, false, levelsDictionary("x", 70), true},
        {"carrier build reads it", false, true, levelsDictionary("x", 70), true},
        {"a string gives the default", true, false, Value("kDomainLogLevels"), false},
        {"an array gives the default", true, false, Value::array(std::vector<Value>{}), false},
        {"nothing stored gives the default", true, true, std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kestros::device::clearAnswersForTests();
        kestros::resetSingletonsForTests();
        prefs::resetForTests();
        setBuild(c.internal, c.carrier);
        ASSERT_TRUE(prefs::setValue(kKey, c.stored, kDomain, prefs::kCurrentUser, prefs::kAnyHost).ok());
        auto config = loadSavedLogConfig();
        if (c.expectStored) {
            auto levels = config->getOfType("kDomainLogLevels", kestros::qpc::Type::Dictionary);
            ASSERT_TRUE(levels);
            EXPECT_EQ(levels->getInt64("x"), 70);
        } else {
            EXPECT_TRUE(isPlainDefault(config)) << config->description();
        }
    }
}

TEST_F(FNKLogServerTest, FirstStartOnCustomerBuildAppliesOnlyTheDefault) {
    setBuild(false, false);
    storeSettings(levelsDictionary("x", 70));
    auto server = FNKLogServer::instance();
    EXPECT_EQ(server->getName(), "qrm");
    EXPECT_EQ(server->getDomainLevel("atq.client.PDS"), 255);
    EXPECT_EQ(server->getDomainLevel("x"), server->getDefaultLevel());
}

TEST_F(FNKLogServerTest, InternalBuildStartsFromTheSavedConfig) {
    setBuild(true, false);
    storeSettings(levelsDictionary("x", 70));
    EXPECT_EQ(FNKLogServer::instance()->getDomainLevel("x"), 70);
}

TEST_F(FNKLogServerTest, ServerKeepsAMemoryRingAndTheTextLogWriter) {
    auto server = FNKLogServer::instance();
    ASSERT_TRUE(server->getMemoryWriter());
    EXPECT_EQ(server->getMemoryWriter()->capacity(), 2000u);
    EXPECT_EQ(server->getMemoryWriter()->flushThreshold(), fku::MemoryBufferedLogWriter::UNLIMITED);
    EXPECT_TRUE(server->getConfig()->description().find("QRMLogWriter") != std::string::npos);
}

TEST_F(FNKLogServerTest, SavingWritesTheSimpleConfigEvenOnCustomerBuilds) {
    setBuild(false, false);
    auto server = FNKLogServer::instance();
    auto writer = std::make_shared<RecordingWriter>();
    server->addWriter(writer);
    server->setDomainLevel("x", 80);
    saveLogConfig(server);
    drain();
    auto stored = storedSettings();
    ASSERT_TRUE(stored && stored->isDictionary());
    auto back = kestros::qpc::fromPlist(*stored);
    EXPECT_EQ(back->getOfType("kDomainLogLevels", kestros::qpc::Type::Dictionary)->getInt64("x"), 80);
    EXPECT_TRUE(writer->has(fku::level::kNotice, "Saving current config to com.quillon.telvane"));
}

TEST_F(FNKLogServerTest, RestoreSetsUnknownDomainsToZeroAndDeletesTheStoredKey) {
    setBuild(true, false);
    auto server = FNKLogServer::instance();
    auto writer = std::make_shared<RecordingWriter>();
    server->addWriter(writer);
    auto config = kestros::qpc::fromPlist(levelsDictionary("a", 70));
    config->get("kDomainLogLevels")->set("atq.client.PDS", Object::int64(20));
    server->updateConfig(config);
    saveLogConfig(server);
    ASSERT_TRUE(storedSettings());
    ASSERT_EQ(server->getDomainLevel("a"), 70);

    restoreDefaultLogConfig(server);
    drain();
    EXPECT_FALSE(storedSettings());
    EXPECT_EQ(server->getDomainLevel("atq.client.PDS"), 255);
    EXPECT_EQ(server->getDomainLevel("a"), server->getDefaultLevel());
    EXPECT_TRUE(writer->has(fku::level::kNotice, "Restoring default config"));
}

// Holds the flush open until the test lets it finish, as a slow file writer would.
class SlowFlushWriter : public fku::LogWriter {
public:
    void flush(kestros::dispatch::Group& group) override {
        group.enter();
        pending = group;
        flushed = true;
    }
    void finish() { pending.leave(); }
    bool flushed = false;
    kestros::dispatch::Group pending;

protected:
    void writeMessage(const fku::LogMessage&) override {}
};

TEST_F(FNKLogServerTest, ShutdownStageEndsOnlyAfterEveryWriterFlushed) {
    auto server = FNKLogServer::instance();
    auto slow = std::make_shared<SlowFlushWriter>();
    auto recorder = std::make_shared<RecordingWriter>();
    server->addWriter(slow);
    server->addWriter(recorder);
    EXPECT_EQ(server->getShutdownStages(), std::vector<ShutdownStage>{kLoggingSystem});
    kestros::dispatch::Group stage;
    server->shutdown(stage.token());
    drain();
    EXPECT_TRUE(slow->flushed);
    EXPECT_TRUE(recorder->has(fku::level::kNotice, "FNKLogServer shut down"));
    EXPECT_FALSE(stage.wait(kestros::time::Duration(0)));
    slow->finish();
    drain();
    EXPECT_TRUE(stage.wait(kestros::time::Duration(0)));
}

TEST_F(FNKLogServerTest, MakeLogDirectoryCreatesTheBasebandFolder) {
    std::string dir = getBasebandLogDirectory();
    ASSERT_FALSE(dir.empty());
    EXPECT_EQ(dir.substr(dir.size() - 34), "/Library/Logs/Ferrowatch/Baseband/");
    makeLogDirectory();
    EXPECT_TRUE(std::filesystem::is_directory(dir));
}

class RecordingSink : public QRMLogSink {
public:
    void formatLine(const fku::LogMessage& m) override { texts.push_back(m.text); }
    void sync() override { ++syncs; }
    std::vector<std::string> texts;
    int syncs = 0;
};

TEST_F(FNKLogServerTest, TextLogWriterPassesEachMessageOnceAndSyncsOnFlush) {
    auto sink = std::make_shared<RecordingSink>();
    auto server = fku::make_shared_ptr<fku::LogServer>("test", nullptr);
    server->addWriter(QRMLogWriter::create(sink));
    fku::StaticLogger logger("rm", server);
    logger.log(fku::level::kNotice, "one");
    logger.log(fku::level::kTrace, "below the level");
    logger.log(fku::level::kError, "two");
    drain();
    EXPECT_EQ(sink->texts, (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(sink->syncs, 0);
    server->flush();
    drain();
    EXPECT_EQ(sink->syncs, 1);
}

TEST_F(FNKLogServerTest, TextLogFormatsOneLinePerMessage) {
    struct Case {
        fku::LogLevel level;
        std::string tag;
        std::string text;
        std::vector<std::string> metadata;
        int64_t monotonicMs;
        std::string expected;
    };
    const Case cases[] = {
        {40, "", "hello", {}, 12345, "12.345 [I] rm: hello\n"},
        {80, "sub", "hello\n", {}, 7, "0.007 [E|sub] rm: hello\n"},
        {10, "", "x\n\n", {"k=v", "z"}, 0, "0.000 [T] rm: x\n MD[[k=v]] MD[[z]]\n"},
        {33, "", "odd", {}, 1000, "1.000 [?] rm: odd\n"},
    };
    for (const Case& c : cases) {
        fku::LogMessage m;
        m.level = c.level;
        m.tag = c.tag;
        m.name = "rm";
        m.text = c.text;
        m.metadata = c.metadata;
        m.monotonicNanoseconds = 5'000'000'000 + c.monotonicMs * 1'000'000;
        EXPECT_EQ(QRMTextLog::formatText(m, 5'000'000'000), c.expected);
    }
}

}  // namespace

#include <cctype>
#include <ostream>
#include <string_view>
#include <vector>

#include "QRM/TraceModuleExtreme/TraceFileWriter.h"
#include "QRM/TraceModuleExtreme/tests/TraceModuleTestSupport.h"

namespace {

constexpr const char* kDate = "2016-03-01-09-05-07";

using QRMLogTraceTest = TraceModuleFixture;
using CustomerLogTraceTest = CustomerBuildFixture;

struct HistoryCase {
    const char* value;
    int32_t history;
    bool collection;
    uint32_t fileLimit;
    const char* line;
};

// Readable in the test list instead of the case's bytes.
void PrintTo(const HistoryCase& c, std::ostream* os) { *os << "history \"" << c.value << "\""; }

class HistoryTest : public TraceModuleFixture, public ::testing::WithParamInterface<HistoryCase> {};

TEST_P(HistoryTest, HistoryPropertyIsCheckedAndBounded) {
    const HistoryCase& c = GetParam();
    makeModule();
    ASSERT_TRUE(logTrace().setProperty("history", c.value));
    EXPECT_EQ(logTrace().history(), c.history);
    EXPECT_EQ(logTrace().hasCollection(), c.collection);
    EXPECT_EQ(logTrace().collectionFileLimit(), c.fileLimit);
    EXPECT_TRUE(logged(c.line));
    std::string stored;
    ASSERT_TRUE(logTrace().getProperty("history", stored));
    EXPECT_EQ(stored, std::to_string(c.history));
}

INSTANTIATE_TEST_SUITE_P(
    Values, HistoryTest,
    ::testing::Values(HistoryCase{"5", 5, true, 5, "QRMLog: Long history set to 320KB"},
                      HistoryCase{"16", 16, true, 16, "QRMLog: Long history set to 1MB"},
                      HistoryCase{"8192", 8192, true, 8192, "QRMLog: Long history set to 512MB"},
                      // No limit asked: the collection still gets the largest one.
                      HistoryCase{"0", 0, true, 8192, "QRMLog: Long history set to 0KB"},
                      HistoryCase{"abc", 0, true, 8192, "QRMLog: Long history set to 0KB"},
                      HistoryCase{"20000", 512, true, 512, "QRMLog: History 20000 invalid"},
                      HistoryCase{"-2", 512, true, 512, "QRMLog: History -2 invalid"},
                      HistoryCase{"99999999999999", 512, true, 512, "invalid"},
                      HistoryCase{"-1", -1, false, 0, "QRMLog: Disabling long history"}),
    [](const auto& info) {
        std::string name = "History";
        for (char ch : std::string_view(info.param.value)) {
            if (ch == '-') name += "Minus";
            else if (std::isalnum(static_cast<unsigned char>(ch))) name += ch;
        }
        return name;
    });

TEST_F(QRMLogTraceTest, InternalBuildDefaultsAreStored) {
    makeModule();
    EXPECT_TRUE(logTrace().isEnabled());
    EXPECT_EQ(logTrace().history(), 512);
    EXPECT_EQ(logTrace().collectionFileLimit(), 512u);
    EXPECT_EQ(property("TraceModuleExtreme::QRMLog:fHistory"), "0x200");
    EXPECT_EQ(property("TraceModuleExtreme::QRMLog:fEnabled"), "0x1");
    EXPECT_TRUE(log_->isLogEnabled());
}

TEST_F(CustomerLogTraceTest, CustomerBuildWithNothingSetIsOff) {
    makeModule();
    EXPECT_FALSE(logTrace().isEnabled());
    EXPECT_EQ(logTrace().history(), -1);
    EXPECT_FALSE(logTrace().hasCollection());
    EXPECT_FALSE(log_->isLogEnabled());
    // Logging was never switched on for the profile, so nothing is erased or stored.
    EXPECT_EQ(property(QRMLogTrace::kVantleProperty), "<absent>");
}

TEST_F(CustomerLogTraceTest, SnapshotWithTheTraceOffWritesNoFileButStillDumpsState) {
    TraceModuleExtremeNoBB& module = makeModule();
    module.snapshot(nullptr, "r", false, false, kDate);
    drain();
    EXPECT_TRUE(logged("QRM Logging is off\n"));
    EXPECT_FALSE(fs::exists(logsFolder() + "log-bb-2016-03-01-09-05-07-qrm.txt"));
    // The traces' state dump, the log trace's own line among it.
    EXPECT_TRUE(logged("QRMLog: History: Normal"));
}

TEST_F(CustomerLogTraceTest, LoggingProfileSwitchesTheTraceOnAndIsRemembered) {
    enablePreference_ = true;
    std::vector<std::pair<bool, int>> settings;
    setTraceNetworkExtensionLogSettings([&](bool toFile, int level) { settings.emplace_back(toFile, level); });
    makeModule();
    EXPECT_TRUE(logTrace().isEnabled());
    EXPECT_EQ(logTrace().history(), 512);
    EXPECT_EQ(logTrace().collectionFileLimit(), 512u);
    drain();
    EXPECT_EQ(property(QRMLogTrace::kVantleProperty), "0x1");
    EXPECT_EQ(settings, (std::vector<std::pair<bool, int>>{{true, 7}}));

    // The profile is gone at the next start: the remembered switch is cleared.
    module_.reset();
    enablePreference_ = false;
    ASSERT_TRUE(QRMPersistentProperties::setUInt32("TraceModuleExtreme::QRMLog:fEnabled", 0));
    makeModule();
    drain();
    EXPECT_EQ(property(QRMLogTrace::kVantleProperty), "<absent>");
    EXPECT_EQ(settings.back(), std::make_pair(false, 5));
}

TEST_F(QRMLogTraceTest, EnabledSwitchDeletesAndRecreatesTheCollection) {
    makeModule();
    ASSERT_TRUE(logTrace().setProperty("enabled", "false"));
    EXPECT_FALSE(logTrace().hasCollection());
    EXPECT_EQ(logTrace().history(), 512);
    EXPECT_EQ(property("TraceModuleExtreme::QRMLog:fEnabled"), "0x0");
    ASSERT_TRUE(logTrace().setProperty("enabled", "true"));
    EXPECT_TRUE(logTrace().hasCollection());
    std::string value;
    ASSERT_TRUE(logTrace().getProperty("enabled", value));
    EXPECT_EQ(value, "true");
}

TEST_F(QRMLogTraceTest, LogTextReachesTheScratchFiles) {
    makeModule();
    std::string chunk(5000, 'a');
    chunk.back() = '\n';
    for (int i = 0; i < 30; ++i) log_->logText(kQRMLogModuleTrc, chunk);
    log_->sync();
    module_->traceFileWriter()->waitUntilIdle();
    std::string folder = scratchFolder() + "QRM.scratch/";
    ASSERT_TRUE(fs::is_directory(folder));
    // Full files went out through the writer; none is larger than a file's size.
    ASSERT_TRUE(fs::exists(folder + "0x00000001-qrm.txt"));
    EXPECT_GT(fs::file_size(folder + "0x00000000-qrm.txt"), QRMLogTrace::kFileSize - 6000);
    EXPECT_LE(fs::file_size(folder + "0x00000000-qrm.txt"), QRMLogTrace::kFileSize);
}

TEST_F(QRMLogTraceTest, KeepScratchLogsIsStoredOnlyWhenItFitsOneLine) {
    makeModule();
    EXPECT_TRUE(logTrace().setProperty("KeepScratchLogs", "true"));
    EXPECT_EQ(property("TraceModuleExtreme::QRMLog:KeepScratchLogs"), "true");
    EXPECT_FALSE(logTrace().setProperty("KeepScratchLogs", "true\nQRMLog::fWriteGlobalLogs=0x1"));
    EXPECT_FALSE(logTrace().setProperty("KeepScratchLogs", std::string(600, 'x')));
    EXPECT_EQ(property("TraceModuleExtreme::QRMLog:KeepScratchLogs"), "true");
    std::string value;
    EXPECT_TRUE(logTrace().getProperty("KeepScratchLogs", value));
    EXPECT_EQ(value, "true");
}

TEST_F(QRMLogTraceTest, OneCommentPerSnapshot) {
    TraceModuleExtremeNoBB& module = makeModule();
    module.snapshot(nullptr, "r", false, false, kDate);
    drain();
    std::string file = logsFolder() + "log-bb-2016-03-01-09-05-07-qrm.txt";
    ASSERT_EQ(logTrace().lastLogPath(), file);
    ASSERT_TRUE(logTrace().setProperty("comment", "the call dropped"));
    EXPECT_NE(slurp(file).find("User-requested log explanation: the call dropped\n"), std::string::npos);
    EXPECT_TRUE(logTrace().lastLogPath().empty());
    ASSERT_TRUE(logTrace().setProperty("comment", "another-comment-xyz"));
    EXPECT_TRUE(logged("QRMLog: Couldn't open  for adding comment"));
    EXPECT_EQ(slurp(file).find("another-comment-xyz"), std::string::npos);
}

TEST_F(QRMLogTraceTest, LongCommentIsCutToTheLineBuffer) {
    TraceModuleExtremeNoBB& module = makeModule();
    module.snapshot(nullptr, "r", false, false, kDate);
    drain();
    std::string file = logsFolder() + "log-bb-2016-03-01-09-05-07-qrm.txt";
    size_t before = fs::file_size(file);
    ASSERT_TRUE(logTrace().setProperty("comment", std::string(2000, 'c')));
    EXPECT_EQ(fs::file_size(file) - before, 511u);
}

TEST_F(QRMLogTraceTest, HistoryTextNamesTheSize) {
    EXPECT_EQ(QRMLogTrace::historyText(-1), "Normal");
    EXPECT_EQ(QRMLogTrace::historyText(0), "Infinite");
    EXPECT_EQ(QRMLogTrace::historyText(1), "64KB");
    EXPECT_EQ(QRMLogTrace::historyText(15), "960KB");
    EXPECT_EQ(QRMLogTrace::historyText(16), "1MB");
    EXPECT_EQ(QRMLogTrace::historyText(512), "32MB");
}

TEST(QRMLogTraceOffset, PrintsWholeHoursTimesAHundred) {
    const std::pair<int, const char*> cases[] = {{0, "+0000"},    {120, "+0200"},  {330, "+0500"}, {-30, "+0000"},
                                                 {-59, "+0000"},  {-60, "-0100"},  {-210, "-0300"}, {-330, "-0500"},
                                                 {-600, "-1000"}, {845, "+1400"}};
    for (auto [minutes, text] : cases) EXPECT_EQ(QRMLogTrace::utcOffsetText(minutes), text) << minutes;
}

TEST_F(QRMLogTraceTest, GlobalLoggingPropertyGoesToTheLog) {
    makeModule();
    ASSERT_TRUE(logTrace().setProperty("enableGlobalLogging", "true"));
    std::string value;
    ASSERT_TRUE(logTrace().getProperty("enableGlobalLogging", value));
    EXPECT_EQ(value, "true");
    ASSERT_TRUE(logTrace().setProperty("enableGlobalLogging", "false"));
    ASSERT_TRUE(logTrace().getProperty("enableGlobalLogging", value));
    EXPECT_EQ(value, "false");
}

}  // namespace

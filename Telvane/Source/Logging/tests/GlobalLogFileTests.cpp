#include "Telvane/Source/Logging/GlobalLogFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "QRM/Source/Common/QRMLog.h"
#include "QRM/Source/Common/QRMPersistentProperties.h"
#include "QRM/Source/PlatformSpecific/QRMPlatform.h"
#include "Telvane/Source/Logging/FNKLogServer.h"
#include "Telvane/Source/Logging/QRMLogWriter.h"
#include "Telvane/Source/Logging/QRMTextLog.h"
#include "Telvane/Source/Logging/tests/LoggingTestSupport.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/testing/DeviceTest.h"

namespace {

namespace fs = std::filesystem;

constexpr uint64_t kMiB = 1024 * 1024;

// 2018-03-07 09:05:02 UTC.
constexpr int64_t kStartSeconds = 1520413502;

std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class GlobalLogFileTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        // File names use local time; pin the zone so names are known.
        setenv("TZ", "UTC", 1);
        tzset();
        setWallSeconds(kStartSeconds);
        server = fku::make_shared_ptr<fku::LogServer>("test", nullptr);
        server->setDefaultLevel(fku::level::kTrace);
        writer = std::make_shared<RecordingWriter>();
        server->addWriter(writer);
        logDir = fs::path(GetWirelessUserDirectory()) / "Library/Logs";
        archiveDir = logDir / "Ferrowatch/Baseband";
    }

    void setWallSeconds(int64_t s) { clock().setWall(s * 1'000'000'000); }

    void writeText(GlobalLogFile& file, const std::string& text) {
        ASSERT_EQ(file.write(text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }

    void makeSparseFile(const fs::path& p, uint64_t size) {
        fs::create_directories(p.parent_path());
        int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
        close(fd);
    }

    std::shared_ptr<fku::LogServer> server;
    std::shared_ptr<RecordingWriter> writer;
    fs::path logDir;
    fs::path archiveDir;
};

TEST_F(GlobalLogFileTest, FileNameIsTheLocalOpeningTime) {
    kestros::time::LocalTime t{2016, 3, 7, 9, 5, 2, 1, 0, false};
    EXPECT_EQ(GlobalLogFile::makeFileName(t), "Telvane-2016-03-07-09-05-02.txt");
}

TEST_F(GlobalLogFileTest, SmallLimitStartsATimeNamedFileAndRelinksLatestRelatively) {
    GlobalLogFile file(server);
    file.openNextFile(10);
    EXPECT_EQ(file.currentFileName(), "Telvane-2018-03-07-09-05-02.txt");
    writeText(file, "12345678");
    setWallSeconds(kStartSeconds + 1);
    // Counted before the check, so the old file ends above the limit by this write.
    writeText(file, "abcdefgh");
    EXPECT_EQ(file.currentFileName(), "Telvane-2018-03-07-09-05-03.txt");
    EXPECT_EQ(file.bytesWritten(), 0u);
    writeText(file, "new");
    file.sync();
    drain();

    fs::path link = logDir / "latest-global-log.txt";
    ASSERT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link), fs::path("Telvane-2018-03-07-09-05-03.txt"));
    EXPECT_EQ(readAll(link), "new");
    // The earlier file was moved to the archive by the second opening's run.
    EXPECT_FALSE(fs::exists(logDir / "Telvane-2018-03-07-09-05-02.txt"));
    EXPECT_EQ(readAll(archiveDir / "Telvane-2018-03-07-09-05-02.txt"), "12345678abcdefgh");
}

TEST_F(GlobalLogFileTest, TwoOpeningsInOneSecondNeverShareAFile) {
    GlobalLogFile file(server);
    file.openNextFile(GlobalLogFile::kDefaultSizeLimit);
    writeText(file, "first log, longer");
    const std::string firstName = file.currentFileName();
    file.openNextFile(GlobalLogFile::kDefaultSizeLimit);
    writeText(file, "second");
    const std::string secondName = file.currentFileName();
    drain();
    EXPECT_NE(firstName, secondName);
    EXPECT_EQ(secondName, "Telvane-2018-03-07-09-05-02_001.txt");
    // Names still sort in opening order, so trimming erases the earlier one first.
    EXPECT_LT(firstName, secondName);
    EXPECT_EQ(readAll(archiveDir / firstName), "first log, longer");
    EXPECT_EQ(readAll(logDir / secondName), "second");
}

TEST_F(GlobalLogFileTest, FailedOpenDropsWritesUntilTheNextGoodOpening) {
    fs::create_directories(logDir.parent_path());
    // A file where the folder should be: every opening fails.
    std::ofstream(logDir) << "x";
    GlobalLogFile file(server);
    file.openNextFile(GlobalLogFile::kDefaultSizeLimit);
    EXPECT_FALSE(file.isOpen());
    EXPECT_EQ(file.write("abc", 3), -1);
    EXPECT_EQ(file.bytesWritten(), 0u);
    file.sync();
    EXPECT_TRUE(logs().contains("---------- Failed to open "));

    fs::remove(logDir);
    fs::create_directories(logDir);
    file.openNextFile(GlobalLogFile::kDefaultSizeLimit);
    EXPECT_TRUE(file.isOpen());
    writeText(file, "abc");
}

TEST_F(GlobalLogFileTest, ArchiveMovesOldFilesRenamesLegacyOnesAndHardLinksTheCurrent) {
    fs::create_directories(logDir);
    std::ofstream(logDir / "Telvane-2017-05-01-10-00-00.txt") << "old";
    std::ofstream(logDir / "GlobalLogs-2015-01-01.txt") << "legacy";
    std::ofstream(logDir / "notes.txt") << "keep";
    fs::create_directory(logDir / "Telvane-folder");

    GlobalLogFile file(server);
    file.openNextFile(GlobalLogFile::kDefaultSizeLimit);
    writeText(file, "current");
    drain();

    const std::string current = file.currentFileName();
    EXPECT_EQ(readAll(archiveDir / "Telvane-2017-05-01-10-00-00.txt"), "old");
    EXPECT_EQ(readAll(archiveDir / "Telvane-2015-01-01.txt"), "legacy");
    EXPECT_FALSE(fs::exists(logDir / "GlobalLogs-2015-01-01.txt"));
    EXPECT_FALSE(fs::exists(logDir / "Telvane-2017-05-01-10-00-00.txt"));
    // The file being written stays in place, with a second name in the archive.
    ASSERT_TRUE(fs::exists(logDir / current));
    EXPECT_TRUE(fs::equivalent(logDir / current, archiveDir / current));
    EXPECT_TRUE(fs::exists(logDir / "notes.txt"));
    EXPECT_TRUE(fs::is_symlink(logDir / "latest-global-log.txt"));
    EXPECT_TRUE(fs::is_directory(logDir / "Telvane-folder"));
    EXPECT_FALSE(fs::exists(archiveDir / "Telvane-folder"));
    EXPECT_TRUE(writer->has(fku::level::kDebug, " - skipping file 'Telvane-folder', not a regular file."));
    EXPECT_TRUE(writer->has(fku::level::kDebug, " - skipping file 'notes.txt', not a recognized prefix"));
    EXPECT_TRUE(writer->has(fku::level::kDebug, " - hard-linked the current file '" + current + "'"));

    // A second run finds the link already there: a note, not an error.
    file.queue()->async([&file, current] { file.archiveLogs(current); });
    drain();
    EXPECT_TRUE(writer->has(fku::level::kDebug, " - skipping file '" + current + "', this file is already hard-linked."));
    EXPECT_FALSE(writer->mentions("Unable to hard-link"));
}

TEST_F(GlobalLogFileTest, TrimErasesOldestArchivesUntilTheTotalIsBelowOneGiB) {
    struct Case {
        const char* what;
        uint64_t size2016;
        uint64_t size2017;
        bool erase2016;
        bool erase2017;
    };
    const Case cases[] = {
        {"600 MiB and 500 MiB: only the older goes", 600 * kMiB, 500 * kMiB, true, false},
        {"below 1 GiB: nothing goes", 300 * kMiB, 500 * kMiB, false, false},
        // 3.5 GiB + 768 MiB wraps a 32-bit sum to 256 MiB.
        {"a sum above 4 GiB still trims", 3584 * kMiB, 768 * kMiB, true, false},
        {"both together above the limit", 2048 * kMiB, 1100 * kMiB, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(archiveDir);
        const fs::path old2016 = archiveDir / "Telvane-2016-01-01-00-00-00.txt";
        const fs::path old2017 = archiveDir / "Telvane-2017-01-01-00-00-00.txt";
        makeSparseFile(old2016, c.size2016);
        makeSparseFile(old2017, c.size2017);
        GlobalLogFile file(server);
        file.openNextFile(GlobalLogFile::kDefaultSizeLimit);
        drain();
        EXPECT_EQ(fs::exists(old2016), !c.erase2016);
        EXPECT_EQ(fs::exists(old2017), !c.erase2017);
        EXPECT_TRUE(fs::exists(archiveDir / file.currentFileName()));
    }
}

TEST_F(GlobalLogFileTest, TextLogWritesLinesToTheFileOnlyWhileGlobalLoggingIsOn) {
    GlobalLogFile file(server);
    QRMTextLog log(&file);
    fku::LogMessage m;
    m.name = "rm";
    m.text = "dropped";
    log.formatLine(m);
    EXPECT_FALSE(file.isOpen());
    log.setGlobalLogging(true, false);
    ASSERT_TRUE(file.isOpen());
    m.text = "kept";
    m.monotonicNanoseconds = kestros::time::monotonicNanoseconds();
    log.formatLine(m);
    log.sync();
    drain();
    EXPECT_EQ(readAll(logDir / file.currentFileName()), "0.000 [I] rm: kept\n");
}

TEST_F(GlobalLogFileTest, DaemonLoggersReachTheGlobalLogWhenThePersistedSwitchIsOn) {
    ASSERT_TRUE(QRMPersistentProperties::setByte("QRMLog::fWriteGlobalLogs", true));
    auto daemonServer = FNKLogServer::instance();
    fku::StaticLogger("rm", daemonServer).log(fku::level::kNotice, "registered on {}", "LTE");
    drain();
    daemonServer->flush();
    drain();
    const std::string text = readAll(logDir / "latest-global-log.txt");
    EXPECT_NE(text.find("[N] rm: registered on LTE\n"), std::string::npos) << text;
}

// With the switch persisted on, the radio-stack log opens the process's global log at its creation.
// A text log made later (the log writer's stand-in, or a reader of its switch) writes into that
// file: one of its own would move the first file, with every line so far, into the archive.
TEST_F(GlobalLogFileTest, TextLogMadeAfterTheRadioStackLogWritesIntoItsFile) {
    kestros::device::setAnswerForTests("InternalBuild", kestros::plist::Value(true));
    ASSERT_TRUE(QRMPersistentProperties::setByte("QRMLog::fWriteGlobalLogs", true));
    QRMLog& radioLog = QRMLog::instance();
    ASSERT_TRUE(radioLog.isGlobalLogging());
    radioLog.log("ps.ctl", "Phone services made, secondary kind\n");
    GlobalLogFile& file = GlobalLogFile::shared();
    const std::string first = file.currentFileName();
    ASSERT_FALSE(first.empty());

    auto textLog = QRMTextLog::instance();
    EXPECT_TRUE(textLog->isGlobalLoggingEnabled());
    fku::LogMessage m;
    m.name = "misc";
    m.text = "Telvane Shutdown: stopping services";
    m.monotonicNanoseconds = kestros::time::monotonicNanoseconds();
    textLog->formatLine(m);
    drain();
    EXPECT_EQ(file.currentFileName(), first);
    const std::string text = readAll(logDir / first);
    EXPECT_NE(text.find("ps.ctl: Phone services made, secondary kind\n"), std::string::npos) << text;
    EXPECT_NE(text.find("misc: Telvane Shutdown: stopping services\n"), std::string::npos) << text;
}

// The radio-stack log installs itself as the writer's sink only once it is made: a line the
// server hands on before that goes to the stand-in text log, and the lines after it still reach
// the radio-stack log rather than the stand-in for good.
TEST_F(GlobalLogFileTest, WriterReachesTheRadioStackLogInstalledAfterItsFirstLine) {
    class Recorder : public QRMLogSink {
    public:
        void formatLine(const fku::LogMessage& message) override { lines.push_back(message.text); }
        void sync() override {}
        std::vector<std::string> lines;
    };
    installQRMLogSink(nullptr);
    auto logWriter = QRMLogWriter::create();
    auto message = [](const std::string& text) {
        auto m = std::make_shared<fku::LogMessage>();
        m->name = "misc";
        m->text = text;
        return fku::LogMessagePtr(std::move(m));
    };
    logWriter->write(message("Telvane Init: initializing"));
    auto radioLog = std::make_shared<Recorder>();
    installQRMLogSink(radioLog);
    logWriter->write(message("Phone services made, secondary kind"));
    EXPECT_EQ(radioLog->lines, std::vector<std::string>{"Phone services made, secondary kind"});
}

// The text log opens the next file under its lock while the radio-stack log writes under its own:
// the sink itself keeps them apart, and no line is lost to a file being swapped.
TEST_F(GlobalLogFileTest, OpeningWhileAnotherThreadWritesLosesNoLine) {
    fs::create_directories(logDir);
    GlobalLogFile file(server);
    file.openNextFile(GlobalLogFile::kDefaultSizeLimit);
    const std::string line = "a line of the radio stack\n";
    constexpr int kLines = 400;
    std::thread writer([&] {
        for (int i = 0; i < kLines; ++i) file.write(line.data(), line.size());
    });
    for (int i = 0; i < 40; ++i) file.openNextFile(GlobalLogFile::kDefaultSizeLimit);
    writer.join();
    drain();
    uintmax_t total = 0;
    std::set<std::pair<dev_t, ino_t>> seen;  // the current file is also hard-linked into the archive
    for (const auto& dir : {logDir, archiveDir})
        for (const auto& e : fs::directory_iterator(dir)) {
            struct stat st;
            const std::string name = e.path().filename().string();
            if (name.rfind(GlobalLogFile::kFilePrefix, 0) != 0 || lstat(e.path().c_str(), &st) != 0) continue;
            if (seen.insert({st.st_dev, st.st_ino}).second) total += uintmax_t(st.st_size);
        }
    EXPECT_EQ(total, uintmax_t(kLines) * line.size());
}

}  // namespace

// The power log test and the battery's log archive: the archive's layout as the system's tools
// list it, the work folder gone after every run, and each step's error code; and the power log
// service's two queries as the running program meets them (files under the device root).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <regex>

#include "PeltoDiagnostics/Interactive/DABatteryLogArchive.h"
#include "PeltoDiagnostics/Interactive/DAPowerLogDataTest.h"
#include "PeltoDiagnostics/Support/DAFileUtilities.h"
#include "PeltoDiagnostics/TestFramework/DATestManager.h"
#include "PeltoDiagnostics/Support/DALog.h"
#include "kestros/install/CompressedArchive.h"
#include "kestros/metrics/CrashReports.h"
#include "kestros/metrics/PowerLogQueries.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"

namespace diagnostics {
namespace {

namespace fs = std::filesystem;
using kestros::plist::Value;
namespace metrics = kestros::metrics;

std::vector<uint8_t> readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class PowerLogTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        capture = DALogCapture::install();
    }
    void TearDown() override {
        metrics::setPowerLogQueryHandlerForTesting(metrics::kPowerLogQuerySafeLogFile, {});
        capture.reset();
        DeviceTest::TearDown();
    }
    void writeFile(const fs::path& p, const std::string& text) {
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
    }
    // The current power log, archives of earlier days and the app's archive folder.
    void fixtures() {
        writeFile(DADevicePath(metrics::kPowerLogCurrentLogPath), currentLog);
        const fs::path archives = DADevicePath(kDAPowerLogArchivesFolder);
        writeFile(archives / "2026-12-01/day.PLSQL.gz", "older day");
        writeFile(archives / "week.PLSQL.gz", "older week");
        writeFile(archives / "raw.PLSQL", "not compressed: left out");
        writeFile(root() / "private.PLSQL.gz", "outside the archives");
        fs::create_symlink(root() / "private.PLSQL.gz", archives / "link.PLSQL.gz");
        ASSERT_TRUE(DAMakePrivateFolder("/tmp/VQT2").ok());
    }
    std::shared_ptr<DAPowerLogDataTest> run() {
        auto test = std::make_shared<DAPowerLogDataTest>();
        test->setTestResult(DATestResult::resultsWithPredicates(Value::null(), kDAPowerLogDataTestID));
        test->start();
        drain();
        EXPECT_TRUE(test->isFinished());
        return test;
    }

    const std::string currentLog = std::string(20000, 'p') + "current power log";
    std::shared_ptr<DALogCapture> capture;
};

TEST_F(PowerLogTest, ArchivesTheCurrentAndTheArchivedPowerLogs) {
    fixtures();
    auto test = run();

    // Success keeps the status of a new result; the archive is the upload.
    EXPECT_EQ(test->testResult()->testStatus(), -1);
    const auto file = test->testResult()->resultsFilename();
    ASSERT_TRUE(file);
    const fs::path archive(*file);
    EXPECT_EQ(archive.parent_path(), root() / "tmp/VQT2");
    EXPECT_EQ(archive.filename().string().substr(0, 25), "com.quillon.behaviorscan.");
    EXPECT_FALSE(fs::exists(root() / "tmp/r3"));
    // The service's copy of the current log is gone too.
    EXPECT_TRUE(fs::is_empty(DADevicePath(kDAProcessTemporaryFolder)));

    auto raw = kestros::install::gunzip(readAll(archive));
    ASSERT_TRUE(raw.ok());
    auto entries = kestros::install::readCPIO(*raw);
    ASSERT_TRUE(entries.ok());
    std::vector<std::string> listed;
    for (const auto& e : *entries) listed.push_back(e.name);
    ASSERT_EQ(listed.size(), 5u);
    EXPECT_EQ(listed[0], "PLArchive");
    EXPECT_EQ(listed[1], "PLArchive/2026-12-01");
    EXPECT_EQ(listed[2], "PLArchive/2026-12-01/day.PLSQL.gz");
    EXPECT_TRUE(std::regex_match(listed[3], std::regex("PLArchive/ID_[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}\\.PLSQL\\.gz")))
        << listed[3];
    EXPECT_EQ(listed[4], "PLArchive/week.PLSQL.gz");
    // The current log inside is the service's copy, gzip-compressed.
    auto current = kestros::install::gunzip((*entries)[3].data);
    ASSERT_TRUE(current.ok());
    EXPECT_EQ(std::string(current->begin(), current->end()), currentLog);
    EXPECT_EQ(std::string((*entries)[2].data.begin(), (*entries)[2].data.end()), "older day");

    if (::access("/usr/bin/cpio", X_OK) == 0) {
        FILE* p = ::popen(("zcat '" + archive.string() + "' | cpio -it 2>/dev/null").c_str(), "r");
        ASSERT_NE(p, nullptr);
        char buf[512];
        std::string out;
        while (fgets(buf, sizeof buf, p)) out += buf;
        EXPECT_EQ(::pclose(p), 0);
        EXPECT_EQ(out, "PLArchive\nPLArchive/2026-12-01\nPLArchive/2026-12-01/day.PLSQL.gz\n" + listed[3] +
                           "\nPLArchive/week.PLSQL.gz\n");
    }
    EXPECT_TRUE(capture->contains("[Archive] Archive created successfully for file: ", kDALogInfo));
}

// As the session reaches it: the test manager makes 3743 and hands back its result.
TEST_F(PowerLogTest, TheTestManagerRunsThePowerLogTest) {
    fixtures();
    auto manager = std::make_shared<DATestManager>();
    for (int64_t id : {int64_t(3743), int64_t(4282), int64_t(3734), int64_t(2386), int64_t(3939), int64_t(3906),
                       int64_t(3942), int64_t(3983), int64_t(3903), int64_t(3904), int64_t(3905)}) {
        EXPECT_TRUE(manager->knowsTest(id)) << id;
    }
    std::shared_ptr<DATestResult> result;
    ASSERT_TRUE(manager->startTest(int64_t(3743), Value::dictionary({}), nullptr,
                                   [&](std::shared_ptr<DATestResult> r) { result = std::move(r); }));
    drain();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->testID(), 3743);
    EXPECT_EQ(result->testStatus(), -1);
    ASSERT_TRUE(result->resultsFilename());
    EXPECT_TRUE(fs::exists(*result->resultsFilename()));
}

TEST_F(PowerLogTest, EachFailingStepGivesItsCodeAndNoFile) {
    struct Case {
        const char* name;
        std::function<void(PowerLogTest&)> prepare;
        int64_t status;
        const char* logLine;
    } cases[] = {
        {"no current power log: the service returns no path", [](PowerLogTest&) {
             fs::remove(DADevicePath(metrics::kPowerLogCurrentLogPath));
         }, kDALogArchiveNoPowerLogPath, "[ERROR] The current power log could not be generated"},
        {"the service cannot be reached", [](PowerLogTest&) {
             metrics::setPowerLogQueryHandlerForTesting(metrics::kPowerLogQuerySafeLogFile,
                                                        [](int, const Value&) { return std::optional<Value>(); });
         }, kDALogArchiveNoPowerLogPath, "[ERROR] The current power log could not be generated"},
        {"the service's file cannot be read", [](PowerLogTest&) {
             const std::string missing = (kestros::root::path("/") / "nothing.PLSQL").string();
             metrics::setPowerLogQueryHandlerForTesting(metrics::kPowerLogQuerySafeLogFile, [missing](int, const Value&) {
                 return std::optional<Value>(Value::dictionary({{"path", Value(missing)}}));
             });
         }, kDALogArchiveReadOpenFailed, "[ERROR] Cannot open read stream for file: "},
        {"no archive folder for the template", [](PowerLogTest&) {
             DARemoveDeviceTree("/tmp/VQT2");
         }, kDALogArchiveTemplateFailed,
         "[ERROR] mkstemp failed (2) to create file at path: /tmp/VQT2/com.quillon.behaviorscan.XXXXXXXX"},
        {"the service's file is a folder: compressing it fails", [this](PowerLogTest&) {
             const std::string folder = (root() / "tmp/folder.PLSQL").string();
             fs::create_directories(folder);
             metrics::setPowerLogQueryHandlerForTesting(metrics::kPowerLogQuerySafeLogFile, [folder](int, const Value&) {
                 return std::optional<Value>(Value::dictionary({{"path", Value(folder)}}));
             });
         }, kDALogArchiveCompressFailed, "[Archive] Failed to archive file: "},
        {"the work folder's tree is too deep for the archive", [this](PowerLogTest&) {
             metrics::setPowerLogQueryHandlerForTesting(metrics::kPowerLogQuerySafeLogFile, [this](int, const Value& payload) {
                 const std::string path = *payload.getString("path");
                 writeFile(path, "db");
                 fs::path deep = DADevicePath(kDALogArchiveWorkFolder);
                 for (int i = 0; i < 70; ++i) deep /= "d";
                 fs::create_directories(deep);
                 return std::optional<Value>(Value::dictionary({{"path", Value(path)}}));
             });
         }, kDALogArchiveCPIOFailed, "[ERROR] Archive copier failed with error "},
        {"the compressed file cannot be opened", [this](PowerLogTest&) {
             metrics::setPowerLogQueryHandlerForTesting(metrics::kPowerLogQuerySafeLogFile, [this](int, const Value& payload) {
                 const std::string path = *payload.getString("path");
                 writeFile(path, "db");
                 // The folder the compressed copy goes to is a plain file now.
                 const fs::path folder = DADevicePath(kDALogArchivePowerLogFolder);
                 fs::remove_all(folder);
                 writeFile(folder, "not a folder");
                 return std::optional<Value>(Value::dictionary({{"path", Value(path)}}));
             });
         }, kDALogArchiveWriteOpenFailed, "[ERROR] Cannot open write stream for file: "},
        {"the work folder cannot be made", [this](PowerLogTest&) {
             fs::remove_all(root() / "tmp");
             writeFile(root() / "tmp", "a file where the folder goes");
         }, kDALogArchiveFolderFailed, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root() / "var");
        if (fs::is_regular_file(root() / "tmp")) fs::remove(root() / "tmp");
        fixtures();
        capture->clear();
        c.prepare(*this);
        auto test = run();
        EXPECT_EQ(test->testResult()->testStatus(), c.status);
        EXPECT_FALSE(test->testResult()->resultsFilename());
        EXPECT_FALSE(fs::exists(root() / "tmp/r3"));
        // The service's copy of the current log does not outlive the run either.
        const fs::path serviceCopies = DADevicePath(kDAProcessTemporaryFolder);
        EXPECT_TRUE(!fs::is_directory(serviceCopies) || fs::is_empty(serviceCopies));
        if (c.logLine) {
            EXPECT_TRUE(capture->contains(c.logLine, kDALogError));
        }
        metrics::setPowerLogQueryHandlerForTesting(metrics::kPowerLogQuerySafeLogFile, {});
    }
}

// A service that answers some other path than the one it was asked for: the app removes only a
// copy in its own temporary folder, never a file elsewhere on the device.
TEST_F(PowerLogTest, OnlyTheCopyInTheAppsFolderIsRemoved) {
    const fs::path temporary = DADevicePath(kDAProcessTemporaryFolder);
    struct Case {
        const char* name;
        fs::path answered;
        bool removed;
    } cases[] = {
        {"a file elsewhere under the root", root() / "var/keep.PLSQL", false},
        {"a path that climbs out of the app's folder", temporary / "../keep.PLSQL", false},
        {"another file in the app's folder", temporary / "other.PLSQL", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root() / "var");
        fs::remove_all(root() / "tmp");
        fixtures();
        const fs::path answered = c.answered;
        metrics::setPowerLogQueryHandlerForTesting(metrics::kPowerLogQuerySafeLogFile, [this, answered](int, const Value&) {
            writeFile(answered, "db");
            // Compressing must fail after the file was opened: the folder it goes to is a file.
            const fs::path folder = DADevicePath(kDALogArchivePowerLogFolder);
            fs::remove_all(folder);
            writeFile(folder, "not a folder");
            return std::optional<Value>(Value::dictionary({{"path", Value(answered.string())}}));
        });
        auto test = run();
        EXPECT_EQ(test->testResult()->testStatus(), kDALogArchiveWriteOpenFailed);
        EXPECT_EQ(fs::exists(answered), !c.removed);
        metrics::setPowerLogQueryHandlerForTesting(metrics::kPowerLogQuerySafeLogFile, {});
    }
}

TEST_F(PowerLogTest, TheWorkFolderIsPrivateAndAPlantedLinkIsNotFollowed) {
    fixtures();
    writeFile(root() / "elsewhere/keep", "keep");
    fs::create_directories(root() / "tmp");
    fs::create_symlink(root() / "elsewhere", root() / "tmp/r3");
    auto test = run();
    EXPECT_TRUE(test->testResult()->resultsFilename());
    EXPECT_TRUE(fs::exists(root() / "elsewhere/keep"));
    EXPECT_FALSE(fs::exists(root() / "tmp/r3"));

    std::optional<DAError> error;
    EXPECT_TRUE(DABatteryLogArchive::setCode(-905, &error));
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->is(kDALogUtilitiesErrorDomain, -905));
    EXPECT_EQ(error->userInfo().size(), 0u);
    EXPECT_FALSE(DABatteryLogArchive::setCode(-905, nullptr));
}

TEST_F(PowerLogTest, TheServiceQueriesAnswerFromTheirFiles) {
    EXPECT_FALSE(metrics::powerLogQuery(metrics::kPowerLogQueryBatteryCapacity, 32, Value::null()));
    writeFile(DADevicePath(metrics::kPowerLogCapacityHistoryPath),
              R"({"fullChargeCapacityMax": 310, "fullChargeCapacityMin": 280, "fullChargeCapacityAvg": 297})");
    auto capacity = metrics::powerLogQuery(metrics::kPowerLogQueryBatteryCapacity, 32, Value::null());
    ASSERT_TRUE(capacity);
    EXPECT_EQ(capacity->getInt("fullChargeCapacityMin"), 280);
    EXPECT_FALSE(metrics::powerLogQuery("NoSuchQuery", 32, Value::null()));

    writeFile(DADevicePath(metrics::kPowerLogCurrentLogPath), "db");
    auto ask = [](const fs::path& p) {
        return metrics::powerLogQuery(metrics::kPowerLogQuerySafeLogFile, 32,
                                      Value::dictionary({{"path", Value(p.string())}}));
    };
    const fs::path inside = root() / "tmp/copy.PLSQL";
    fs::create_directories(inside.parent_path());
    auto answer = ask(inside);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->getString("path"), inside.string());
    EXPECT_EQ(readAll(inside).size(), 2u);
    // The service writes nothing outside the root, over an existing file, or through a link.
    EXPECT_FALSE(ask("/tmp/outside-the-root.PLSQL")->getString("path"));
    EXPECT_FALSE(ask(inside)->getString("path"));
    fs::create_symlink(root() / "target", root() / "tmp/link.PLSQL");
    EXPECT_FALSE(ask(root() / "tmp/link.PLSQL")->getString("path"));
    EXPECT_FALSE(fs::exists(root() / "target"));
}

TEST_F(PowerLogTest, CrashReportListIsThePlainFilesOldestFirst) {
    EXPECT_TRUE(metrics::crashLogsAwaitingSubmission().empty());
    const fs::path folder = DADevicePath(metrics::kCrashReportsPath);
    writeFile(folder / "b.ips", "b");
    writeFile(folder / "a.ips", "a");
    fs::create_directories(folder / "sub.ips");
    fs::create_symlink(folder / "a.ips", folder / "c.ips");
    const auto now = fs::file_time_type::clock::now();
    fs::last_write_time(folder / "b.ips", now - std::chrono::seconds(20));
    fs::last_write_time(folder / "a.ips", now - std::chrono::seconds(10));
    EXPECT_EQ(metrics::crashLogsAwaitingSubmission(), (std::vector<fs::path>{folder / "b.ips", folder / "a.ips"}));
}

// A folder with more logs than the list holds gives the oldest of them all, whatever order the
// folder lists its entries in.
TEST_F(PowerLogTest, AFullCrashReportFolderListsItsOldestLogs) {
    struct Bound {
        Bound() { metrics::setMaxCrashLogsListedForTesting(10); }
        ~Bound() { metrics::setMaxCrashLogsListedForTesting(0); }
    } bound;
    const fs::path folder = DADevicePath(metrics::kCrashReportsPath);
    const auto now = fs::file_time_type::clock::now();
    // 40 logs made in an order unrelated to their age (7 and 40 share no factor).
    constexpr int kLogs = 40;
    for (int i = 0; i < kLogs; ++i) {
        const int age = (i * 7) % kLogs;
        const fs::path log = folder / ("log" + std::to_string(age) + ".ips");
        writeFile(log, "x");
        fs::last_write_time(log, now - std::chrono::minutes(age));
    }
    std::vector<fs::path> oldest;
    for (int age = kLogs - 1; age >= kLogs - 10; --age) oldest.push_back(folder / ("log" + std::to_string(age) + ".ips"));
    EXPECT_EQ(metrics::crashLogsAwaitingSubmission(), oldest);
}

}  // namespace
}  // namespace diagnostics

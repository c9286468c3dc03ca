// The crash history, the unclean shutdown history and the system stability test: what each finds
// in its fixtures, its statuses and data, and the stability archive as the system's tools read it.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

#include "PeltoDiagnostics/History/DAAppCrashHistoryTest.h"
#include "PeltoDiagnostics/History/DASystemStabilityLog.h"
#include "PeltoDiagnostics/History/DASystemStabilityTest.h"
#include "PeltoDiagnostics/History/DAUncleanShutdownHistoryTest.h"
#include "PeltoDiagnostics/History/tests/HistoryTestSupport.h"
#include "kestros/install/CompressedArchive.h"
#include "kestros/metrics/CrashReports.h"

namespace diagnostics {
namespace {

namespace fs = std::filesystem;
using kestros::plist::Value;
using testing::kDay;
using testing::texts;

// Keeps the order and any duplicates of the array, so comparing the result with an expected vector
// also checks sorting and that each name appears once.
std::vector<std::string> namesOf(const Value& array) {
    std::vector<std::string> names;
    for (const Value& v : array.elements()) names.push_back(v.stringValue());
    return names;
}

class CrashHistoryTest : public testing::HistoryTest {};

// The two pelmo lines must give one name, shown as its friendly name, while stride and zephyr have
// no table entry and keep their process names. The reset line has type 115, which is not among the
// requested crash types, so it must not appear in any case.
TEST_F(CrashHistoryTest, ListsEachCrashingAppOnceSortedAndFiltersTheMakersApps) {
    writeFriendlyNames(R"({"pelmo": "Pelmo Maps"})");
    writeSystemLog({crashLine(-kDay, "109", "pelmo", "com.quillon.pelmo"),
                    crashLine(-2 * kDay, "109", "pelmo", "com.quillon.pelmo"),
                    crashLine(-kDay, "288", "stride", "com.quillon.stride"),
                    crashLine(-kDay, "109", "zephyr", "org.zephyr.app"),
                    crashLine(-kDay, "115", "reset", "com.quillon.reset")});
    // A null allowed value stands for a parameter that is left out. With only com.quillon.pelmo
    // allowed, stride is dropped because its bundle starts with com.quillon and is not in the set;
    // zephyr stays because the set does not apply to other makers. An empty set filters nothing.
    struct Case {
        const char* name;
        Value allowed;
        std::vector<std::string> expected;
    } cases[] = {
        {"non-empty allowed set", texts({"com.quillon.pelmo"}), {"Pelmo Maps", "zephyr"}},
        {"empty allowed set", texts({}), {"Pelmo Maps", "stride", "zephyr"}},
        {"no allowed set", Value::null(), {"Pelmo Maps", "stride", "zephyr"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Value parameters = Value::dictionary({{"crashTypes", texts({"109", "288"})}});
        // The key is added only when there is a value, so that an absent set and an empty set are
        // tried as two separate inputs.
        if (!c.allowed.isNull()) parameters = Value::dictionary({{"crashTypes", texts({"109", "288"})}, {"whitelistedAppNames", c.allowed}});
        auto test = run<DAAppCrashHistoryTest>(parameters, 3734);
        EXPECT_EQ(test->crashingApps(), c.expected);
        // Finding at least one app gives -101; a run that finds none gives 0, as the next test
        // shows.
        EXPECT_EQ(test->testResult()->testStatus(), -101);
        EXPECT_EQ(namesOf(*test->testResult()->data().get("frequentlyCrashingApps")), c.expected);
    }
}

// Three forms of crashTypes are told apart: absent, an empty list, and a value that is no list.
// The 298 line is there for the last form: if the text "298" were taken as a type, "other" would
// be listed in place of "hanger".
TEST_F(CrashHistoryTest, CrashTypesParameter) {
    writeSystemLog({crashLine(-kDay, "288", "hanger", "org.x.hang"), crashLine(-kDay, "298", "other", "org.x.other")});
    // Absent: -1 and the null object.
    auto absent = run<DAAppCrashHistoryTest>(Value::dictionary({}), 3734);
    EXPECT_EQ(absent->testResult()->testStatus(), -1);
    // The key must be present even though its value is the null object, so the pointer is checked
    // before it is dereferenced below.
    ASSERT_TRUE(absent->testResult()->data().get("frequentlyCrashingApps"));
    EXPECT_TRUE(absent->testResult()->data().get("frequentlyCrashingApps")->isNull());
    EXPECT_TRUE(absent->crashingApps().empty());
    // Empty: nothing selected, status 0.
    auto empty = run<DAAppCrashHistoryTest>(Value::dictionary({{"crashTypes", texts({})}}), 3734);
    EXPECT_EQ(empty->testResult()->testStatus(), 0);
    EXPECT_TRUE(namesOf(*empty->testResult()->data().get("frequentlyCrashingApps")).empty());
    // Not a list: the default types 109 and 288.
    auto text = run<DAAppCrashHistoryTest>(Value::dictionary({{"crashTypes", Value("298")}}), 3734);
    EXPECT_EQ(text->crashingApps(), (std::vector<std::string>{"hanger"}));
    EXPECT_EQ(text->testResult()->testStatus(), -101);
    // A line too short for a process name is skipped.
    writeSystemLog({date(-kDay) + ",109,a,b"});
    // The line has only fields 0 to 3, and the process name is field 4. Its type matches, yet no
    // app can be named, so the status is that of a run without crashes.
    auto shortLine = run<DAAppCrashHistoryTest>(Value::dictionary({{"crashTypes", texts({"109"})}}), 3734);
    EXPECT_EQ(shortLine->testResult()->testStatus(), 0);
}

// Resets count as unclean only when they exceed both the minimum and the panics plus a tenth. Ten
// resets against nine panics pass, since 10 is above 9.9, and the count is the difference, 1. Ten
// against ten fail, since 10 is below 11.
TEST_F(CrashHistoryTest, UncleanShutdownCountsResetsAgainstPanics) {
    struct Case {
        int resets;
        int panics;
        // Null leaves the parameter out of the run. A number and its text form must give the same
        // limit: "3" lets four resets through just as 3 would.
        Value minResetCount;
        bool clean;
        // A clean result has count 0 even when resets and panics differ: three resets, no panics
        // and a minimum of 3 give 0, not 3.
        uint32_t count;
        const char* extraHeader = nullptr;
    } cases[] = {
        {10, 9, Value(int64_t(5)), false, 1},  // 10 > 9.9
        {10, 10, Value(int64_t(0)), true, 0},
        {3, 0, Value(int64_t(3)), true, 0},    // not above the minimum
        {4, 0, Value("3"), false, 4},          // the minimum as text
        {0, 0, Value::null(), true, 0},        // an empty log
        // A header whose value has a comma is still a header, neither a reset nor a panic.
        {3, 0, Value(int64_t(3)), true, 0, "Build: 21T100, internal"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(date(0) + " resets " + std::to_string(c.resets) + " panics " +
                     std::to_string(c.panics));
        std::vector<std::string> lines = header();
        // With three resets at a minimum of 3, a header wrongly counted as a reset would make four
        // and turn the result unclean.
        if (c.extraHeader) lines.push_back(c.extraHeader);
        // Subtracting i gives each line its own time, so the lines differ from one another. Type
        // 115 is counted as a reset and type 210, below, as a panic.
        for (int i = 0; i < c.resets; ++i) lines.push_back(line(-kDay - i, "115"));
        for (int i = 0; i < c.panics; ++i) lines.push_back(line(-kDay - i, "210"));
        writeSystemLog(lines);
        Value parameters = c.minResetCount.isNull() ? Value::dictionary({})
                                                    : Value::dictionary({{"minResetCount", c.minResetCount}});
        auto test = run<DAUncleanShutdownHistoryTest>(parameters, 2386);
        EXPECT_EQ(test->cleanlyShutdown(), c.clean);
        EXPECT_EQ(test->uncleanShutdownCount(), c.count);
        // The same outcome is checked in three places, which have to agree: the test's getters,
        // the status, and the data dictionary.
        EXPECT_EQ(test->testResult()->testStatus(), c.clean ? 0 : -101);
        EXPECT_EQ(test->testResult()->data().getBool("cleanlyShutdown"), c.clean);
        EXPECT_EQ(test->testResult()->data().getUInt("uncleanShutdownCount"), c.count);
        EXPECT_EQ(test->testResult()->componentSerialNumber(), testing::kSerial);
    }
}

// A crash log: the JSON line, then the header.
std::string crashLog(const std::string& bundleID, const std::string& time, const std::string& extraHeader = "") {
    // The bundle ID goes into the JSON unescaped, so it must hold no quote or backslash. The extra
    // header has to end with its own newline, and it stands before the thread line because header
    // reading stops there; the NOT-READ type after that line would show up if reading went on.
    return R"({"bug_type":"309","app_name":"App","bundleID":")" + bundleID +
           R"(","app_version":"2.1","os_version":"9.2","is_first_party":true,"share_with_app_devs":0,"blame":["frame"]})" +
           "\nMishtral Key: K-1\nHardware Model: Q7,2\nProcess: App [412]\nDate/Time: " + time + "\n" + extraHeader +
           "Thread 0 Crashed:\nException Type: NOT-READ\n";
}

class StabilityTest : public testing::HistoryTest {
protected:
    // Writes one fixture into the crash report folder under the test root and gives its path. The
    // order of the calls, not the file name, decides the order in which the logs are listed.
    fs::path report(const std::string& name, const std::string& text) {
        const fs::path p = DADevicePath(kestros::metrics::kCrashReportsPath) / name;
        writeFile(p, text);
        // Listed oldest first: each fixture one second after the one before.
        const auto when = fs::file_time_type::clock::now() - std::chrono::hours(1) + std::chrono::seconds(++order_);
        // The time is set after the write, because writing sets it to the present. Without
        // distinct times, fixtures made in quick succession could tie and the listed order would
        // not be fixed.
        fs::last_write_time(p, when);
        return p;
    }
    // Asks only for the selection: the operation is never started, so nothing is staged or
    // archived. The names keep the order of logPaths(), which lets the tests compare whole
    // vectors.
    std::vector<std::string> selectedNames(Value parameters) {
        auto test = std::make_shared<DASystemStabilityTest>();
        test->setParameters(std::move(parameters));
        std::vector<std::string> names;
        for (const fs::path& p : test->logPaths()) names.push_back(p.filename().string());
        return names;
    }
    // Each test gets a new fixture object, so the count begins at 0 again and the first report is
    // dated one second after the base time.
    int order_ = 0;
};

// One set of files serves all the filters. The bundle and exception code lists leave out what they
// match, whereas the date bounds keep only what lies between them. A log lacking the value a
// filter looks at therefore passes the first two and fails the last.
TEST_F(StabilityTest, SelectsCrashLogsByBundleCodesAndDates) {
    report("a.ips", crashLog("com.x.alpha", "2026-12-20 10.00.00.000 +0000"));
    report("b.ips", crashLog("com.keep.beta", "2026-12-21 10.00.00.000 +0000", "Exception Codes: 0x1, 0xdead\n"));
    report("c.synced", crashLog("org.gamma", "2026-12-22 10.00.00.000 +0000"));
    report("d.txt", crashLog("org.delta", "2026-12-22 10.00.00.000 +0000"));  // not a crash log
    report("e.ips", crashLog("org.epsilon", "2026-12-25 10.00.00.000 +0000"));
    // This bundle equals the prefix without its final dot, so "com.x.*" must not match it.
    report("f.ips", crashLog("com.x", "2026-12-21 10.00.00.000 +0000"));
    report("g.ips", "\xff\xfe not text");  // unreadable as text: no bundle, codes or time

    // With no parameters, everything with a crash log extension is taken, even the unreadable
    // g.ips; only d.txt is left out.
    EXPECT_EQ(selectedNames(Value::dictionary({})),
              (std::vector<std::string>{"a.ips", "b.ips", "c.synced", "e.ips", "f.ips", "g.ips"}));
    // "com.x.*" leaves out every bundle of that prefix (not "com.x" itself); "*" alone nothing.
    EXPECT_EQ(selectedNames(Value::dictionary({{"bundleIDs", texts({"com.x.*", "*", "org.epsilon"})}})),
              (std::vector<std::string>{"b.ips", "c.synced", "f.ips", "g.ips"}));
    // One shared exception code is enough.
    EXPECT_EQ(selectedNames(Value::dictionary({{"exceptionCodes", texts({"0xdead"})}})),
              (std::vector<std::string>{"a.ips", "c.synced", "e.ips", "f.ips", "g.ips"}));
    // Crash times equal to either bound are taken; a log without a time is not in the window.
    EXPECT_EQ(selectedNames(Value::dictionary({{"minDate", Value("2026-12-21T10:00:00Z")},
                                               {"maxDate", Value("2026-12-22T10:00:00+00:00")}})),
              (std::vector<std::string>{"b.ips", "c.synced", "f.ips"}));
    // An unparsable bound does not limit.
    EXPECT_EQ(selectedNames(Value::dictionary({{"minDate", Value("yesterday")}})).size(), 6u);
}

TEST_F(StabilityTest, TheDevicesSampleCrashLogsAreRead) {
    // The copy creates the target folder itself but not the folders above it, so these are made
    // first.
    fs::create_directories(DADevicePath(kestros::metrics::kCrashReportsPath).parent_path());
    fs::copy(fs::path(METRICS_FIXTURES_DIR) / "CrashReporter", DADevicePath(kestros::metrics::kCrashReportsPath),
             fs::copy_options::recursive);
    auto names = selectedNames(Value::dictionary({}));
    // The copied files get their times from the copying, so the listed order is not fixed here and
    // the names are sorted before comparing.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"PeltoMaps-2026-12-31-083000.ips", "Stridelo-2026-12-30-101500.ips"}));
    auto log = DASystemStabilityLog::initWithLogPath(DADevicePath(kestros::metrics::kCrashReportsPath) /
                                                     "Stridelo-2026-12-30-101500.ips");
    ASSERT_TRUE(log);
    EXPECT_EQ(log->bundleID(), "com.quillon.Stridelo");
    EXPECT_TRUE(log->crashTime());
    // The last code is taken from the exception type, not from the codes line. It keeps the
    // opening bracket and loses the closing one.
    EXPECT_EQ(log->exceptionCodes().back(), "(SIGSEGV");
    // The star needs no dot before it: any bundle beginning with com.quillon.Pelto is left out.
    EXPECT_EQ(selectedNames(Value::dictionary({{"bundleIDs", texts({"com.quillon.Pelto*"})}})),
              (std::vector<std::string>{"Stridelo-2026-12-30-101500.ips"}));
}

TEST_F(StabilityTest, ParsesTheCrashLogHeader) {
    // The second JSON piece uses the raw string delimiter j because its text contains a closing
    // bracket followed by a quote, which would end a plain raw string early.
    const std::string text =
        std::string(R"({"bug_type":"309","app_name":"Pelmo","bundleID":"com.quillon.pelmo","app_version":"4.0",)") +
        R"j("os_version":"9.2 (21T100)","is_first_party":1,"share_with_app_devs":true,"blame":["a","b"]})j" + "\n" +
        "Process:      Pelmo [77]\n"
        "Path:           /Applications/Pelmo.app/Pelmo\n"
        "Code Type:            ARM-64\n"
        "Parent Process: launchd [1]\n"
        "Launch Time: 2026-12-30 09.59.00.000 +0000\n"
        "Date/Time: 2026-12-30 10.00.00.500 +0000\n"
        "Report Version: 104\n"
        "Exception Type:  EXC_BAD_ACCESS (SIGSEGV)\n"
        "Exception Codes: KERN_INVALID_ADDRESS at 0x10, 0x0\n"
        "Exception Note:  EXC_CORPSE_NOTIFY\n"
        "Highlighted Thread:  3\n"
        "Empty:\n"
        "Thread 0 Crashed:\n"
        "Process: not read\n";
    auto log = DASystemStabilityLog::initWithLogText("/x/a.ips", text);
    ASSERT_TRUE(log);
    EXPECT_EQ(log->bugType(), "309");
    EXPECT_EQ(log->appName(), "Pelmo");
    EXPECT_EQ(log->bundleID(), "com.quillon.pelmo");
    // The flag is the number 1 here and the word true in crashLog(), so the reader has to take a
    // number as a truth value.
    EXPECT_TRUE(log->isFirstParty());
    EXPECT_TRUE(log->isOpen());
    EXPECT_EQ(log->blamed().size(), 2u);
    // The second Process line, below the thread line, would replace this value if the header were
    // read too far.
    EXPECT_EQ(log->process(), "Pelmo [77]");
    // Six spaces after the colon are gone.
    EXPECT_EQ(log->applicationPath(), "/Applications/Pelmo.app/Pelmo");
    EXPECT_EQ(log->codeType(), "ARM-64");
    EXPECT_EQ(log->exceptionType(), "EXC_BAD_ACCESS (SIGSEGV)");
    // The codes line is split at its comma and the blanks around each part are dropped; the piece
    // from the exception type is appended last.
    EXPECT_EQ(log->exceptionCodes(), (std::vector<std::string>{"KERN_INVALID_ADDRESS at 0x10", "0x0", "(SIGSEGV"}));
    EXPECT_EQ(log->exceptionMessage(), "EXC_CORPSE_NOTIFY");
    EXPECT_EQ(log->triggeredThread(), 3);
    ASSERT_TRUE(log->crashTime());
    ASSERT_TRUE(log->launchTime());
    // From 09:59:00.000 to 10:00:00.500 is 60.5 seconds, so the milliseconds must survive parsing.
    // The tolerance allows for floating-point rounding.
    EXPECT_NEAR(*log->crashTime() - *log->launchTime(), 60.5, 1e-6);

    const std::string rendered = log->description();
    // Takes the first line with its newline. If there were no newline, find() would give npos,
    // adding one would wrap to 0, and the empty result would fail the comparison.
    EXPECT_EQ(rendered.substr(0, rendered.find('\n') + 1), "Date : Pelmo {\n");
    EXPECT_NE(rendered.find("\tis_first_party : 1,\n"), std::string::npos);
    EXPECT_NE(rendered.find("\tProcess : Pelmo [77],\n"), std::string::npos);
    EXPECT_NE(rendered.find("\tHighlighted Thread : 3,\n"), std::string::npos);
    EXPECT_EQ(rendered.substr(rendered.size() - 2), "}\n");

    // Without an "Exception Type" line: "No Type" and no added code.
    auto plain = DASystemStabilityLog::initWithLogText("/x/b.ips", crashLog("org.x", "2026-12-30 10.00.00.000 +0000"));
    // "No Type" means the header was read but held no such line. A file that could not be read has
    // no type at all, as checked further down.
    EXPECT_EQ(plain->exceptionType(), "No Type");
    EXPECT_TRUE(plain->exceptionCodes().empty());

    // The extension alone decides whether there is a log object. Neither this path nor missing.ips
    // can be read, yet only the .crash one gives nothing.
    EXPECT_FALSE(DASystemStabilityLog::initWithLogPath("/x/c.crash"));
    auto unreadable = DASystemStabilityLog::initWithLogPath(root() / "missing.ips");
    ASSERT_TRUE(unreadable);
    EXPECT_FALSE(unreadable->bundleID());
    EXPECT_FALSE(unreadable->exceptionType());
    EXPECT_TRUE(unreadable->exceptionCodes().empty());

    // Blanks at both ends go, including tabs and newlines, and a run of spaces inside the text
    // shrinks to one.
    const std::pair<const char*, const char*> spaces[] = {
        {"      six", "six"}, {"a     b", "a b"}, {"  x  \t\n", "x"}, {"", ""}};
    for (const auto& [in, out] : spaces) EXPECT_EQ(DASystemStabilityLog::stringWithoutWhiteSpace(in), out) << in;
}

TEST_F(StabilityTest, ArchivesTheSelectedLogsForUpload) {
    report("a.ips", crashLog("com.x.alpha", "2026-12-20 10.00.00.000 +0000"));
    report("b.ips", crashLog("org.beta", "2026-12-21 10.00.00.000 +0000"));
    // The archive folder has to exist before the run, since the test does not make it; the next
    // test shows the outcome without it.
    ASSERT_TRUE(DAMakePrivateFolder("/tmp/VQT2").ok());
    // Something planted at the staging folder's place is removed, not followed.
    writeFile(root() / "elsewhere/keep.txt", "keep");
    fs::create_directories(root() / "tmp");
    // If the link were followed, keep.txt would be deleted or the logs would be staged in the
    // other folder. The checks after the run cover the kept file and the replaced link.
    fs::create_symlink(root() / "elsewhere", root() / "tmp/ss");

    auto test = run<DASystemStabilityTest>(Value::dictionary({{"bundleIDs", texts({"com.x.*"})}}), 4282);

    EXPECT_TRUE(fs::exists(root() / "elsewhere/keep.txt"));
    EXPECT_FALSE(fs::is_symlink(root() / "tmp/ss"));
    // The mask leaves only the read, write and execute bits, which must be 0700: access for the
    // owner and nobody else.
    EXPECT_EQ(fs::status(root() / "tmp/ss").permissions() & fs::perms::all, fs::perms::owner_all);
    // The staged copies stay in place after the run, so the folder still shows which logs were
    // selected.
    EXPECT_TRUE(fs::exists(root() / "tmp/ss/b.ips"));
    EXPECT_FALSE(fs::exists(root() / "tmp/ss/a.ips"));

    // Success keeps the status of a new result; the file is the upload.
    EXPECT_EQ(test->testResult()->testStatus(), -1);
    const auto file = test->testResult()->resultsFilename();
    ASSERT_TRUE(file);
    const fs::path archive(*file);
    EXPECT_EQ(archive.parent_path(), root() / "tmp/VQT2");
    const std::string name = archive.filename().string();
    ASSERT_EQ(name.size(), std::string("com.quillon.systemstability.").size() + 8);
    EXPECT_EQ(name.substr(0, name.size() - 8), "com.quillon.systemstability.");
    // The suffix is random, so the test can only check its length and that the template's
    // placeholder was filled in.
    EXPECT_NE(name.substr(name.size() - 8), "XXXXXXXX");

    std::ifstream in(archive, std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // The upload is a cpio archive inside gzip, so it is unpacked in that order. The single entry
    // has a bare file name, without the staging path and without an entry for the folder.
    auto raw = kestros::install::gunzip(bytes);
    ASSERT_TRUE(raw.ok());
    auto entries = kestros::install::readCPIO(*raw);
    ASSERT_TRUE(entries.ok());
    ASSERT_EQ(entries->size(), 1u);
    EXPECT_EQ((*entries)[0].name, "b.ips");
    // This check runs only where the system has cpio; the project's own reader above has already
    // covered the content.
    if (::access("/usr/bin/cpio", X_OK) == 0) {
        FILE* p = ::popen(("zcat '" + archive.string() + "' | cpio -it 2>/dev/null").c_str(), "r");
        ASSERT_NE(p, nullptr);
        char buf[256] = {};
        std::string listed;
        while (fgets(buf, sizeof buf, p)) listed += buf;
        // The shell returns the status of the last command in the pipe, so this is cpio's result.
        // Damaged gzip data would show up through what cpio makes of its input.
        EXPECT_EQ(::pclose(p), 0);
        EXPECT_EQ(listed, "b.ips\n");
    }
    // A second run stages afresh and makes a new archive.
    auto again = run<DASystemStabilityTest>(Value::dictionary({}), 4282);
    ASSERT_TRUE(again->testResult()->resultsFilename());
    EXPECT_NE(*again->testResult()->resultsFilename(), *file);
    // This run has no bundle filter, so a.ips, left out the first time, is staged as well.
    EXPECT_TRUE(fs::exists(root() / "tmp/ss/a.ips"));
}

// Differs from the test before in that the archive folder is never made, so staging works but
// creating the archive fails.
TEST_F(StabilityTest, WithoutTheArchiveFolderTheTestFailsWithoutAFile) {
    report("a.ips", crashLog("org.alpha", "2026-12-20 10.00.00.000 +0000"));
    auto test = run<DASystemStabilityTest>(Value::dictionary({}), 4282);
    // The status is the same -1 as after a successful run. Only the presence of a results file
    // tells the two apart.
    EXPECT_EQ(test->testResult()->testStatus(), -1);
    EXPECT_FALSE(test->testResult()->resultsFilename());
    // Error 2 is ENOENT, for the folder that does not exist. The message gives the device path
    // without the test root, and the template with its placeholder still unfilled.
    EXPECT_TRUE(capture->contains("[ERROR] mkstemp failed (2) to create file at path: "
                                  "/tmp/VQT2/com.quillon.systemstability.XXXXXXXX",
                                  kDALogError));
    EXPECT_TRUE(capture->contains("[ERROR] file compression failed", kDALogError));
    // The staging folder did not exist before the run: the removal reports it.
    EXPECT_TRUE(capture->contains("Failed to remove directory: /tmp/ss/", kDALogError));
}

}  // namespace
}  // namespace diagnostics

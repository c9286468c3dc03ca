// The general-log collection: which lines of the two files reach a test (the fourteen-day window,
// the date window of a data line, header keys only at the start of a line), the header values,
// data-line parsing, and the user-facing names of crashing apps.
#include "PeltoDiagnostics/History/tests/HistoryTestSupport.h"
#include "kestros/root/Root.h"

namespace diagnostics {
namespace {

using kestros::plist::Value;
using testing::kDay;
using testing::kSerial;

// A log test of the types it is given.
class TypesOperation : public DALogCollectionOperation, public DALogCollectionOperationDataSource {
public:
    // The types collected when the operation is run. Tests that call getLogLinesForLogIds()
    // themselves pass their own list and do not use this one.
    DALogIDs ids = std::vector<std::string>{"109"};
    DALogIDs getLogIDs() override { return ids; }
    void start() override {
        // The base start does the collecting and parsing. This class adds no evaluation of its
        // own, so the operation is finished straight afterwards; finishing first would end it
        // before it had any lines.
        DALogCollectionOperation::start();
        finish();
    }
};

class LogCollectionTest : public testing::HistoryTest {
protected:
    // A line that is too short gives an empty text instead of being skipped, so the result has one
    // entry per line and a wrong line count still shows. The callers ask for index 4, the process
    // name.
    std::vector<std::string> fieldsOf(const std::vector<std::shared_ptr<DALogLine>>& lines, size_t index) {
        std::vector<std::string> out;
        for (const auto& l : lines) out.push_back(l->fields().size() > index ? l->fields()[index] : "");
        return out;
    }
};

// Unreadable files are not a failed test: each is logged as an error, and the result still has
// status 0 and the serial number.
TEST_F(LogCollectionTest, BothFilesMissingGiveNoLinesButStatusAndSerial) {
    auto test = run<TypesOperation>(Value::null(), 3734);
    EXPECT_TRUE(test->getLogLinesForLogIds(std::vector<std::string>{"109"}).empty());
    EXPECT_TRUE(test->logLines().empty());
    EXPECT_EQ(test->testResult()->testStatus(), 0);
    EXPECT_EQ(test->testResult()->componentSerialNumber(), kSerial);
    EXPECT_TRUE(capture->contains("Failed to read file: " + DALogCollectionOperation::systemGeneralLogPath().string(),
                                  kDALogError));
    EXPECT_TRUE(capture->contains("Failed to read file: " + DALogCollectionOperation::mobileGeneralLogPath().string(),
                                  kDALogError));
}

// The shell writes the mobile log at "/var/..."; the device's "/private/var" is a link to "/var"
// (made by root install), so the log test reads the same file.
TEST_F(LogCollectionTest, ReadsTheMobileLogTheShellWritesUnderVar) {
    std::filesystem::create_directories(root() / "private");
    // The link is relative so that it resolves inside the test root; an absolute one would lead to
    // the real /var of the machine.
    std::filesystem::create_symlink("../var", root() / "private/var");
    // The file is written through /var while the collection reads it through /private/var, so the
    // lines are found only if the link is followed.
    writeFile(kestros::root::path("/var/mobile/Library/Logs/QuillonSupport/general.log"),
              line(-kDay, "1") + "\n" + crashLine(-kDay, "109", "shell-crash", "com.x.a") + "\n");
    auto test = std::make_shared<TypesOperation>();
    const auto lines = test->getLogLinesForLogIds(std::vector<std::string>{"1", "109"});
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], line(-kDay, "1"));
    EXPECT_NE(lines[1].find("shell-crash"), std::string::npos);
}

// The last three separators are the UTF-8 forms of U+0085, U+2028 and U+2029, so splitting at
// single ASCII bytes is not enough. CR LF must also give just the two crashes; an empty text
// between the two characters would be no data line.
TEST_F(LogCollectionTest, SplitsAtEveryNewlineCharacter) {
    struct Case {
        const char* name;
        const char* separator;
    } cases[] = {
        {"line feed", "\n"},      {"vertical tab", "\v"},           {"form feed", "\f"},
        {"carriage return", "\r"}, {"CR LF", "\r\n"},               {"next line", "\xC2\x85"},
        {"line separator", "\xE2\x80\xA8"}, {"paragraph separator", "\xE2\x80\xA9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The second crash has no break after it, so each case also checks that the last line of a
        // file is not lost.
        writeFile(DADevicePath(kDASystemGeneralLogPath), crashLine(-kDay, "109", "first", "com.x.a") + c.separator +
                                                             crashLine(-kDay, "109", "second", "com.x.b"));
        auto test = run<TypesOperation>(Value::null(), 3734);
        EXPECT_EQ(fieldsOf(test->logLines(), 4), (std::vector<std::string>{"first", "second"}));
    }
}

TEST_F(LogCollectionTest, KeepsOnlyLinesInsideTheDateWindows) {
    // Two windows apply in turn. The file filter drops the line that is fifteen days old, and the
    // parse later drops the one two days ahead. A line half a day ahead is kept, so a time
    // slightly in the future is no reason to lose a crash.
    writeSystemLog({crashLine(-13 * kDay, "109", "thirteen-days", "com.x.a"),
                    crashLine(-15 * kDay, "109", "fifteen-days", "com.x.b"),
                    crashLine(0.5 * kDay, "109", "in-twelve-hours", "com.x.c"),
                    crashLine(2 * kDay, "109", "in-two-days", "com.x.d")});
    auto test = run<TypesOperation>(Value::null(), 3734);
    EXPECT_EQ(fieldsOf(test->logLines(), 4), (std::vector<std::string>{"thirteen-days", "in-twelve-hours"}));
    // The fourteen-day file filter already dropped the old line; the future one only the parse.
    const auto raw = DALogCollectionOperation::latestLogFromFile(DALogCollectionOperation::systemGeneralLogPath());
    EXPECT_EQ(raw.size(), 4u);  // three lines and the empty one after the last break
}

// The result has the headers of both files first, without repeats, then the data lines of the
// system file, then those of the mobile file. Type 1090 must not match a request for 109, so the
// whole field is compared, and 115 is absent because it was not asked for.
TEST_F(LogCollectionTest, SelectsByTypeSystemFileFirstAndHeadersOnce) {
    writeSystemLog({"Version: 6", "Model: Q7,1", crashLine(-kDay, "109", "sys-crash", "com.x.a"),
                    line(-kDay, "115"), crashLine(-kDay, "288", "sys-hang", "com.x.b")});
    writeMobileLog({"Model: Q7,1", "OS-Version: 9.2", crashLine(-kDay, "109", "mobile-crash", "com.x.c"),
                    crashLine(-kDay, "1090", "not-a-crash", "com.x.d")});
    auto test = std::make_shared<TypesOperation>();
    const auto lines = test->getLogLinesForLogIds(std::vector<std::string>{"109", "288"});
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], "Version: 6");
    EXPECT_EQ(lines[1], "Model: Q7,1");  // in both files, once
    EXPECT_EQ(lines[2], "OS-Version: 9.2");
    EXPECT_NE(lines[3].find("sys-crash"), std::string::npos);
    EXPECT_NE(lines[4].find("sys-hang"), std::string::npos);
    EXPECT_NE(lines[5].find("mobile-crash"), std::string::npos);
    // Without any requested type not even the headers are returned, and an absent list behaves
    // like an empty one.
    EXPECT_TRUE(test->getLogLinesForLogIds(std::vector<std::string>{}).empty());
    EXPECT_TRUE(test->getLogLinesForLogIds(std::nullopt).empty());
}

TEST_F(LogCollectionTest, HeaderWordsInsideADataLineDoNotDropIt) {
    // A process named after a header key is still a crash; a line that begins with a key is a header.
    writeSystemLog({crashLine(-kDay, "109", "ModelViewer", "com.x.model"),
                    crashLine(-kDay, "109", "Created-by-hand", "com.x.created"),
                    crashLine(-kDay, "109", "VersionTracker", "com.x.version")});
    auto test = run<TypesOperation>(Value::null(), 3734);
    EXPECT_EQ(fieldsOf(test->logLines(), 4),
              (std::vector<std::string>{"ModelViewer", "Created-by-hand", "VersionTracker"}));
    // Both texts have a colon and enough commas to look like data lines; only the header key at
    // their start rules them out.
    EXPECT_FALSE(DALogLine::initWithLine("Model: 1,109,x"));
    EXPECT_FALSE(DALogLine::initWithLine("Serial Number: 2026-01-01,109"));
}

TEST_F(LogCollectionTest, HeaderValues) {
    auto test = std::make_shared<TypesOperation>();
    // The headers are handed over directly, without files. The repeats are deliberate: of two
    // Model lines the last wins, while of three Created lines the date-only one is passed over and
    // the first with a time is used. The data line at the end must not disturb any value.
    test->parseHeadersWithLogLines({"Version: 7", "OS-Version: 9.2 (21T100)", "Model: Q7,2", "Created: 12/31/2026",
                                    "Created: 12/31/2026 23:30:00 +0000", "Created: 01/02/2027 08:00:00 +0000",
                                    "Model: Q7,3", line(-kDay, "115")});
    EXPECT_EQ(test->logVersion(), 7);
    EXPECT_EQ(test->currentOSVersion(), " 9.2 (21T100)");  // as it stands after the colon
    EXPECT_EQ(test->hardwareModel(), " Q7,3");               // the last one
    // The first Created line with a time of day; the year is the calendar year even on 31 December.
    ASSERT_TRUE(test->restoreDate());
    EXPECT_EQ(*test->restoreDate(), *DADateFormatter::sharedFormatter().formatterWithType(0)->dateFromString(
                                        "2026-12-31T23:30:00Z"));
}

TEST_F(LogCollectionTest, DataLineParsing) {
    // Seven fields, numbered 0 to 6: the type is field 1, the process field 4 and the exception
    // field 5. The line is usable without a bundle ID, which the eight-field line below does have.
    const std::string seven = date(-kDay) + ",109,f2,f3,proc,EXC_CRASH,f6";
    auto line = DALogLine::initWithLine(seven);
    ASSERT_TRUE(line);
    EXPECT_EQ(line->type(), "109");
    EXPECT_EQ(line->exception(), "EXC_CRASH");
    EXPECT_FALSE(line->bundleID());
    EXPECT_TRUE(line->isUsable());
    ASSERT_TRUE(line->date());

    auto eight = DALogLine::initWithLine(crashLine(-kDay, "109", "proc", "com.x.app"));
    ASSERT_TRUE(eight);
    EXPECT_EQ(eight->bundleID(), "com.x.app");
    // The copy takes over the fields, date and exception. Code that needs the bundle ID must ask
    // the line it was copied from.
    auto copy = DALogLine::initWithLogLine(*eight);
    EXPECT_EQ(copy->fields(), eight->fields());
    EXPECT_EQ(copy->date(), eight->date());
    EXPECT_EQ(copy->exception(), eight->exception());
    EXPECT_FALSE(copy->bundleID());  // not copied

    // A field 0 that is no date passes the window; no ":" or a single field is no data line.
    auto undated = DALogLine::initWithLine("1 o'clock: late,115, 42abc,-7,+,x");
    ASSERT_TRUE(undated);
    EXPECT_FALSE(undated->date());
    // Leading blanks are skipped and reading stops at the first character that is no digit, so "
    // 42abc" gives 42.
    EXPECT_EQ(undated->valueFromFieldAtIndex(2), 42);
    EXPECT_EQ(undated->valueFromFieldAtIndex(3), -7);
    // A sign without digits gives 0, and so does an index past the end. A caller cannot tell these
    // from a field that really holds 0.
    EXPECT_EQ(undated->valueFromFieldAtIndex(4), 0);
    EXPECT_EQ(undated->valueFromFieldAtIndex(99), 0);
    // The two texts each lack one condition: the first has two fields but no colon, the second a
    // colon but only one field.
    EXPECT_FALSE(DALogLine::initWithLine("2026-01-01 10,115"));
    EXPECT_FALSE(DALogLine::initWithLine("no fields: at all"));
    // Texts that are no data lines are left out without a placeholder, so the result can be
    // shorter than the input and its indices need not match.
    EXPECT_EQ(DALogLine::logLinesFromArray({seven, "junk", crashLine(-kDay, "288", "p", "b")}).size(), 2u);
}

TEST_F(LogCollectionTest, FriendlyNamesAndTheMakersOwnApps) {
    writeFriendlyNames(R"({"pelmo": "Pelmo Maps", "vantor": "Vantor Chat"})");
    auto test = std::make_shared<TypesOperation>();
    const std::set<std::string> none;
    const std::set<std::string> allowed{"com.quillon.pelmo"};
    struct Case {
        const char* process;
        std::optional<std::string> bundleID;
        // Points to one of the two sets above, which outlive the table.
        const std::set<std::string>* allowed;
        // No value means the app is not to be shown at all, which differs from an app without a
        // friendly name: that one appears under its process name.
        std::optional<std::string> expected;
    } cases[] = {
        {"pelmo", std::string("com.quillon.pelmo"), &allowed, std::string("Pelmo Maps")},
        {"stride", std::string("com.quillon.stride"), &allowed, std::nullopt},  // maker app not allowed
        {"stride", std::string("com.quillon.stride"), &none, std::string("stride")},
        {"vantor", std::string("org.vantor.chat"), &allowed, std::string("Vantor Chat")},  // other makers always
        {"nameless", std::nullopt, &allowed, std::string("nameless")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.process);
        // The allowed set limits only bundles beginning with com.quillon, and only when it is not
        // empty. Another maker's app, or one without a bundle ID, passes even though the set does
        // not name it.
        EXPECT_EQ(test->userFriendlyAppNameForAppName(c.process, c.bundleID, *c.allowed), c.expected);
    }
    EXPECT_EQ(test->friendlyAppNamesDictionary().size(), 2u);
    EXPECT_TRUE(capture->contains("[ASSET] Retrieving friendlyAppNames.json from disk"));
}

// With no table to read, the dictionary stays empty and lookups still answer, so the crash history
// can name apps by their processes.
TEST_F(LogCollectionTest, WithoutANamesTableTheProcessNameIsUsed) {
    auto test = std::make_shared<TypesOperation>();
    EXPECT_EQ(test->userFriendlyAppNameForAppName("pelmo", std::nullopt, {}), "pelmo");
    EXPECT_EQ(test->userFriendlyAppNameForAppName("vantor", std::nullopt, {}), "vantor");
    EXPECT_TRUE(test->friendlyAppNamesDictionary().empty());
}

TEST_F(LogCollectionTest, WithoutADownloadedTableTheAppsOwnIsRead) {
    // The path is set before the operation is made, so it is in place whenever the table is first
    // loaded.
    setEnvironment("KESTROS_BUNDLE_PATH", PELTODIAGNOSTICS_RESOURCES_DIR);
    auto test = std::make_shared<TypesOperation>();
    EXPECT_EQ(test->userFriendlyAppNameForAppName("PeltoMaps", std::string("com.quillon.PeltoMaps"), {}), "Pelto Maps");
    // The fallback works for each name: a process the table does not list keeps its own name.
    EXPECT_EQ(test->userFriendlyAppNameForAppName("unlisted", std::nullopt, {}), "unlisted");
}

// The five known codes map to 0 to 4 in this order, and the unknown "0x0" gives 5. Only 0 to 3
// count as hangs, so the code 4 of 0xc00010ff is recognised and still not a hang. Changing the
// order of the codes would change which ones are hangs.
TEST_F(LogCollectionTest, ExceptionCodes) {
    const std::pair<const char*, int64_t> table[] = {{"0x8badf00d", 0}, {"0xdeadfa11", 1}, {"0xbe18d1ee", 2},
                                                     {"0xfaded321", 3}, {"0xc00010ff", 4}, {"0x0", 5}};
    for (const auto& [text, code] : table) {
        EXPECT_EQ(DALogCollectionOperation::exceptionTypeFromString(text), code) << text;
        EXPECT_EQ(DALogCollectionOperation::isHangException(code), code < 4) << text;
    }
}

}  // namespace
}  // namespace diagnostics

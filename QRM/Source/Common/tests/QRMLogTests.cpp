#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "QRM/Source/Common/FileLogWriter.h"
#include "QRM/Source/Common/QRMLog.h"
#include "QRM/Source/Common/QRMPersistentProperties.h"
#include "QRM/Source/Common/QRMPolledIO.h"
#include "Telvane/Source/Logging/GlobalLogFile.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"

namespace {

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Keeps every drained piece, so a test sees the whole stream and each drain.
class CapturingIO : public QRMPolledIO {
public:
    explicit CapturingIO(std::vector<std::string>* drains) : drains_(drains) {}
    int32_t read(void*, size_t) override { return 0; }
    int32_t write(const void* data, size_t length) override {
        drains_->emplace_back(static_cast<const char*>(data), length);
        return static_cast<int32_t>(length);
    }

private:
    std::vector<std::string>* drains_;
};

class CapturingHistory : public QRMLogHistorySink {
public:
    std::string text;
    void append(const char* data, size_t length) override { text.append(data, length); }
    void dump(LogWriter& writer) override { writer.write(text.data(), text.size()); }
    void dumpAssertion(const std::string&) override {}
};

fku::LogMessage message(const std::string& text, int level = fku::level::kInfo, std::string tag = {},
                        std::vector<std::string> metadata = {}) {
    fku::LogMessage m;
    m.monotonicNanoseconds = kestros::time::monotonicNanoseconds();
    m.level = level;
    m.name = "reg";
    m.domain = "reg";
    m.tag = std::move(tag);
    m.text = text;
    m.metadata = std::move(metadata);
    return m;
}

class QRMLogTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        log_ = std::make_unique<QRMLog>(QRMLog::Options{&globalFile_, false});
        log_->setPolledIO(new CapturingIO(&drains_));
    }
    void TearDown() override {
        log_.reset();
        DeviceTest::TearDown();
    }
    // Switches the log on and passes the opening time-of-day line, so drains hold only new text.
    void enable() {
        log_->setLogEnabled(true);
        log_->sync();
        drains_.clear();
    }
    std::string stream() const {
        std::string all;
        for (const auto& d : drains_) all += d;
        return all;
    }
    // The text of the drains since the given count.
    std::string drainedSince(size_t from) const {
        std::string all;
        for (size_t i = from; i < drains_.size(); ++i) all += drains_[i];
        return all;
    }
    // Logs short lines until the write position is exactly at.
    void moveWritePositionTo(int32_t at) {
        while (true) {
            int32_t room = (at - log_->writePosition() + QRMLog::kSize) % QRMLog::kSize;
            if (room == 0) return;
            // "0.000 f: " is 9 bytes.
            int32_t payload = std::min(room, 1000) - 9;
            if (payload < 1) payload = room + 1000 - 9;  // too close: go round once more
            log_->log("f", "%s", std::string(static_cast<size_t>(payload), 'p').c_str());
        }
    }

    GlobalLogFile globalFile_;
    std::vector<std::string> drains_;
    std::unique_ptr<QRMLog> log_;
};

TEST_F(QRMLogTest, WithBothFlagsOffNothingIsAllocatedAndTextIsDropped) {
    EXPECT_FALSE(log_->hasBuffer());
    log_->formatLine(message("dropped"));
    log_->log("x", "dropped %d\n", 1);
    log_->logText(kQRMLogModuleData, "dropped\n");
    log_->sync();
    std::string dumpPath = kestros::root::path("/dump.txt");
    FileLogWriter writer;
    ASSERT_TRUE(writer.open(dumpPath.c_str()));
    log_->dumpTo(writer);
    writer.close();

    EXPECT_FALSE(log_->hasBuffer());
    EXPECT_TRUE(drains_.empty());
    EXPECT_EQ(readFile(dumpPath), "");

    // Switching on later does not bring back what arrived while off.
    log_->setLogEnabled(true);
    EXPECT_TRUE(log_->hasBuffer());
    EXPECT_EQ(log_->contents().find("dropped"), std::string::npos);
    log_->setLogEnabled(false);
    EXPECT_FALSE(log_->hasBuffer());
}

struct LineCase {
    const char* what;
    int level;
    std::string tag;
    std::string text;
    std::vector<std::string> metadata;
    std::string expected;
};

TEST_F(QRMLogTest, FormatsLogServerMessages) {
    enable();
    clock().advance(std::chrono::milliseconds(12345));
    const LineCase cases[] = {
        {"info", fku::level::kInfo, "", "hello", {}, "12.345 [I] reg: hello\n"},
        {"tag", fku::level::kError, "sim", "x", {}, "12.345 [E|sim] reg: x\n"},
        {"unknown level", 30, "", "y", {}, "12.345 [?] reg: y\n"},
        {"final line feed", fku::level::kTrace, "", "one\n", {}, "12.345 [T] reg: one\n"},
        {"metadata in order", fku::level::kNotice, "", "m", {"a=1", "b=2"}, "12.345 [N] reg: m MD[[a=1]] MD[[b=2]]\n"},
    };
    for (const LineCase& c : cases) {
        size_t from = drains_.size();
        log_->formatLine(message(c.text, c.level, c.tag, c.metadata));
        EXPECT_EQ(drainedSince(from), c.expected) << c.what;
    }
    // A logger built with a domain of its own prints the domain, not its name.
    fku::LogMessage counters = message("saved", fku::level::kInfo, "");
    counters.name = "MetricCounters";
    counters.domain = "mtx";
    size_t from = drains_.size();
    log_->formatLine(counters);
    EXPECT_EQ(drainedSince(from), "12.345 [I] mtx: saved\n");
}

TEST_F(QRMLogTest, PrintfAndMultiLineTextGetOnePrefixPerLine) {
    enable();
    size_t from = drains_.size();
    log_->log(kQRMLogModuleData, "n=%d\n", 7);
    log_->logText(kQRMLogModuleData, "a\nb");
    log_->logText(kQRMLogModuleData, "");
    std::string name = QRMLogModuleName(kQRMLogModuleData);
    EXPECT_EQ(drainedSince(from), "0.000 " + name + ": n=7\n" + "0.000 " + name + ": a\n" + "0.000 " + name +
                                      ": b\n" + "0.000 " + name + ": \n");
}

TEST_F(QRMLogTest, LineOfExactlyTheRoomWrapsWhole) {
    enable();
    moveWritePositionTo(QRMLog::kSize - 200);
    size_t from = drains_.size();
    // The prefix takes 9 bytes, the formatted text exactly the rest.
    std::string text(200 - 9, 'w');
    log_->log("f", "%s", text.c_str());
    EXPECT_EQ(log_->writePosition(), 0);
    EXPECT_EQ(drainedSince(from), "0.000 f: " + text);
    EXPECT_EQ(log_->fill(), QRMLog::kSize);
    std::string all = log_->contents();
    EXPECT_EQ(all.substr(all.size() - text.size()), text);
}

TEST_F(QRMLogTest, OverlongLineIsCutToSizeLess64AtAnyWritePosition) {
    enable();
    const std::string marker = " ... (truncated)\n";
    // Right after start (below 64: only the time-of-day line), mid ring, and near the end.
    for (int32_t start : {-1, 30000, QRMLog::kSize - 20}) {
        if (start >= 0) moveWritePositionTo(start);
        int32_t before = log_->writePosition();
        if (start < 0) {
            ASSERT_LT(before, 64);
        }
        size_t from = drains_.size();
        std::string huge(70000, 'h');
        log_->log("f", "%s", huge.c_str());
        std::string drained = drainedSince(from);
        ASSERT_EQ(drained.size(), 9u + QRMLog::kMaxFormattedBytes) << start;
        EXPECT_EQ(drained.substr(drained.size() - marker.size()), marker);
        EXPECT_EQ(drained.find_first_not_of('h', 9), drained.size() - marker.size());
        int32_t after = log_->writePosition();
        EXPECT_GE(after, 0);
        EXPECT_LT(after, QRMLog::kSize);
        EXPECT_EQ(after, (before + 9 + QRMLog::kMaxFormattedBytes) % QRMLog::kSize);
        if (start < 0) {
            // Not wrapped: the time-of-day line still starts the ring.
            EXPECT_EQ(log_->contents().find("misc: Time of day: "), 6u);
        }
    }
}

TEST_F(QRMLogTest, OverlongRawTextKeepsItsLastPart) {
    enable();
    std::string text(QRMLog::kSize + QRMLog::kSize / 2, 'a');
    text.replace(text.size() - 3, 3, "end");
    size_t from = drains_.size();
    log_->formatLine(message(text));
    std::string drained = drainedSince(from);
    // Whole blocks of the ring's size are dropped from the front, the prefix stays.
    EXPECT_TRUE(drained == "0.000 [I] reg: " + text.substr(QRMLog::kSize) + "\n") << drained.size();
}

TEST_F(QRMLogTest, DumpAfterWrapStartsAtOldestByte) {
    enable();
    for (int i = 0; i < 6000; ++i) log_->log("f", "line %d\n", i);
    ASSERT_EQ(log_->fill(), QRMLog::kSize);
    std::string dumpPath = kestros::root::path("/dump.txt");
    FileLogWriter writer;
    ASSERT_TRUE(writer.open(dumpPath.c_str()));
    log_->dumpTo(writer);
    writer.close();
    std::string dumped = readFile(dumpPath);
    std::string all = stream();
    ASSERT_GE(dumped.size(), static_cast<size_t>(QRMLog::kSize - 1));
    EXPECT_TRUE(dumped == all.substr(all.size() - dumped.size()));
    EXPECT_EQ(dumped.substr(dumped.size() - 10), "line 5999\n");
}

// The header tells the device's boot arguments, from its device information, and never the
// kernel command line of the machine the device runs on.
TEST_F(QRMLogTest, GlobalLogHeaderTellsTheDeviceRootsBootArguments) {
    const std::string args = "debug=0x14e wdt=-1 -v";
    auto info = kestros::root::path("/System/Library/Kestros/DeviceInfo.plist");
    ASSERT_TRUE(kestros::root::createDirectories(info.parent_path()).ok());
    ASSERT_TRUE(kestros::plist::writeFile(info, kestros::plist::Value::dictionary({{"boot-args", args}}),
                                          kestros::plist::Format::Xml)
                    .ok());
    log_->setGlobalLogging(true, true, 0);
    log_->sync();
    ASSERT_TRUE(globalFile_.isOpen());
    std::string text = readFile(globalFile_.directory() + "/" + globalFile_.currentFileName());
    EXPECT_EQ(count(text, "\nboot-args: " + args + "\n"), 1u) << text;
    std::string host = readFile("/proc/cmdline");
    while (!host.empty() && (host.back() == '\n' || host.back() == '\0')) host.pop_back();
    if (!host.empty()) {
        EXPECT_EQ(text.find(host), std::string::npos) << "the host's kernel command line leaked";
    }
}

TEST_F(QRMLogTest, GlobalLoggingOnTwiceWritesTheHeaderOnce) {
    log_->setGlobalLogging(true, true, 0);
    log_->setGlobalLogging(true, true, 0);
    EXPECT_TRUE(log_->isGlobalLogging());
    EXPECT_TRUE(log_->hasBuffer());
    log_->log("f", "into the file\n");
    log_->sync();

    ASSERT_TRUE(globalFile_.isOpen());
    std::string text = readFile(globalFile_.directory() + "/" + globalFile_.currentFileName());
    EXPECT_EQ(count(text, "System time: "), 1u);
    EXPECT_EQ(text.find("System time: "), 0u);
    const char* lines[] = {"QRM start time in System (sec): ", "QRM start time (msec): ", "Version: ",
                           "Build revision: ", "Build reason: ", "OS-Version: ", "Hardware-Model: ",
                           "Process-Info: pid=", "boot-args: "};
    size_t at = 0;
    for (const char* line : lines) {
        size_t next = text.find(std::string("\n") + line, at);
        EXPECT_NE(next, std::string::npos) << line;
        at = next;
    }
    EXPECT_NE(text.find("misc: Time of day: "), std::string::npos);
    EXPECT_NE(text.find("0.000 f: into the file\n"), std::string::npos);

    // Toggling off then leaves the ring to the radio-stack log switch alone.
    log_->setGlobalLogging(false, false, 0);
    EXPECT_FALSE(log_->isGlobalLogging());
    EXPECT_FALSE(log_->hasBuffer());
}

TEST_F(QRMLogTest, HistoryGetsChunksAboveTheThreshold) {
    enable();
    CapturingHistory history;
    log_->log("f", "%s", "first\n");
    log_->setHistory(&history, true);
    EXPECT_EQ(history.text, "");  // not yet more than 4096 bytes
    std::string chunk(4100, 'c');
    log_->log("f", "%s\n", chunk.c_str());
    // The first enabling passes the ring from offset 0.
    EXPECT_EQ(history.text.find("misc: Time of day: "), 6u);
    EXPECT_NE(history.text.find("0.000 f: first\n"), std::string::npos);

    log_->setHistory(&history, false);
    log_->log("f", "%s", "while disabled\n");
    log_->setHistory(&history, true);
    history.text.clear();
    log_->log("f", "%s\n", chunk.c_str());
    EXPECT_EQ(history.text, "0.000 f: " + chunk + "\n");

    // A dump with history writes the long history, pending text included.
    log_->log("f", "%s", "late\n");
    std::string dumpPath = kestros::root::path("/dump.txt");
    FileLogWriter writer;
    ASSERT_TRUE(writer.open(dumpPath.c_str()));
    log_->dumpTo(writer);
    writer.close();
    EXPECT_EQ(readFile(dumpPath), history.text);
    EXPECT_NE(history.text.find("late\n"), std::string::npos);
    log_->setHistory(nullptr, false);
}

TEST_F(QRMLogTest, DetachingThePolledIOStopsMirroring) {
    enable();
    EXPECT_TRUE(log_->hasPolledIO());
    log_->setPolledIO(nullptr);
    EXPECT_FALSE(log_->hasPolledIO());
    size_t before = drains_.size();
    log_->log("f", "%s", "x\n");
    EXPECT_EQ(drains_.size(), before);
}

TEST_F(QRMLogTest, ProcessLogBecomesTheLogServerSinkAndPersistsTheSwitch) {
    QRMLog& log = QRMLog::instance();
    EXPECT_EQ(currentQRMLogSink().get(), &log);
    EXPECT_FALSE(log.hasBuffer());

    int fired = 0;
    auto c = event::qrmlog::globalLoggingEnabled.connect([&fired](bool on) { fired += on ? 1 : 100; });
    log_->setGlobalLogging(false, false, 1);  // toggles on
    c.disconnect();
    EXPECT_EQ(fired, 1);
    bool stored = false;
    EXPECT_TRUE(QRMPersistentProperties::getByte(QRMLog::kGlobalLogsProperty, stored));
    EXPECT_TRUE(stored);
    log_->setGlobalLogging(true, false, 0);
}

}  // namespace

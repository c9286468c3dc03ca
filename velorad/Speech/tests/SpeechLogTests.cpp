// Speech-log files: records in their exact bytes, names by format and time, one log at a time,
// kept or deleted at the end, and the reader stopping at the first bad record with what came
// before it.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <thread>

#include "kestros/af/AFPreferences.h"
#include "kestros/testing/DeviceTest.h"
#include "velorad/Speech/VLDSpeechLog.h"

namespace {

using kestros::plist::Bytes;
namespace fs = std::filesystem;

// The bytes count up from the seed and wrap at 256, so filled(300, 2) starts again at 0 after 254
// bytes. Different seeds keep packets apart, which lets a comparison catch two that were swapped.
Bytes filled(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(seed + i);
    return b;
}

Bytes fileBytes(const fs::path& p) {
    // The empty braces make the end-of-stream iterator. A file that cannot be opened reads as no
    // bytes, so callers that care have to check the path first.
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void writeBytes(const fs::path& p, const Bytes& b) {
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// "<format>-yyyy_MM_dd-HHmmss.<extension>"
bool matchesLogName(const std::string& name, const std::string& format, const std::string& extension) {
    const std::string pattern = format + "-dddd_dd_dd-dddddd." + extension;
    if (name.size() != pattern.size()) return false;
    for (size_t i = 0; i < name.size(); ++i) {
        // The date and time, "-dddd_dd_dd-dddddd", are 18 characters after the format, the first
        // of them a hyphen. Only a d within that stretch asks for a digit. The bounds keep a
        // letter d in the format or the extension a plain letter to be matched as it is.
        const bool digitWanted = i > format.size() && i < format.size() + 18 && pattern[i] == 'd';
        if (digitWanted ? !std::isdigit(static_cast<unsigned char>(name[i])) : name[i] != pattern[i]) return false;
    }
    return true;
}

class SpeechLogTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        // create returns null while file logging is off, so the preference must be set before it.
        // The ASSERT stops the set-up there, before a test can use a null log.
        kestros::af::RIVevodazuvud::sharedPreferences().setFileLoggingIsEnabled(true);
        log = VLDSpeechLog::create();
        ASSERT_TRUE(log);
    }
    fs::path begin(const std::string& format) {
        log->beginNewSpeechLogWithFormat(format);
        // The file is opened on the log's queue, so the path is known only after the drain. An
        // empty path means that no log is open. When one was open already, its path comes back
        // instead of a new one.
        drain();
        return log->currentFilePath().value_or("");
    }
    std::shared_ptr<VLDSpeechLog> log;
};

TEST_F(SpeechLogTest, NoLogWithoutFileLogging) {
    kestros::af::RIVevodazuvud::sharedPreferences().setFileLoggingIsEnabled(false);
    EXPECT_FALSE(VLDSpeechLog::create());
}

TEST_F(SpeechLogTest, RecordsCarryTheirLengthInBase128AndReadBack) {
    const fs::path path = begin("OPUS_Mono_16000Hz");
    ASSERT_FALSE(path.empty());
    // The sizes cover the edges of the length prefix, which puts the highest seven bits first and
    // sets the top bit on every byte but the last. 100 fits in one byte, 0x64. 300 = 2 * 128 + 44
    // gives 82 2C. 128 = 1 * 128 + 0 gives 81 00, the smallest length that takes two bytes.
    const Bytes a = filled(100, 1), b = filled(300, 2), c = filled(128, 3);
    log->appendSpeechPackets({a, b});
    // A missing packet leaves no trace in the file, not even a zero length, which the reader would
    // take for the end.
    log->appendSpeechPacket(std::nullopt);
    log->appendSpeechPacket(c);
    log->endSpeechLog();
    drain();
    EXPECT_TRUE(logs().contains("Logged speech file at path " + path.string()));
    EXPECT_FALSE(log->currentFilePath());
    Bytes expected = {0x64};
    expected.insert(expected.end(), a.begin(), a.end());
    expected.insert(expected.end(), {0x82, 0x2C});
    expected.insert(expected.end(), b.begin(), b.end());
    expected.insert(expected.end(), {0x81, 0x00});
    expected.insert(expected.end(), c.begin(), c.end());
    EXPECT_EQ(fileBytes(path), expected);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(VLDSpeechLog::buffersFromSpeechLogAtURL(path), (std::vector<Bytes>{a, b, c}));
}

TEST_F(SpeechLogTest, FilesAreNamedByFormatAndLocalTimeWithTheOpusOrSpeexExtension) {
    struct Case {
        const char* format;
        const char* extension;
    } cases[] = {{"OPUS_Mono_16000Hz", "opx"}, {"Speex_WB_Quality8", "spx"}, {"PCM_Mono_16Bit_16000Hz", "spx"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        const fs::path path = begin(c.format);
        EXPECT_EQ(path.parent_path(), VLDSpeechLog::speechLogDirectory());
        EXPECT_TRUE(path.string().starts_with(root().string()));
        EXPECT_TRUE(matchesLogName(path.filename().string(), c.format, c.extension)) << path;
        // Cancel deletes the file and closes the log. Without it the next round's begin would be
        // ignored and return this round's path, whose name does not match the next format.
        log->cancelCurrentSpeechLog();
        drain();
        EXPECT_FALSE(fs::exists(path));
    }
}

TEST_F(SpeechLogTest, TheFileNameCarriesTheLocalTimeOfTheClock) {
    const char* saved = std::getenv("TZ");
    // A copy is taken because the pointer from getenv may no longer hold the old value once setenv
    // has changed the variable.
    const std::optional<std::string> savedTZ = saved ? std::optional<std::string>(saved) : std::nullopt;
    // Five and a half hours east of UTC, so that the local date is a day on.
    setenv("TZ", "XST-5:30", 1);
    tzset();
    clock().setWall(int64_t(1772664307) * 1000000000);  // 2026-03-04 22:45:07 UTC
    // begin drains, so the name is made while the changed zone is in force, before TZ is put back.
    // 22:45:07 plus 5:30 is 04:15:07 on the next day. The sign looks reversed because POSIX counts
    // zones west of UTC as positive.
    const fs::path path = begin("OPUS_Mono_16000Hz");
    if (savedTZ) setenv("TZ", savedTZ->c_str(), 1);
    else unsetenv("TZ");
    tzset();
    EXPECT_EQ(path.filename().string(), "OPUS_Mono_16000Hz-2026_03_05-041507.opx");
}

TEST_F(SpeechLogTest, CancelOfALogFileAlreadyGoneLogsThePath) {
    const fs::path path = begin("Speex_WB_Quality8");
    ASSERT_FALSE(path.empty());
    fs::remove(path);
    // Failing to remove the file is logged but does not keep the log open: the current path is
    // cleared all the same.
    log->cancelCurrentSpeechLog();
    drain();
    EXPECT_TRUE(logs().contains("error removing file at path " + path.string() + " "));
    EXPECT_FALSE(log->currentFilePath());
}

TEST_F(SpeechLogTest, ASecondBeginWhileALogIsOpenIsIgnored) {
    const fs::path first = begin("OPUS_Mono_16000Hz");
    // Two seconds on, and with another format, a second log would have a different name. Getting
    // the first path back therefore proves that nothing new was opened, and the packet appended
    // afterwards must turn up in the first file.
    clock().advance(std::chrono::seconds(2));
    EXPECT_EQ(begin("Speex_NB_Quality7"), first);
    EXPECT_TRUE(logs().contains("Already have a log open, ignoring"));
    log->appendSpeechPacket(filled(5, 9));
    log->endSpeechLog();
    drain();
    EXPECT_EQ(VLDSpeechLog::buffersFromSpeechLogAtURL(first), (std::vector<Bytes>{filled(5, 9)}));
}

TEST_F(SpeechLogTest, ALogThatCannotOpenDropsItsPacketsAndTheNextBeginTriesAgain) {
    const fs::path dir = VLDSpeechLog::speechLogDirectory();
    fs::create_directories(dir.parent_path());
    writeBytes(dir, {1});  // a file where the folder should be
    log->beginNewSpeechLogWithFormat("OPUS_Mono_16000Hz");
    // The packet and the end are posted before anyone knows that the open failed. With no file
    // open both do nothing, so no "Logged speech file" line may appear. Nothing of the failure is
    // kept, and the next begin works once the folder can be made.
    log->appendSpeechPacket(filled(3, 1));
    log->endSpeechLog();
    drain();
    EXPECT_TRUE(logs().contains("Couldn't create speech log directory at path " + dir.string()));
    EXPECT_TRUE(logs().contains("Couldn't open file"));
    EXPECT_FALSE(logs().contains("Logged speech file"));
    fs::remove(dir);
    const fs::path path = begin("OPUS_Mono_16000Hz");
    log->appendSpeechPacket(filled(3, 1));
    log->endSpeechLog();
    drain();
    EXPECT_EQ(VLDSpeechLog::buffersFromSpeechLogAtURL(path), (std::vector<Bytes>{filled(3, 1)}));
}

TEST_F(SpeechLogTest, APacketLongerThanTwoPrefixBytesHoldKeepsItsWholeLength) {
    const fs::path path = begin("OPUS_Mono_16000Hz");
    log->appendSpeechPacket(filled(20000, 4));
    log->endSpeechLog();
    drain();
    const Bytes bytes = fileBytes(path);
    // 20000 bytes and a prefix of three. Two prefix bytes hold 14 bits, at most 16383. The writer
    // has no trouble with this length, but the reader takes no record above 1024 bytes, so the
    // file reads back as an empty list and not as none.
    ASSERT_EQ(bytes.size(), 20003u);
    // 20000 = 1 * 16384 + 28 * 128 + 32.
    EXPECT_EQ((Bytes{bytes[0], bytes[1], bytes[2]}), (Bytes{0x81, 0x9C, 0x20}));
    EXPECT_EQ(VLDSpeechLog::buffersFromSpeechLogAtURL(path), std::vector<Bytes>{});
    EXPECT_TRUE(logs().contains("buffer not big enough"));
}

class SpeechLogReaderTest : public kestros::testing::DeviceTest {};

TEST_F(SpeechLogReaderTest, StopsAtTheFirstBadRecordWithThePacketsBeforeIt) {
    const Bytes good = {0x03, 'a', 'b', 'c'};
    auto with = [&](Bytes tail) {
        Bytes b = good;
        b.insert(b.end(), tail.begin(), tail.end());
        return b;
    };
    // 8 * 128 + 1 = 1025, one more than the reader accepts. The payload is there in full, so it is
    // the limit that stops the reader and not the end of the file.
    Bytes tooLong = {0x88, 0x01};  // 1025
    tooLong.resize(tooLong.size() + 1025, 0x55);
    struct Case {
        const char* name;
        Bytes file;
        size_t packets;
        const char* logLine;
    } cases[] = {
        {"empty file", {}, 0, nullptr},
        {"whole records", with({0x01, 'z'}), 2, nullptr},
        {"zero length ends the file", with({0x00, 0x02, 'x', 'y'}), 1, nullptr},
        {"record above 1024 bytes", with(tooLong), 1, "buffer not big enough"},
        {"packet cut short", with({0x05, 'x'}), 1, "Read incorrect number of bytes"},
        {"prefix cut short", with({0x81}), 1, "Read incorrect number of bytes"},
        {"endless prefix", with(Bytes(40, 0xFF)), 1, "buffer not big enough"},
    };
    // A bad record never turns the result into none: the good record before it must come back. A
    // null logLine only means that the log is not checked. The log is cleared on each round so
    // that a line from an earlier case cannot count.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        logs().clear();
        const fs::path p = root() / "case.opx";
        writeBytes(p, c.file);
        auto packets = VLDSpeechLog::buffersFromSpeechLogAtURL(p);
        ASSERT_TRUE(packets);
        EXPECT_EQ(packets->size(), c.packets);
        if (c.packets > 0) {
            EXPECT_EQ((*packets)[0], (Bytes{'a', 'b', 'c'}));
        }
        if (c.logLine) {
            EXPECT_TRUE(logs().contains(c.logLine));
        }
    }
}

TEST_F(SpeechLogReaderTest, NoURLOrAMissingFileGivesNone) {
    EXPECT_FALSE(VLDSpeechLog::buffersFromSpeechLogAtURL(std::nullopt));
    EXPECT_FALSE(VLDSpeechLog::buffersFromSpeechLogAtURL(root() / "gone.opx"));
    EXPECT_TRUE(logs().contains("Error opening speech log at URL"));
}

TEST_F(SpeechLogReaderTest, NarrowBandComesFromTheFileName) {
    struct Case {
        const char* name;
        bool narrow;
    } cases[] = {{"Speex_NB_Quality7-2026_01_02-101010.spx", true},
                 {"OPUS_Mono_8000Hz-2026_01_02-101010.opx", true},
                 {"OPUS_Mono_16000Hz-2026_01_02-101010.opx", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path p = root() / c.name;
        writeBytes(p, {0x01, 'q'});
        // Starts as the opposite of the expected answer, so the check passes only if the reader
        // really writes the flag, for false as well as for true.
        bool narrow = !c.narrow;
        ASSERT_TRUE(VLDSpeechLog::buffersFromSpeechLogAtURL(p, &narrow));
        EXPECT_EQ(narrow, c.narrow);
    }
}

}  // namespace

namespace {

// With worker threads: packets posted from another thread land in order while the log queue
// writes them.
class ThreadedSpeechLogTest : public kestros::testing::ThreadedDeviceTest {};

TEST_F(ThreadedSpeechLogTest, PacketsPostedFromAnotherThreadArriveInOrder) {
    kestros::af::RIVevodazuvud::sharedPreferences().setFileLoggingIsEnabled(true);
    auto log = VLDSpeechLog::create();
    ASSERT_TRUE(log);
    log->beginNewSpeechLogWithFormat("OPUS_Mono_16000Hz");
    std::vector<Bytes> sent;
    // Lengths run from 3 to 150 bytes, and from the 43rd packet on, at 129 bytes, the prefix takes
    // two bytes. Since length and seed both change, a lost, repeated or swapped packet shows in
    // the comparison.
    for (uint8_t i = 1; i <= 50; ++i) sent.push_back(filled(i * 3, i));
    std::thread producer([&] { log->appendSpeechPackets(sent); });
    producer.join();
    // Joining the producer only says that its packets were posted. The flush waits until the queue
    // has opened the file and the path can be asked for. The second flush does the same for the
    // end, before the file is read.
    log->flush();
    const auto path = log->currentFilePath();
    ASSERT_TRUE(path);
    log->endSpeechLog();
    log->flush();
    EXPECT_EQ(VLDSpeechLog::buffersFromSpeechLogAtURL(*path), sent);
}

}  // namespace

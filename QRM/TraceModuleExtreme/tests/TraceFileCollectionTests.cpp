/*
 * Drives a collection of numbered trace files through writing, rotation, snapshot, joining and
 * removal. Text goes into the current in-memory file; rotation hands that file to the shared
 * writer and opens the next number, dropping the oldest files when a limit is set. A snapshot
 * moves the files to another folder and starts again at zero, after which collectSnapshot() joins
 * or describes them. Disk contents are listed only once the writer is idle and the queued work has
 * been drained.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>

#include "QRM/TraceModuleExtreme/QRMTraceFileCollection.h"
#include "QRM/TraceModuleExtreme/TraceFileWriter.h"
#include "QRM/TraceModuleExtreme/tests/TraceTestSupport.h"
#include "kestros/testing/DeviceTest.h"

namespace fs = std::filesystem;

namespace {

class TraceFileCollectionTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        recorder_ = TraceLogRecorder::install();
    }
    TraceLogRecorder& trcLog() { return *recorder_; }
    std::shared_ptr<TraceLogRecorder> recorder_;
    std::string at(const std::string& name) const { return (root() / name).string(); }

    // A limit of 0 means that no file is ever dropped; meta decides whether a .meta file is
    // written beside each trace file.
    std::unique_ptr<QRMTraceFileCollection> make(uint32_t limit, bool meta) {
        return QRMTraceFileCollection::create(&writer_, at("scratch/QRM.scratch"), "-qrm.txt", limit, 64, meta);
    }
    // Rotates first when the text does not fit in what is left of the current file, so a short
    // text is not split or cut.
    static void put(QRMTraceFileCollection& c, const std::string& text) {
        if (c.freeSpace() < text.size()) c.rotate(true);
        c.write(text.data(), static_cast<uint32_t>(text.size()));
    }
    // Waits for the writer before draining, because a file still in its queue would be missing
    // from the listing. The set makes the result independent of directory order.
    std::set<std::string> names(const std::string& folder) {
        writer_.waitUntilIdle();
        drain();
        std::set<std::string> out;
        for (const auto& e : fs::directory_iterator(folder)) out.insert(e.path().filename().string());
        return out;
    }

    // The collections hold a pointer to this writer. They are locals of the test bodies, so they
    // are gone before the fixture destroys it.
    TraceFileWriter writer_;
};

TEST_F(TraceFileCollectionTest, FilesAreNamedByHexNumberAndSuffix) {
    auto c = make(0, false);
    EXPECT_EQ(c->folder(), at("scratch/QRM.scratch") + "/");
    // 26 is 1A in hexadecimal, padded to eight digits; with a fixed width, names sort in number
    // order.
    EXPECT_EQ(c->fileName(26), "0x0000001A-qrm.txt");
    EXPECT_EQ(QRMTraceFileCollection::metaFileName(26), "0x0000001A.meta");
}

TEST_F(TraceFileCollectionTest, LimitKeepsTheNewestFiles) {
    auto c = make(3, true);
    for (int i = 0; i < 5; ++i) {
        put(*c, "file" + std::to_string(i));
        c->rotate(true);
    }
    // Five rotations leave file 5 current. The limit of 3 counts that in-memory file too, so 3, 4
    // and 5 stay and 0 to 2 are dropped.
    EXPECT_EQ(c->firstIndex(), 3u);
    EXPECT_EQ(c->currentIndex(), 5u);
    // File 5 is still in memory; 3 and 4 are on disk with their meta files.
    EXPECT_EQ(names(c->folder()), (std::set<std::string>{"0x00000003-qrm.txt", "0x00000003.meta",
                                                         "0x00000004-qrm.txt", "0x00000004.meta"}));
    EXPECT_EQ(slurp(c->folder() + "0x00000004-qrm.txt"), "file4");
}

TEST_F(TraceFileCollectionTest, NoLimitKeepsEveryFile) {
    auto c = make(0, false);
    for (int i = 0; i < 6; ++i) c->rotate(true);
    EXPECT_EQ(c->firstIndex(), 0u);
    // Six rotations put files 0 to 5 on disk; the current file 6 is not there yet.
    EXPECT_EQ(names(c->folder()).size(), 6u);
}

TEST_F(TraceFileCollectionTest, StartTimeIsTakenAtTheFirstWrite) {
    auto c = make(0, false);
    clock().advance(std::chrono::seconds(5));
    put(*c, "a");
    TraceDate first = c->startTime();
    clock().advance(std::chrono::seconds(5));
    put(*c, "b");
    // The second write comes five seconds later but goes to the same file, so the start time must
    // not move.
    EXPECT_EQ(c->startTime().dateText(), first.dateText());
}

TEST_F(TraceFileCollectionTest, SnapshotMovesTheFolderAndRestartsAtZero) {
    auto c = make(3, false);
    put(*c, "zero");
    c->rotate(true);
    put(*c, "one");
    std::string target = at("snap/") ;
    ASSERT_TRUE(c->snapshot(target));
    // File 1 was never rotated by the test, yet it is in the target: the snapshot also writes out
    // the file still in memory.
    EXPECT_EQ(names(at("snap")), (std::set<std::string>{"0x00000000-qrm.txt", "0x00000001-qrm.txt"}));
    EXPECT_EQ(c->firstIndex(), 0u);
    EXPECT_EQ(c->currentIndex(), 0u);
    // The one file counted is the new, empty number 0. It exists only in memory, which is why the
    // folder lists nothing.
    EXPECT_EQ(c->fileCount(), 1u);
    EXPECT_TRUE(names(c->folder()).empty());

    // An empty header with a file name asks for joining: the pieces are appended in number order
    // and then removed, leaving one file.
    ASSERT_TRUE(c->collectSnapshot(at("snap"), "", "joined.txt"));
    EXPECT_EQ(slurp(at("snap/joined.txt")), "zeroone");
    EXPECT_EQ(names(at("snap")), (std::set<std::string>{"joined.txt"}));
}

TEST_F(TraceFileCollectionTest, SnapshotRightAfterAnotherMovesOneEmptyFile) {
    auto c = make(3, false);
    ASSERT_TRUE(c->snapshot(at("one/")));
    ASSERT_TRUE(c->snapshot(at("two/")));
    // The first snapshot already took everything, but the current file is moved even when it holds
    // no bytes.
    EXPECT_EQ(names(at("two")), (std::set<std::string>{"0x00000000-qrm.txt"}));
    EXPECT_EQ(slurp(at("two/0x00000000-qrm.txt")), "");
}

TEST_F(TraceFileCollectionTest, JoinWithAGapReportsFailure) {
    auto c = make(0, false);
    for (const char* text : {"a", "b", "c"}) {
        put(*c, text);
        c->rotate(true);
    }
    ASSERT_TRUE(c->snapshot(at("snap/")));
    // Taking away the middle piece makes the join stop there. The result holds "a" only; "c" is
    // not appended after the gap, and the call returns false.
    fs::remove(at("snap/0x00000001-qrm.txt"));
    EXPECT_FALSE(c->collectSnapshot(at("snap"), "", "joined.txt"));
    EXPECT_EQ(slurp(at("snap/joined.txt")), "a");
    drain();
    EXPECT_TRUE(trcLog().contains("appears to have disappeared"));
}

TEST_F(TraceFileCollectionTest, DescribingWritesOneBlockPerFile) {
    auto c = make(0, true);
    put(*c, "abc");
    c->rotate(true);
    put(*c, "hello");
    ASSERT_TRUE(c->snapshot(at("snap/")));
    // An empty file name asks for a description instead: the pieces stay and info.txt is written
    // next to them, beginning with the header.
    ASSERT_TRUE(c->collectSnapshot(at("snap"), "Header\n", ""));
    std::string info = slurp(at("snap/info.txt"));
    // rfind() with position 0 can match only at the start, so this is a prefix check. The time
    // after "Starting From: " is left open.
    EXPECT_EQ(info.rfind("Header\nFile: 0x00000000-qrm.txt\nStarting From: ", 0), 0u) << info;
    EXPECT_NE(info.find("\nSize (Bytes): 3\nFile: 0x00000001-qrm.txt\nStarting From: "), std::string::npos) << info;
    EXPECT_NE(info.find("\nSize (Bytes): 5\n"), std::string::npos) << info;
    EXPECT_EQ(names(at("snap")),
              (std::set<std::string>{"0x00000000-qrm.txt", "0x00000001-qrm.txt", "info.txt"}));
}

TEST_F(TraceFileCollectionTest, DestructionRemovesTheFolder) {
    std::string folder;
    {
        // The inner scope destroys the collection before the check, and its path is copied out
        // first because the object is gone afterwards.
        auto c = make(0, false);
        folder = c->folder();
        c->rotate(true);
    }
    drain();
    EXPECT_FALSE(fs::exists(folder));
}

}  // namespace

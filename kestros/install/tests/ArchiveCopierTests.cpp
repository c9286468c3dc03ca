// The archive copier extracts plain files and folders and refuses archives that could leave the
// destination, hide links, lie about sizes or exceed the caps, leaving nothing behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include <unistd.h>

#include "kestros/install/ArchiveCopier.h"
#include "kestros/testing/DeviceTest.h"

using namespace kestros::install;
namespace fs = std::filesystem;

namespace {

// Builds zip archives in memory, feeds them to readZip and ArchiveCopier, and judges the outcome
// by error codes, by the folder tree left on disk and by the callbacks heard. An archive goes from
// makeZip through the fixture's write() to a.qcfg under the device root, and is then copied into
// the folder that dest() provides. Both helpers change that root, so a snapshot for a
// before-and-after comparison must come after them. Later cases in a test reuse the same archive
// name and destination folder and have to clear what earlier ones left.
std::vector<uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

class ArchiveCopierTest : public kestros::testing::DeviceTest {
protected:
    // Each call replaces a.qcfg, so an earlier archive is gone once the next is written. The
    // stream is a temporary that closes at the end of its statement, which puts the bytes on disk
    // before the path is handed out.
    fs::path write(const std::vector<uint8_t>& zip) {
        const fs::path p = root() / "a.qcfg";
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(zip.data()), std::streamsize(zip.size()));
        return p;
    }
    // Creates the folder if needed but keeps what is already in it; a case that needs it empty
    // must remove it first.
    fs::path dest() {
        const fs::path d = root() / "out";
        fs::create_directories(d);
        return d;
    }
};

TEST_F(ArchiveCopierTest, ExtractsFilesAndFolders) {
    for (bool deflated : {true, false}) {
        SCOPED_TRACE(deflated);
        // The second pass would otherwise meet the files of the first, and an existing file is a
        // conflict that fails the copy.
        fs::remove_all(root() / "out");
        const auto zip = makeZip({{"Payload/", true, {}},
                                  {"Payload/X.bundle/Info.plist", false, bytes("info")},
                                  {"Payload/X.bundle/empty", false, {}}},
                                 deflated);
        ASSERT_TRUE(ArchiveCopier().copy(write(zip), dest()));
        std::ifstream in(root() / "out/Payload/X.bundle/Info.plist");
        std::string text;
        in >> text;
        EXPECT_EQ(text, "info");
        EXPECT_TRUE(fs::exists(root() / "out/Payload/X.bundle/empty"));
    }
}

// Every path under the device root with its size (links as links), to see that a refused archive
// wrote nothing anywhere, not only nothing in its destination.
std::map<std::string, uintmax_t> tree(const fs::path& top) {
    std::map<std::string, uintmax_t> out;
    std::error_code ec;
    // The error_code overloads turn a failed step into the end of the walk instead of an
    // exception. Links to folders are not followed, so what they point at is not listed under
    // them.
    for (auto it = fs::recursive_directory_iterator(top, ec); it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const auto& e = *it;
        uintmax_t size = 0;
        // Asked before is_regular_file, which follows links and would report the target's size.
        // The largest uintmax_t marks a link; folders keep 0.
        if (e.is_symlink(ec)) size = uintmax_t(-1);
        else if (e.is_regular_file(ec)) size = e.file_size(ec);
        out[e.path().lexically_relative(top).string()] = size;
    }
    return out;
}

TEST_F(ArchiveCopierTest, RefusesUnsafeEntriesAndLeavesNothing) {
    // An absolute name that would land in the real file system: unique, so its absence means something.
    const std::string absolute = (fs::temp_directory_path() / ("archive-probe-" + std::to_string(::getpid()))).string();
    // Distinct ways out: climbing at the start, climbing past a folder just entered, absolute
    // names, backslashes, an empty component. "../out-sibling/x" would land in root/out-sibling,
    // whose path begins with the same letters as root/out, so comparing bare string prefixes would
    // let it pass.
    const std::string names[] = {"../x", "a/../../x", "/etc/x", absolute + "/x", "a\\..\\x", "a//b", "../out-sibling/x"};
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        // The good entry comes first, so a copier that wrote entries as it met them would leave
        // ok/file behind and fail the empty-folder check below.
        const auto zip = makeZip({{"ok/file", false, bytes("1")}, {name, false, bytes("2")}});
        auto r = readZip(zip);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code(), kArchiveUnsafeEntry);
        const fs::path archive = write(zip);
        const fs::path out = dest();
        const auto before = tree(root());
        EXPECT_FALSE(ArchiveCopier().copy(archive, out));
        EXPECT_TRUE(fs::is_empty(out));
        EXPECT_EQ(tree(root()), before);
        // This name lies outside the device root, where tree() cannot see it.
        EXPECT_FALSE(fs::exists(absolute));
    }
    // A link entry (mode bits of a symbolic link) is refused, and copying it makes nothing.
    auto zip = makeZip({{"link", false, bytes("../outside")}}, false);
    // Counts back from the end: 22 bytes of end record, then the only central header, 46 fixed
    // bytes plus the 4 letters of "link". It holds while makeZip writes no extra field or comment
    // there.
    const size_t central = zip.size() - 22 - (46 + 4);
    // The external attributes start at offset 38, little-endian, with the Unix mode in their upper
    // half. Bytes 40 and 41 become FF A1, which read as 0xA1FF, or 0120777.
    zip[central + 38 + 2] = 0xFF, zip[central + 38 + 3] = 0xA1;  // 0120777 << 16
    auto r = readZip(zip);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), kArchiveUnsafeEntry);
    {
        const fs::path archive = write(zip);
        const fs::path out = dest();
        const auto before = tree(root());
        EXPECT_FALSE(ArchiveCopier().copy(archive, out));
        EXPECT_EQ(tree(root()), before);
    }
    // A link already in the destination that points outside is never written through.
    fs::create_directories(root() / "outside");
    fs::create_symlink(root() / "outside", dest() / "escape");
    // The first name goes through the link, the second would replace or write to the link itself.
    for (const char* name : {"escape/x", "escape"}) {
        SCOPED_TRACE(name);
        const fs::path archive = write(makeZip({{name, false, bytes("2")}}));
        const auto before = tree(root());
        EXPECT_FALSE(ArchiveCopier().copy(archive, dest()));
        EXPECT_EQ(tree(root()), before);
        EXPECT_TRUE(fs::is_empty(root() / "outside"));
    }
    // Removes the link, not its target; the last check of this test needs an empty folder.
    fs::remove(dest() / "escape");
    // An entry below something that is not a folder.
    const auto below = makeZip({{"f", false, bytes("1")}, {"f/g", false, bytes("2")}});
    EXPECT_FALSE(ArchiveCopier().copy(write(below), dest()));
    EXPECT_TRUE(fs::is_empty(root() / "out"));
}

TEST_F(ArchiveCopierTest, CapsAndBrokenArchives) {
    ArchiveOptions small;
    small.maxEntryBytes = 1000;
    const auto big = makeZip({{"big", false, std::vector<uint8_t>(5000, 'a')}});
    auto r = readZip(big, small);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), kArchiveTooLarge);
    small.maxEntryBytes = 10000;
    // Each entry of 4000 bytes now fits the entry cap of 10000, so only their sum, 8000 against
    // 6000, can cause the refusal.
    small.maxTotalBytes = 6000;
    EXPECT_FALSE(readZip(makeZip({{"a", false, std::vector<uint8_t>(4000, 'a')}, {"b", false, std::vector<uint8_t>(4000, 'b')}}), small));
    EXPECT_FALSE(readZip(bytes("not a zip archive at all, just text")));
    auto truncated = makeZip({{"a", false, bytes("hello hello hello")}});
    // The data starts at byte 31, after a 30-byte local header and a 1-byte name. Cutting five
    // bytes also moves the central directory away from the offset the end record gives.
    truncated.erase(truncated.begin() + 35, truncated.begin() + 40);
    EXPECT_FALSE(readZip(truncated));
    // Stored, not deflated, so that the flipped byte is plain content: "h" becomes "H" while all
    // lengths stay right.
    auto corrupt = makeZip({{"a", false, bytes("hello")}}, false);
    corrupt[30 + 1] ^= 0x20;  // data byte: the checksum no longer matches
    EXPECT_FALSE(readZip(corrupt));
    EXPECT_FALSE(ArchiveCopier().copy(root() / "missing.qcfg", dest()));
}

// Each failure reaches the one callback that names its kind, with the path or message.
TEST_F(ArchiveCopierTest, EachFailureTellsItsCallback) {
    struct Heard {
        std::vector<std::string> said;
    };
    // The callbacks keep a reference to h, so it must outlive the copier. Paths are cut to their
    // last component, which makes the expected strings independent of the root. Comparing the
    // whole list also proves that no second callback fired.
    auto callbacks = [](Heard& h) {
        ArchiveCallbacks c;
        c.fatalError = [&h](const std::string& m) { h.said.push_back("fatal:" + m); };
        c.fileError = [&h](int e, const std::string& p) { h.said.push_back("file:" + std::to_string(e) + ":" + fs::path(p).filename().string()); };
        c.fatalFileError = [&h](int e, const std::string& p) {
            h.said.push_back("fatal-file:" + std::to_string(e) + ":" + fs::path(p).filename().string());
        };
        c.fileConflict = [&h](const std::string& p) { h.said.push_back("conflict:" + fs::path(p).filename().string()); };
        return c;
    };
    {
        Heard h;
        EXPECT_FALSE(ArchiveCopier({}, callbacks(h)).copy(root() / "missing.qcfg", dest()));
        EXPECT_EQ(h.said, std::vector<std::string>{"file:" + std::to_string(ENOENT) + ":missing.qcfg"});
    }
    {
        Heard h;
        EXPECT_FALSE(ArchiveCopier({}, callbacks(h)).copy(write(bytes("not a zip archive at all")), dest()));
        ASSERT_EQ(h.said.size(), 1u);
        // A starts-with test, since the message text is free. "fatal-file:" would not match,
        // because a colon must follow "fatal".
        EXPECT_EQ(h.said[0].rfind("fatal:", 0), 0u);
    }
    {
        Heard h;
        const auto below = makeZip({{"f", false, bytes("1")}, {"f/g", false, bytes("2")}});
        EXPECT_FALSE(ArchiveCopier({}, callbacks(h)).copy(write(below), dest()));
        EXPECT_EQ(h.said, std::vector<std::string>{"conflict:f"});
    }
    {
        Heard h;
        fs::remove_all(root() / "out");
        fs::create_directories(root() / "out/taken");
        std::ofstream(root() / "out/taken/file") << "mine";
        const auto zip = makeZip({{"taken/file", false, bytes("theirs")}});
        EXPECT_FALSE(ArchiveCopier({}, callbacks(h)).copy(write(zip), dest()));
        EXPECT_EQ(h.said, std::vector<std::string>{"conflict:file"});
    }
    {
        Heard h;
        const auto zip = makeZip({{"a", false, bytes("1")}});
        // Passed directly, because dest() would create the folder. A missing destination is fatal,
        // while the missing archive above is a plain file error.
        EXPECT_FALSE(ArchiveCopier({}, callbacks(h)).copy(write(zip), root() / "no-such-folder"));
        EXPECT_EQ(h.said, std::vector<std::string>{"fatal-file:" + std::to_string(ENOTDIR) + ":no-such-folder"});
    }
}

}  // namespace

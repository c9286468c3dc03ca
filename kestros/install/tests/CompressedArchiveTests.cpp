// The compressed CPIO copier: a folder becomes a gzip stream of a "newc" archive with relative
// names, folders before their contents, links left out; and the gzip writer alone.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "kestros/install/CompressedArchive.h"
#include "kestros/install/FileCopy.h"
#include "kestros/root/Files.h"
#include "kestros/testing/DeviceTest.h"

using namespace kestros::install;
namespace fs = std::filesystem;

namespace {

// Makes small folder trees under the device root, runs the archive copier, the gzip writer and the
// plain-file copy over them, and reads the results back. Output of the copier passes through
// gunzip and then readCPIO, so writer and readers check each other, and the system's cpio gives a
// second opinion where it exists. Refusal cases also look at the files that were there before, to
// see them unchanged. The last test stands after the unnamed namespace but uses its helpers and
// fixture all the same.
std::vector<uint8_t> readAll(const fs::path& p) {
    // A file that cannot be opened gives an empty vector, not an error, so it shows up in the
    // caller's comparison.
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Makes the parent folders as well, and replaces a file that already exists.
void writeText(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

std::string text(const std::vector<uint8_t>& b) { return {b.begin(), b.end()}; }

class CompressedArchiveTest : public kestros::testing::DeviceTest {};

TEST_F(CompressedArchiveTest, WritesGzippedNewcWithRelativeNamesAndNoLinks) {
    const fs::path src = root() / "tmp/r3";
    writeText(src / "PLArchive/ID_1.PLSQL.gz", "current");
    writeText(src / "PLArchive/2026/old.PLSQL.gz", std::string(5000, 'q'));
    writeText(root() / "secret", "outside");
    // The link's target lies outside the source folder; following the link would carry "outside"
    // into the archive.
    fs::create_symlink(root() / "secret", src / "PLArchive/link.PLSQL.gz");
    const fs::path out = root() / "archive";
    writeText(out, "stale bytes that must go");

    ASSERT_TRUE(CompressedArchiveCopier({.createCPIO = true, .compressCPIO = true}).copy(src, out).ok());

    const auto compressed = readAll(out);
    ASSERT_GE(compressed.size(), 2u);
    // 1f 8b are the two bytes that open a gzip stream.
    EXPECT_EQ(compressed[0], 0x1f);
    EXPECT_EQ(compressed[1], 0x8b);
    auto raw = gunzip(compressed);
    ASSERT_TRUE(raw.ok());
    auto entries = readCPIO(*raw);
    ASSERT_TRUE(entries.ok()) << entries.error().description();
    std::vector<std::string> names;
    for (const auto& e : *entries) names.push_back(e.name);
    // The order is part of the check: a folder precedes its contents, and "2026" precedes "ID_1"
    // because "2" sorts before "I". The source folder r3 has no entry of its own. The indexes used
    // below rely on this order.
    EXPECT_EQ(names, (std::vector<std::string>{"PLArchive", "PLArchive/2026", "PLArchive/2026/old.PLSQL.gz",
                                               "PLArchive/ID_1.PLSQL.gz"}));
    EXPECT_EQ(text((*entries)[3].data), "current");
    EXPECT_EQ((*entries)[2].data.size(), 5000u);
    // 0170000 masks the file type out of the mode and 0040000 is a folder; permission bits are
    // left out of the comparison.
    EXPECT_TRUE(((*entries)[0].mode & 0170000) == 0040000);

    // The system's own tools read it when they are installed.
    if (::access("/usr/bin/cpio", X_OK) == 0) {
        // cpio prints its block count to the error stream, which is dropped so that the output
        // holds names alone. The status that pclose returns is that of cpio, the last command in
        // the pipe.
        const std::string cmd = "zcat '" + out.string() + "' | cpio -it 2>/dev/null";
        FILE* p = ::popen(cmd.c_str(), "r");
        ASSERT_NE(p, nullptr);
        std::string listed;
        char buf[256];
        while (fgets(buf, sizeof buf, p)) listed += buf;
        EXPECT_EQ(::pclose(p), 0);
        EXPECT_EQ(listed, "PLArchive\nPLArchive/2026\nPLArchive/2026/old.PLSQL.gz\nPLArchive/ID_1.PLSQL.gz\n");
    }
}

TEST_F(CompressedArchiveTest, OptionsAndRefusals) {
    const fs::path src = root() / "in";
    writeText(src / "a", "a");
    // Without compression the file is the plain archive.
    const fs::path plain = root() / "plain";
    ASSERT_TRUE(CompressedArchiveCopier({.createCPIO = true, .compressCPIO = false}).copy(src, plain).ok());
    // Read without gunzip, which shows that the bytes on disk are the bare archive.
    auto entries = readCPIO(readAll(plain));
    ASSERT_TRUE(entries.ok());
    ASSERT_EQ(entries->size(), 1u);
    EXPECT_EQ((*entries)[0].name, "a");

    const auto options = CompressedArchiveOptions::fromDictionary(kestros::plist::Value::dictionary(
        {{"createCPIO", kestros::plist::Value(true)}, {"compressCPIO", kestros::plist::Value(true)}}));
    EXPECT_TRUE(options.createCPIO);
    EXPECT_TRUE(options.compressCPIO);
    EXPECT_FALSE(CompressedArchiveOptions::fromDictionary(kestros::plist::Value::dictionary({})).createCPIO);
    // The source is valid, so the refusal comes from createCPIO being off.
    EXPECT_FALSE(CompressedArchiveCopier({.createCPIO = false}).copy(src, root() / "x").ok());

    // A missing source, a source that is a file, and a destination that is a link all fail.
    EXPECT_FALSE(CompressedArchiveCopier().copy(root() / "missing", root() / "y").ok());
    EXPECT_FALSE(CompressedArchiveCopier().copy(src / "a", root() / "y").ok());
    writeText(root() / "target", "keep");
    fs::create_symlink(root() / "target", root() / "link");
    EXPECT_FALSE(CompressedArchiveCopier().copy(src, root() / "link").ok());
    // The copy must not have gone through the link and replaced what it points to.
    EXPECT_EQ(text(readAll(root() / "target")), "keep");
}

TEST_F(CompressedArchiveTest, GzipFileRoundTripsAndReadersRefuseDamage) {
    std::string big;
    // Gives 208,890 bytes: 20,000 lines with 6 fixed characters each, plus 88,890 digits. The
    // repeated words guarantee that the compressed file is smaller.
    for (int i = 0; i < 20000; ++i) big += "line " + std::to_string(i) + "\n";
    writeText(root() / "src", big);
    kestros::root::UniqueFd in(::open((root() / "src").c_str(), O_RDONLY));
    kestros::root::UniqueFd out(::open((root() / "dst.gz").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
    ASSERT_TRUE(gzipFile(in.get(), out.get(), 3).ok());
    out.reset();
    const auto gz = readAll(root() / "dst.gz");
    EXPECT_LT(gz.size(), big.size());
    auto back = gunzip(gz);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(text(*back), big);

    // Half a stream lacks its end and trailer; the next call has a whole stream but a limit of 100
    // bytes for far more output.
    EXPECT_FALSE(gunzip(std::span<const uint8_t>(gz.data(), gz.size() / 2)).ok());
    EXPECT_FALSE(gunzip(gz, 100).ok());
    // Starts with the "newc" magic, but is 10 bytes long where a header takes 110, and goes on
    // with letters that are no hex digits.
    const std::string junk = "070701zzzz";
    EXPECT_FALSE(readCPIO(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(junk.data()), junk.size())).ok());
}

}  // namespace

// The plain-file copy the log gatherers share: a regular file to a new file, nothing else.
TEST_F(CompressedArchiveTest, CopiesOnlyAPlainFileToANewFile) {
    const std::string big(200 * 1024 + 7, 'z');  // more than one read
    writeText(root() / "src/log", big);
    ASSERT_TRUE(copyPlainFile(root() / "src/log", root() / "copy").ok());
    EXPECT_EQ(text(readAll(root() / "copy")), big);
    struct stat st {};
    // lstat describes the copy itself, so a link in its place would not pass with its target's
    // mode.
    ASSERT_EQ(::lstat((root() / "copy").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    writeText(root() / "kept", "kept");
    fs::create_symlink(root() / "src/log", root() / "src/link");
    fs::create_directories(root() / "src/folder");
    // Nobody writes to this FIFO, so a plain blocking open for reading would wait forever and
    // stall the test.
    ASSERT_EQ(::mkfifo((root() / "src/fifo").c_str(), 0600), 0);
    struct Case {
        const char* name;
        fs::path source;
        fs::path destination;
    } cases[] = {
        {"destination exists", root() / "src/log", root() / "kept"},
        {"source is a link", root() / "src/link", root() / "from-link"},
        {"source is a folder", root() / "src/folder", root() / "from-folder"},
        {"source is a FIFO (no hang)", root() / "src/fifo", root() / "from-fifo"},
        {"no source", root() / "src/none", root() / "from-none"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(copyPlainFile(c.source, c.destination).ok());
    }
    // The refused copy onto an existing file has left its content alone, and the other refusals
    // have made no destination file.
    EXPECT_EQ(text(readAll(root() / "kept")), "kept");
    for (const char* made : {"from-link", "from-folder", "from-fifo", "from-none"}) EXPECT_FALSE(fs::exists(root() / made)) << made;
}

#include <bzlib.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/xattr.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "kestros/testing/DeviceTest.h"
#include "placerd/daemon/DeltaUpdate.h"
#include "placerd/daemon/tests/ImmutableFile.h"

namespace {

namespace fs = std::filesystem;
using namespace delta_update;
using Bytes = std::string;

// ---- patches made by hand: control triples, diff and extra bytes, each section compressed

struct Triple {
    uint64_t add, copy;
    int64_t seek;
    bool negativeZero = false;  // a seek of 0 with the sign bit set
};

void putLittleEndian(Bytes& out, uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(char((v >> (8 * i)) & 0xff));
}

Bytes compress(const Bytes& in) {
    std::vector<char> out(in.size() + in.size() / 100 + 700);
    unsigned length = unsigned(out.size());
    int status = BZ2_bzBuffToBuffCompress(out.data(), &length, const_cast<char*>(in.data()), unsigned(in.size()), 9,
                                          0, 0);
    EXPECT_EQ(status, BZ_OK);
    return Bytes(out.data(), length);
}

Bytes makePatch(const std::vector<Triple>& triples, const Bytes& diff, const Bytes& extra, uint64_t newSize) {
    Bytes control;
    for (auto& t : triples) {
        putLittleEndian(control, t.add);
        putLittleEndian(control, t.copy);
        uint64_t magnitude = uint64_t(t.seek < 0 ? -t.seek : t.seek);
        putLittleEndian(control, magnitude | ((t.seek < 0 || t.negativeZero) ? uint64_t(1) << 63 : 0));
    }
    Bytes c = compress(control), d = compress(diff), e = compress(extra);
    Bytes patch = "BSDIFF40";
    putLittleEndian(patch, c.size());
    putLittleEndian(patch, d.size());
    putLittleEndian(patch, newSize);
    return patch + c + d + e;
}

// diff bytes that turn old[from, from+n) into target.
Bytes diffFor(const Bytes& old, size_t from, const Bytes& target) {
    Bytes d;
    for (size_t i = 0; i < target.size(); ++i) d.push_back(char(uint8_t(target[i]) - uint8_t(old[from + i])));
    return d;
}

StreamReader memoryReader(const Bytes& data) {
    return [&data](void* buffer, size_t count, uint64_t offset) -> ssize_t {
        if (offset >= data.size()) return 0;
        size_t n = std::min<size_t>(count, data.size() - size_t(offset));
        std::memcpy(buffer, data.data() + offset, n);
        return ssize_t(n);
    };
}

StreamWriter memoryWriter(Bytes& out) {
    return [&out](const void* buffer, size_t count, uint64_t offset) -> ssize_t {
        if (out.size() < offset + count) out.resize(size_t(offset + count));
        std::memcpy(out.data() + offset, buffer, count);
        return ssize_t(count);
    };
}

class PatchTest : public kestros::testing::DeviceTest {
protected:
    bool apply(const Bytes& old, const Bytes& patch, Bytes& out) {
        return patchFile(memoryReader(old), old.size(), memoryReader(patch), patch.size(), memoryWriter(out));
    }
};

TEST_F(PatchTest, RebuildsTheNewFileFromOldBytesDiffAndExtra) {
    const Bytes old = "hello world, this is the old text";
    const Bytes target = "hello there, this is the new text!";
    // "hello " from old, "there," extra, then " this is the " from old (after skipping "world,"),
    // "new text!" extra.
    Bytes diff = diffFor(old, 0, "hello ") + diffFor(old, 12, " this is the ");
    Bytes extra = Bytes("there,") + "new text!";
    Bytes patch = makePatch({{6, 6, 6}, {13, 9, 0}}, diff, extra, target.size());
    Bytes out;
    ASSERT_TRUE(apply(old, patch, out));
    EXPECT_EQ(out, target);
}

TEST_F(PatchTest, SeeksBackAndTreatsANegativeZeroAsZero) {
    const Bytes old = "abcdef";
    // "abc", back to 0, "abc" again, then "def" after a seek of minus zero from 3.
    Bytes diff = diffFor(old, 0, "abc") + diffFor(old, 0, "abc") + diffFor(old, 3, "def");
    Bytes patch = makePatch({{3, 0, -3}, {3, 0, 0, true}, {3, 0, 0}}, diff, "", 9);
    Bytes out;
    ASSERT_TRUE(apply(old, patch, out));
    EXPECT_EQ(out, "abcabcdef");
}

TEST_F(PatchTest, LengthsOverOneBufferGoInPieces) {
    const size_t n = kPatchBufferSize + 1;
    Bytes old(n, 'a');
    Bytes target(n, 'b');
    Bytes extra(n, 'z');
    Bytes patch = makePatch({{n, n, 0}}, diffFor(old, 0, target), extra, 2 * n);
    Bytes out;
    ASSERT_TRUE(apply(old, patch, out));
    EXPECT_EQ(out, target + extra);
}

TEST_F(PatchTest, ANewSizeOfZeroWritesNothing) {
    Bytes patch = makePatch({}, "", "", 0);
    Bytes out;
    ASSERT_TRUE(apply("old", patch, out));
    EXPECT_TRUE(out.empty());
}

TEST_F(PatchTest, BadPatchesFailWithTheirReason) {
    const Bytes old = "abcdef";
    Bytes good = makePatch({{3, 0, 0}}, diffFor(old, 0, "xyz"), "", 3);
    Bytes corrupt = good;
    corrupt[32 + 20] ^= 0x55;  // inside the compressed control section
    struct Case {
        const char* name;
        Bytes patch;
        const char* message;
    } cases[] = {
        {"short header", Bytes("BSDIFF40", 8) + Bytes(10, 0), "failed to read header"},
        {"bad magic", "BSDIFF41" + good.substr(8), "bad magic"},
        {"old bytes past the end", makePatch({{7, 0, 0}}, Bytes(7, 0), "", 7), "read 6 from orig file, expected 7"},
        {"negative old position", makePatch({{1, 0, -4}, {1, 0, 0}}, Bytes(2, 0), "", 2),
         "read 0 from orig file, expected 1"},
        // The first piece of 65,536 bytes is there; the second comes back with the 5 bytes left.
        {"old bytes end in the second piece", makePatch({{kPatchBufferSize + 10, 0, 0}}, Bytes(kPatchBufferSize + 10, 0), "",
                                                        kPatchBufferSize + 10),
         "read 5 from orig file, expected 10"},
        {"control ends first", makePatch({{3, 0, 0}}, Bytes(3, 0), "", 10), "failed to read control block"},
        {"diff ends first", makePatch({{3, 0, 0}}, Bytes(2, 0), "", 3), "from diff sect, expected 3"},
        {"extra ends first", makePatch({{0, 4, 0}}, "", "abc", 4), "from extra sect, expected 4"},
        {"corrupt compression", corrupt, "BZ2_bzRead failed"},
        {"sections longer than the patch", good.substr(0, 8) + Bytes("\xff\xff\xff\xff\xff\xff\xff\x7f", 8) + good.substr(16),
         "do not fit in"},
        {"a triple past the new size", makePatch({{3, 2, 0}}, Bytes(3, 0), "ab", 4), "exceeds the new size 4"},
    };
    const Bytes longOld(kPatchBufferSize + 5, 'o');
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        logs().clear();
        Bytes out;
        EXPECT_FALSE(apply(std::string_view(c.name).starts_with("old bytes end") ? longOld : old, c.patch, out));
        EXPECT_TRUE(logs().contains(c.message));
    }
    // A triple out of bounds is refused before any of it is written.
    Bytes out;
    EXPECT_FALSE(apply(old, makePatch({{2, 0, 0}, {1, 9, 0}}, diffFor(old, 0, "ab") + Bytes(1, 0), Bytes(9, 'e'), 5), out));
    EXPECT_EQ(out, "ab");
}

TEST_F(PatchTest, PatchFileWorksOnDescriptorsAndLeavesTheOutputOpen) {
    const Bytes old = "0123456789";
    fs::path oldPath = root() / "old", patchPath = root() / "patch", newPath = root() / "new";
    std::ofstream(oldPath, std::ios::binary) << old;
    std::ofstream(patchPath, std::ios::binary) << makePatch({{4, 2, 6}}, diffFor(old, 0, "0123"), "AB", 6);
    int fd = ::open(newPath.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(patch_file(oldPath, patchPath, fd), 0);
    EXPECT_EQ(::write(fd, "", 0), 0);  // still ours
    ::close(fd);
    std::ifstream in(newPath, std::ios::binary);
    EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(in), {}), "0123AB");
    EXPECT_EQ(patch_file((root() / "missing").string(), patchPath, -1), -1);
    EXPECT_TRUE(logs().contains("open(" + (root() / "missing").string() + "): No such file or directory"));
}

// ---- manifests

class ManifestTest : public kestros::testing::DeviceTest {
protected:
    static ManifestStream over(const Bytes& text) {
        ManifestStream s;
        s.data = reinterpret_cast<const uint8_t*>(text.data());
        s.length = text.size();
        return s;
    }
};

const std::string kDigest(64, 'a');

TEST_F(ManifestTest, HeaderChecks) {
    using Devices = std::optional<std::vector<std::string>>;
    const Devices two = std::vector<std::string>{"w1", "w2"};
    struct Case {
        const char* name;
        Bytes text;
        std::optional<std::string> version, shortVersion;
        Devices devices;
        bool ok;
        const char* message;
    } cases[] = {
        {"version 1", "zqvD\n1\n5 1.0\n", "5", "1.0", {}, true, nullptr},
        {"version 2", "zqvD\n2\n5 1.0\n" + kDigest + "\n", "5", "1.0", {}, true, nullptr},
        {"version 2 with a letter", "zqvD\n2b\n5 1.0\n" + kDigest + "\n", "5", "1.0", {}, true, nullptr},
        {"version 3 in another order", "zqvD\n3\n5 1.0\n" + kDigest + "\nw2 w1 w2\n", "5", "1.0", two, true, nullptr},
        {"version 3 without devices", "zqvD\n3\n5 1.0\n" + kDigest + "\n\n", "5", "1.0", {}, true, nullptr},
        {"absent versions", "zqvD\n1\n0 \n", {}, {}, {}, true, nullptr},
        {"bad magic", "zqvd\n1\n5 1.0\n", "5", "1.0", {}, false, "Stream had invalid magic: zqvd"},
        {"long magic", "zqvDzz\n1\n", "5", "1.0", {}, false, "Failed to read magic"},
        {"version 4", "zqvD\n4\n5 1.0\n", "5", "1.0", {}, false, "invalid version: 4; expected 1, 2, or 3"},
        {"version 0", "zqvD\n0\n5 1.0\n", "5", "1.0", {}, false, "invalid version: 0"},
        {"version letters", "zqvD\nabc\n5 1.0\n", "5", "1.0", {}, false, "invalid version: 0"},
        {"no version line", "zqvD\n", "5", "1.0", {}, false, "Failed to read version from manifest header"},
        {"other source", "zqvD\n1\n6 1.0\n", "5", "1.0", {}, false,
         "Got manifest for version \"6 1.0\", but expected version \"5 1.0\""},
        {"upper-case digest", "zqvD\n2\n5 1.0\n" + std::string(64, 'A') + "\n", "5", "1.0", {}, false,
         "compare of info plist hash failed"},
        {"short digest", "zqvD\n2\n5 1.0\n" + std::string(63, 'a') + "\n", "5", "1.0", {}, false,
         "compare of info plist hash failed"},
        {"devices missing", "zqvD\n3\n5 1.0\n" + kDigest + "\nw1\n", "5", "1.0", two, false,
         "Expected supported devices had devices that were not in patch: (w2)"},
        {"devices extra", "zqvD\n3\n5 1.0\n" + kDigest + "\nw1 w2 w3\n", "5", "1.0", two, false,
         "Patch listed devices that were not in expected supported devices: (w3)"},
        {"two spaces", "zqvD\n3\n5 1.0\n" + kDigest + "\nw1  w2\n", "5", "1.0", two, false,
         "Patch listed devices that were not in expected supported devices: ()"},
        {"no devices in manifest", "zqvD\n3\n5 1.0\n" + kDigest + "\n\n", "5", "1.0", two, false,
         "Existing app lists supported devices but there were none in the manifest"},
        {"devices only in manifest", "zqvD\n3\n5 1.0\n" + kDigest + "\nw1\n", "5", "1.0", {}, false,
         "Target app had no supported devices but patch did: (w1)"},
        {"devices not in UTF-8", "zqvD\n3\n5 1.0\n" + kDigest + "\nw1 \xff\xfe\n", "5", "1.0", two, false,
         "Failed to create patch supported devices string"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        logs().clear();
        ManifestStream s = over(c.text);
        EXPECT_EQ(validate_stream(s, c.version, c.shortVersion, kDigest, c.devices), c.ok);
        if (c.message) {
            EXPECT_TRUE(logs().contains(c.message));
        }
        if (c.ok) {
            EXPECT_EQ(s.offset, s.length);
        }
    }
    const Bytes noDigest = "zqvD\n2\n5 1.0\n" + kDigest + "\n";
    ManifestStream s = over(noDigest);
    EXPECT_FALSE(validate_stream(s, "5", "1.0", std::nullopt, std::nullopt));
    EXPECT_TRUE(logs().contains("expected_infoplisthash is NULL"));
}

TEST_F(ManifestTest, Commands) {
    struct Case {
        const char* name;
        Bytes text;
        std::vector<std::pair<char, std::string>> commands;  // read in order; the last read fails when failure set
        const char* failure;
    } cases[] = {
        {"all kinds", "+a\n-b\n^c\n=d\t17\nxEOF\n", {{'+', "a"}, {'-', "b"}, {'^', "c"}, {'=', "d"}, {'x', "EOF"}},
         nullptr},
        {"tab leaves the rest", "+a\t-b\nxEOFS\n", {{'+', "a"}, {'-', "b"}, {'x', "EOFS"}}, nullptr},
        {"malformed end", "xEO\n", {}, "Got malformed EOF marker"},
        {"touch time zero", "=a\t0\n", {}, "Invalid touch time \"0\" found for path \"a\""},
        {"touch time letters", "=a\tq\n", {}, "Invalid touch time \"q\""},
        {"invalid command", "?a\n", {}, "Stream had invalid command: 63"},
        {"no end marker", "+a\n", {{'+', "a"}}, "Expected to read 1 bytes but stream didn't have that many"},
        {"unterminated path", "+abc", {}, "Failed to read arg1 of command 43"},
        {"path too long", "+" + std::string(1024, 'p') + "\n", {}, "Failed to read arg1 of command 43"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        logs().clear();
        ManifestStream s = over(c.text);
        ManifestCommand command;
        for (auto& [kind, path] : c.commands) {
            ASSERT_TRUE(read_next_manifest_command(s, command));
            EXPECT_EQ(command.command, kind);
            EXPECT_EQ(std::string(command.path), path);
        }
        if (c.failure) {
            EXPECT_FALSE(read_next_manifest_command(s, command));
            EXPECT_TRUE(logs().contains(c.failure));
        }
    }
}

TEST_F(ManifestTest, OpeningChecksTheFile) {
    fs::path empty = root() / "empty", big = root() / "big", exact = root() / "exact", link = root() / "link";
    std::ofstream(empty).close();
    for (auto& [p, size] : {std::pair{big, kMaxManifestSize + 1}, std::pair{exact, kMaxManifestSize}}) {
        int fd = ::open(p.c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_EQ(::ftruncate(fd, off_t(size)), 0);  // sparse
        ::close(fd);
    }
    fs::create_symlink(exact, link);
    EXPECT_FALSE(open_delta_manifest(empty, "1", "1", {}, {}));
    EXPECT_TRUE(logs().contains("Failed to map file at " + empty.string()));
    EXPECT_FALSE(open_delta_manifest(big, "1", "1", {}, {}));
    EXPECT_TRUE(logs().contains("is too big (536870913); refusing to deal with it."));
    EXPECT_FALSE(open_delta_manifest(exact, "1", "1", {}, {}));  // passes the size check, then no magic
    EXPECT_TRUE(logs().contains("Invalid manifest file at " + exact.string()));
    EXPECT_FALSE(open_delta_manifest(link, "1", "1", {}, {}));
    EXPECT_TRUE(logs().contains("Could not open " + link.string()));
}

TEST_F(ManifestTest, PipesWhereAManifestOrAPatchBelongsFailInsteadOfWaiting) {
    fs::path pipe = root() / "pipe", old = root() / "old";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
    std::ofstream(old) << "old";
    EXPECT_FALSE(open_delta_manifest(pipe, "1", "1", {}, {}));
    EXPECT_TRUE(logs().contains("Failed to map file at " + pipe.string()));
    int fd = ::open((root() / "new").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(patch_file(old, pipe, fd), -1);
    ::close(fd);
    EXPECT_TRUE(logs().contains("failed to read header"));
}

// ---- the hard-link copy

class HardlinkCopyTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        installed = root() / "installed" / "App.app";
        package = root() / "package" / "App.app";
        manifest = root() / "package" / "com.quillon.deltainstallcommands.com.example.app";
        fs::create_directories(installed / "a");
        fs::create_directories(installed / "gone" / "deep");
        fs::create_directories(installed / "ro");
        fs::create_directories(package);
        write(installed / "Info.plist", "info");
        write(installed / "a" / "b.txt", "bee");
        write(installed / "a" / "c.txt", "old sea");
        write(installed / "gone" / "deep" / "x", "x");
        write(installed / "old.txt", "old");
        write(installed / "ro" / "f", "f");
        fs::create_symlink("a/b.txt", installed / "link");
        ::chmod((installed / "ro").c_str(), 0555);
    }
    void TearDown() override {
        ::chmod((installed / "ro").c_str(), 0755);
        if (fs::exists(package / "ro")) ::chmod((package / "ro").c_str(), 0755);
        DeviceTest::TearDown();
    }
    static void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }
    static std::string read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    bool run(const std::string& commands) {
        write(manifest, "zqvD\n1\n5 1.0\n" + commands);
        return hardlink_copy_hierarchy(installed, package, manifest, "5", "1.0", std::nullopt, std::nullopt);
    }

    fs::path installed, package, manifest;
};

TEST_F(HardlinkCopyTest, BuildsTheNewBundle) {
    const Bytes old = "old sea";
    fs::create_directories(package / "a");
    write(package / "a" / "c.txt", makePatch({{4, 3, 7}}, diffFor(old, 0, "old "), "SEA", 7));
    ::chmod((package / "a" / "c.txt").c_str(), 0600);
    write(package / "new.txt", "new");
    // Walk order: names ascending at each level, a directory before its contents.
    ASSERT_TRUE(run("=Info.plist\t1\n^a/c.txt\n-gone\n-old.txt\nxEOF\n"));

    struct stat a {}, b {};
    ::stat((installed / "a" / "b.txt").c_str(), &a);
    ::stat((package / "a" / "b.txt").c_str(), &b);
    EXPECT_EQ(a.st_ino, b.st_ino) << "unchanged files are hard links";
    EXPECT_EQ(read(package / "Info.plist"), "info");
    EXPECT_EQ(read(package / "a" / "c.txt"), "old SEA");
    struct stat patched {};
    ::stat((package / "a" / "c.txt").c_str(), &patched);
    EXPECT_EQ(patched.st_mode & 07777, 0600u) << "the patched file keeps the patch's permissions";
    EXPECT_FALSE(fs::exists(package / "gone"));
    EXPECT_FALSE(fs::exists(package / "old.txt"));
    EXPECT_EQ(read(package / "new.txt"), "new");
    EXPECT_EQ(fs::read_symlink(package / "link"), "a/b.txt");
    struct stat ro {}, top {}, installedTop {};
    ::stat((package / "ro").c_str(), &ro);
    EXPECT_EQ(ro.st_mode & 07777, 0555u);
    EXPECT_EQ(read(package / "ro" / "f"), "f");
    ::stat(package.c_str(), &top);
    ::stat(installed.c_str(), &installedTop);
    EXPECT_EQ(top.st_mode & 07777, installedTop.st_mode & 07777);
    for (auto& e : fs::directory_iterator(package / "a"))
        EXPECT_EQ(e.path().filename().string().find(".XXXXXX"), std::string::npos);
}

TEST_F(HardlinkCopyTest, RefusesWhatWouldBreakTheBundle) {
    struct Case {
        const char* name;
        std::function<void()> prepare;
        std::string commands;
        const char* message;
    } cases[] = {
        {"a command for an entry the app lacks", nullptr, "-nothere\nxEOF\n",
         "there were still commands remaining in manifest"},
        {"a command inside a removed directory", nullptr, "-gone\n-gone/deep\nxEOF\n",
         "there were still commands remaining in manifest"},
        {"no end marker", nullptr, "-old.txt\n", "Failed to read next manifest command"},
        {"a package file over an unlisted one", [this] { write(package / "old.txt", "x"); },
         "xEOF\n", "exists at file location in dest path"},
        {"a file where a folder belongs", [this] { write(package / "a", "x"); }, "xEOF\n",
         "Non-directory entity with mode 0100644 exists at directory location in dest path"},
        {"a file where a link belongs", [this] { write(package / "link", "x"); }, "xEOF\n",
         "exists at symlink location in dest path"},
        {"a link on the way", [this] { fs::create_directory_symlink(root(), package / "a"); },
         "xEOF\n", "Found symlink at destination path"},
        {"a patch that is not there", nullptr, "^a/c.txt\nxEOF\n", "Entity does not exist at file location"},
        {"a patch that does not apply",
         [this] {
             fs::create_directories(package / "a");
             write(package / "a" / "c.txt", "not a patch");
         },
         "^a/c.txt\nxEOF\n", "patch_file failed for:"},
        {"another version", nullptr, "xEOF\n", nullptr},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        logs().clear();
        if (fs::exists(package / "ro")) ::chmod((package / "ro").c_str(), 0755);
        fs::remove_all(package);
        fs::create_directories(package);
        if (c.prepare) c.prepare();
        if (c.message) {
            EXPECT_FALSE(run(c.commands));
            EXPECT_TRUE(logs().contains(c.message));
        } else {
            write(manifest, "zqvD\n1\n4 1.0\n" + c.commands);
            EXPECT_FALSE(hardlink_copy_hierarchy(installed, package, manifest, "5", "1.0", {}, {}));
            EXPECT_TRUE(logs().contains("Failed to open manifest"));
        }
    }
}

TEST_F(HardlinkCopyTest, PatchAndTouchCommandsOnFoldersAndLinksOnlyUseUpTheCommand) {
    // A folder the package already has, with other permissions, ends with the installed ones.
    fs::create_directories(package / "a");
    ::chmod((package / "a").c_str(), 0700);
    ::chmod((installed / "a").c_str(), 0751);
    ASSERT_TRUE(run("^a\n^link\n=ro\t5\nxEOF\n"));
    struct stat a {};
    ::stat((package / "a").c_str(), &a);
    EXPECT_EQ(a.st_mode & 07777, 0751u);
    EXPECT_EQ(read(package / "a" / "c.txt"), "old sea");
    EXPECT_EQ(fs::read_symlink(package / "link"), "a/b.txt");
    EXPECT_EQ(read(package / "ro" / "f"), "f");
    EXPECT_EQ(read(package / "gone" / "deep" / "x"), "x");
}

TEST_F(HardlinkCopyTest, LinksAreCopiedWithTheirWholeTargetOrNotAtAll) {
    // 1023 bytes is the longest target that fits; one byte more would be copied cut short.
    const std::string fits = "a/" + std::string(1021, 'f');
    const std::string tooLong = "a/" + std::string(1022, 'f');
    fs::create_symlink(fits, installed / "longlink");
    ASSERT_TRUE(run("xEOF\n"));
    EXPECT_EQ(fs::read_symlink(package / "longlink").string(), fits);

    ::chmod((package / "ro").c_str(), 0755);
    fs::remove_all(package);
    fs::create_directories(package);
    fs::remove(installed / "longlink");
    fs::create_symlink(tooLong, installed / "longlink");
    logs().clear();
    EXPECT_FALSE(run("xEOF\n"));
    EXPECT_TRUE(logs().contains("Can't read symlink " + (installed / "longlink").string()));
    EXPECT_TRUE(logs().contains("Failed to copy symlink"));
    EXPECT_FALSE(fs::is_symlink(package / "longlink"));
}

using placerdtest::setImmutable;

TEST_F(HardlinkCopyTest, AFileThatCannotBeLinkedIsCopiedWithItsMetadata) {
    const fs::path locked = installed / "a" / "b.txt";
    ::chmod(locked.c_str(), 0640);
    const char value[] = "kept";
    ASSERT_EQ(::setxattr(locked.c_str(), "user.note", value, sizeof value, 0), 0);
    struct timespec times[2] = {{1000, 0}, {2000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, locked.c_str(), times, 0), 0);
    if (!setImmutable(locked, true)) GTEST_SKIP() << "this file system has no immutable flag";
    const bool copied = run("xEOF\n");
    setImmutable(locked, false);
    ASSERT_TRUE(copied);
    EXPECT_TRUE(logs().contains("link of " + locked.string() + " to "));
    const fs::path copy = package / "a" / "b.txt";
    struct stat a {}, b {};
    ::stat(locked.c_str(), &a);
    ::stat(copy.c_str(), &b);
    EXPECT_NE(a.st_ino, b.st_ino);
    EXPECT_EQ(read(copy), "bee");
    EXPECT_EQ(b.st_mode & 07777, 0640u);
    EXPECT_EQ(b.st_mtim.tv_sec, 2000);
    char got[16] = {};
    EXPECT_EQ(::getxattr(copy.c_str(), "user.note", got, sizeof got), ssize_t(sizeof value));
    EXPECT_STREQ(got, "kept");
}

TEST_F(HardlinkCopyTest, DestinationPathsStayInsideTheRoot) {
    std::string canonical = fs::canonical(package);
    std::string out;
    mode_t mode = 1;
    EXPECT_TRUE(make_and_check_dest_path(canonical, "fresh", out, mode));
    EXPECT_EQ(out, canonical + "/fresh");
    EXPECT_EQ(mode, 0u);
    EXPECT_FALSE(make_and_check_dest_path(canonical, "../escape", out, mode));
    EXPECT_FALSE(make_and_check_dest_path(canonical, "./x", out, mode));
    EXPECT_FALSE(make_and_check_dest_path(canonical, std::string(1100, 'x'), out, mode));
    EXPECT_TRUE(logs().contains("was too long"));
    EXPECT_FALSE(realpath_parent_no_symlink("noslash", out, mode));
    EXPECT_TRUE(logs().contains("Failed to find parent of 'noslash'"));
}

}  // namespace

// The archive copier extracts packages and refuses, before writing anything, every entry that
// could land outside the destination.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "ArchiveTestSupport.h"
#include "kestros/bundle/ArchiveCopier.h"
#include "kestros/testing/DeviceTest.h"

using namespace kestros;
using namespace kestros::bundle;
using testsupport::ZipEntry;
namespace fs = std::filesystem;

namespace {

class ArchiveCopierTest : public kestros::testing::DeviceTest {
protected:
    std::string read(const fs::path& p) {
        std::ifstream in(p);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    size_t countFiles(const fs::path& dir) {
        size_t n = 0;
        for (auto& e : fs::recursive_directory_iterator(dir)) n += e.is_regular_file() || e.is_symlink();
        return n;
    }
};

}  // namespace

TEST_F(ArchiveCopierTest, ExtractsFilesFoldersAndLinksWithoutSetIdBits) {
    fs::path zip = root() / "ok.zip";
    ASSERT_TRUE(testsupport::writeZip(zip, {{"Payload/", "", "", true},
                                            {"Payload/A.app/Info.plist", "<plist/>"},
                                            {"Payload/A.app/A", "code", "", false, 04755},
                                            {"Payload/A.app/link", "", "Info.plist"}}));
    fs::path out = root() / "out";
    ASSERT_TRUE(copyArchive(zip, out, {}));
    EXPECT_EQ(read(out / "Payload/A.app/Info.plist"), "<plist/>");
    EXPECT_EQ(fs::read_symlink(out / "Payload/A.app/link"), "Info.plist");
    struct stat st;
    ASSERT_EQ(::stat((out / "Payload/A.app/A").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
}

TEST_F(ArchiveCopierTest, RefusesTraversalBeforeWritingAnything) {
    struct Case {
        const char* what;
        std::vector<ZipEntry> entries;
    };
    const Case cases[] = {
        {"dot-dot", {{"Payload/first", "1"}, {"Payload/../../escaped", "x"}}},
        {"absolute", {{"Payload/first", "1"}, {"/tmp/escaped", "x"}}},
        {"through a link", {{"Payload/first", "1"}, {"Payload/l", "", "/tmp"}, {"Payload/l/escaped", "x"}}},
        {"through a relative link", {{"Payload/first", "1"}, {"Payload/up", "", ".."}, {"Payload/up/escaped", "x"}}},
        {"link replaced by a file", {{"Payload/l", "", "/etc/passwd"}, {"Payload/l", "x"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::path zip = root() / "bad.zip";
        ASSERT_TRUE(testsupport::writeZip(zip, c.entries));
        fs::path out = root() / "bad-out";
        fs::remove_all(out);
        auto st = copyArchive(zip, out, {});
        ASSERT_FALSE(st);
        EXPECT_TRUE(st.error().isPosix(EINVAL)) << st.error().description();
        EXPECT_FALSE(fs::exists(out / "Payload/first"));
        EXPECT_FALSE(fs::exists(root() / "escaped"));
        EXPECT_FALSE(fs::exists("/tmp/escaped"));
    }
}

TEST_F(ArchiveCopierTest, NeverWritesThroughALinkAlreadyInTheDestination) {
    fs::path outside = root() / "outside";
    fs::create_directories(outside);
    fs::path out = root() / "dest";
    fs::create_directories(out);
    fs::create_directory_symlink(outside, out / "Payload");
    fs::path zip = root() / "p.zip";
    ASSERT_TRUE(testsupport::writeZip(zip, {{"Payload/file", "x"}}));
    auto st = copyArchive(zip, out, {});
    EXPECT_FALSE(st);
    EXPECT_EQ(countFiles(outside), 0u);
}

TEST_F(ArchiveCopierTest, EntryNameRules) {
    struct Case {
        const char* name;
        bool allowed;
    };
    const Case cases[] = {{"a/b", true}, {"./a", true}, {"a/./b", true}, {"", false}, {"/a", false},
                          {"a/../b", false}, {"..", false}, {"a\\..\\b", false}, {"./", false}};
    for (const auto& c : cases) EXPECT_EQ(refusedEntryReason(c.name).empty(), c.allowed) << c.name;
}

TEST_F(ArchiveCopierTest, BrokenEntryWithoutAnErrorTextIsAnError) {
    // A zip whose second local header is cut short: the library reports failure without a text.
    const std::string hex = "504b030414000000000021639b5df79be9032400000024000000180000005061796c6f61642f412e617070492f6f666e2e706c6973743c706c6973742076657273696f6e3d22312e31223e3c646963742f3e3c2f706c6973743e504b030414000000000021639b5d8316dc8c01000000010000000f0000005061796c6f61642f412e6170702f4178504b2102140314000000000021639b5df79be9032400000024000000180000000000000000000000800100000000506100";
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += char(std::stoi(hex.substr(i, 2), nullptr, 16));
    fs::path zip = root() / "broken.zip";
    std::ofstream(zip, std::ios::binary) << bytes;
    EXPECT_FALSE(copyArchive(zip, root() / "o", {}));
}

TEST_F(ArchiveCopierTest, NotAnArchiveIsAnError) {
    fs::path junk = root() / "junk.zip";
    std::ofstream(junk) << "not a zip at all";
    EXPECT_FALSE(copyArchive(junk, root() / "o", {}));
}

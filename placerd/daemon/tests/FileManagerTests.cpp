// File operations, path containment and installed-tree permissions, and package extraction.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "placerd/daemon/tests/ImmutableFile.h"
#include "ArchiveTestSupport.h"
#include "kestros/log/Sink.h"
#include "PlacerdTestSupport.h"
#include "placerd/daemon/PLNFileManager.h"
#include "placerd/daemon/PLNGlobalConfiguration.h"

using namespace placerdtest;

namespace {
class FileManagerTest : public PlacerdTest {
protected:
    PLNFileManager& fm = PLNFileManager::defaultManager();
    void TearDown() override {
        fm.renameForTests = nullptr;
        fm.removeAfterCopyForTests = nullptr;
        fm.unlinkForTests = nullptr;
        PlacerdTest::TearDown();
    }
    mode_t modeOf(const fs::path& p) {
        struct stat st;
        ::lstat(p.c_str(), &st);
        return st.st_mode & 07777;
    }
};

using placerdtest::setImmutable;
}  // namespace

TEST_F(FileManagerTest, RemovalReportsTheFirstUndeletableItemAndRemovesTheRest) {
    EXPECT_TRUE(fm.removeItemAtURL(root() / "nothing-here"));
    auto null = fm.removeItemAtURL({});
    ASSERT_FALSE(null);
    EXPECT_TRUE(null.error().isPosix(EFAULT));
    fs::path tree = root() / "tree";
    fs::create_directories(tree / "a");
    std::ofstream(tree / "a/keep") << "x";
    std::ofstream(tree / "gone") << "x";
    if (!setImmutable(tree / "a/keep", true)) GTEST_SKIP() << "this file system has no immutable flag";
    auto st = fm.removeItemAtURL(tree);
    setImmutable(tree / "a/keep", false);
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().isPosix(EPERM)) << st.error().description();
    EXPECT_FALSE(fs::exists(tree / "gone"));
}

TEST_F(FileManagerTest, RemovalErrorsOfVanishedItemsDoNotHideRealOnes) {
    // Each case: what unlinking the files of a tree answers, in the order they are met.
    struct Case {
        const char* what;
        std::vector<int> errors;  // 0: removed
        int expected;             // 0: success
    };
    const Case cases[] = {
        {"a vanished file, then one that resists", {ENOENT, EPERM}, EPERM},
        {"one that resists, then a vanished file", {EPERM, ENOENT}, EPERM},
        {"only vanished files", {ENOENT, ENOENT}, 0},
        {"two that resist: the first is reported", {EACCES, EPERM}, EACCES},
    };
    for (const auto& c : cases) {
        fs::path tree = root() / "tree";
        fs::create_directories(tree);
        std::ofstream(tree / "one") << "x";
        std::ofstream(tree / "two") << "x";
        size_t next = 0;
        fm.unlinkForTests = [&](const char* path) {
            int err = next < c.errors.size() ? c.errors[next++] : 0;
            if (err == 0 || err == ENOENT) {
                ::unlink(path);
                if (err == 0) return 0;
            }
            errno = err;
            return -1;
        };
        auto st = fm.removeItemAtURL(tree);
        fm.unlinkForTests = nullptr;
        if (c.expected == 0) {
            EXPECT_TRUE(st) << c.what;
        } else {
            ASSERT_FALSE(st) << c.what;
            EXPECT_TRUE(st.error().isPosix(c.expected)) << c.what << ": " << st.error().description();
        }
        fs::remove_all(tree);
    }
}

TEST_F(FileManagerTest, WalksVisitLinksAsLinksAndStopOnErrorsOrARefusal) {
    fs::path t = root() / "walk";
    fs::create_directories(t / "sub");
    std::ofstream(t / "sub/f") << "x";
    fs::create_symlink("sub", t / "link");
    std::vector<std::pair<std::string, int>> seen;
    ASSERT_TRUE(fm.traverseDirectory(t, [&](FTSENT* e, std::optional<Error>&) {
        seen.emplace_back(fs::path(e->fts_path).lexically_relative(t).string(), e->fts_info);
        return true;
    }));
    auto count = [&](const std::string& p, int info) { return std::count(seen.begin(), seen.end(), std::pair(p, info)); };
    EXPECT_EQ(count("sub", FTS_D), 1);
    EXPECT_EQ(count("sub", FTS_DP), 1);
    EXPECT_EQ(count("link", FTS_SL), 1);
    EXPECT_EQ(count("link/f", FTS_F), 0);

    // An entry that cannot be examined ends the walk with its error, naming the walk's root.
    bool called = false;
    fs::path missing = root() / "no-such-tree";
    auto bad = fm.traverseDirectory(missing, [&](FTSENT*, std::optional<Error>&) { return called = true; });
    ASSERT_FALSE(bad);
    EXPECT_FALSE(called);
    EXPECT_TRUE(bad.error().isPosix(ENOENT));
    EXPECT_EQ(bad.error().localizedDescription(),
              "Error for path " + missing.string() + ": " + std::string(strerror(ENOENT)));

    // A refusal ends the walk with the block's own error.
    int visits = 0;
    auto refused = fm.traverseDirectory(t, [&](FTSENT*, std::optional<Error>& error) {
        visits++;
        error = Error::posix(EBADF);
        return false;
    });
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().isPosix(EBADF));
    EXPECT_EQ(visits, 1);
}

TEST_F(FileManagerTest, DirectoriesMovesAndCopies) {
    fs::path d = root() / "x/y/z";
    ASSERT_TRUE(fm.createDirectoryAtURL(d, true, 0755, 3));
    EXPECT_EQ(fm.dataProtectionClassOfItemAtURL(d).value(), 3);
    ASSERT_TRUE(fm.createDirectoryAtURL(d, true, 0700));
    EXPECT_EQ(modeOf(d), 0755u);

    EXPECT_TRUE(fm.moveItemIfExistsAtURL(root() / "missing", root() / "dest"));
    EXPECT_FALSE(fs::exists(root() / "dest"));
    auto st = fm.moveItemAtURL(root() / "missing", root() / "dest");
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().isPosix(ENOENT));

    std::ofstream(d / "f") << "data";
    ::setxattr((d / "f").c_str(), "user.k", "v", 1, 0);
    ASSERT_TRUE(fm.copyItemAtURL(root() / "x", root() / "copy"));
    char v = 0;
    EXPECT_EQ(::getxattr((root() / "copy/y/z/f").c_str(), "user.k", &v, 1), 1);

    // Another file system: copy, then a failed removal of the source is only logged.
    fm.renameForTests = [](const char*, const char*) {
        errno = EXDEV;
        return -1;
    };
    fm.removeAfterCopyForTests = [](const fs::path&) -> Status { return Error::posix(EBUSY); };
    ASSERT_TRUE(fm.moveItemAtURL(root() / "x", root() / "moved"));
    EXPECT_TRUE(fs::exists(root() / "moved/y/z/f"));
    EXPECT_TRUE(logs().contains("Failed to remove move source after copy"));
}

TEST_F(FileManagerTest, FailuresNameTheStepThatFailed) {
    fs::path d = root() / "steps";
    fs::create_directories(d / "dir");
    std::ofstream(d / "file") << "x";
    ASSERT_TRUE(fm.setDataProtectionClassOfItemAtURL(d / "file", 3));
    struct Case {
        const char* what;
        std::function<Status()> run;
        int err;
        std::string description;  // the start of it
    };
    const Case cases[] = {
        {"a missing parent without intermediates", [&] { return fm.createDirectoryAtURL(d / "no/leaf", false, 0755); }, ENOENT,
         "mkdir of "},
        {"a file on the way", [&] { return fm.createDirectoryAtURL(d / "file/leaf", true, 0755); }, ENOTDIR, "mkpath_np of "},
        {"a class on an existing file", [&] { return fm.createDirectoryAtURL(d / "file", true, 0755, 1); }, ENOTDIR, "opendir of "},
        {"a file at the final path", [&] { return fm.createDirectoryAtURL(d / "file", false, 0755); }, EEXIST, "mkdir of "},
        {"a file at the final path of a whole path", [&] { return fm.createDirectoryAtURL(d / "file", true, 0755); }, EEXIST,
         "mkpath_np of "},
        {"a class refused while locked",
         [&] {
             kestros::bundle::setDeviceLocked(true);
             auto st = fm.createDirectoryAtURL(d / "dir", false, 0755, 1);
             kestros::bundle::setDeviceLocked(false);
             return st;
         },
         EPERM, "Failed to setclass(1) on directory "},
        {"a file's class refused while locked",
         [&] {
             kestros::bundle::setDeviceLocked(true);
             auto st = fm.setDataProtectionClassOfItemAtURL(d / "file", 1, [](int current) { return current == 3; });
             kestros::bundle::setDeviceLocked(false);
             return st;
         },
         EPERM, "Failed to setclass(1) on file "},
        {"a copy source that cannot be examined", [&] { return fm.copyItemIfExistsAtURL(d / "file/x", d / "c"); }, ENOTDIR,
         "stat of "},
        {"a move source that cannot be examined", [&] { return fm.moveItemIfExistsAtURL(d / "file/x", d / "m"); }, ENOTDIR,
         "stat of "},
        {"a missing copy source", [&] { return fm.copyItemAtURL(d / "none", d / "c"); }, ENOENT, "copyfile of "},
        {"a link where an item stands", [&] { return fm.createSymbolicLinkAtURL(d / "file", "dir"); }, EEXIST,
         "Could not create symlink containing dir at "},
        {"the class of a missing item", [&]() -> Status { return fm.dataProtectionClassOfItemAtURL(d / "none").error(); }, ENOENT,
         "Failed to open "},
    };
    for (const auto& c : cases) {
        auto st = c.run();
        ASSERT_FALSE(st) << c.what;
        EXPECT_TRUE(st.error().isPosix(c.err)) << c.what << ": " << st.error().description();
        EXPECT_TRUE(st.error().localizedDescription().starts_with(c.description)) << c.what << ": " << st.error().localizedDescription();
    }
    EXPECT_EQ(fm.dataProtectionClassOfItemAtURL(d / "file").value(), 3);
    EXPECT_FALSE(fs::exists(d / "c"));
}

TEST_F(FileManagerTest, CopiesNeverWriteThroughALinkAtTheDestination) {
    fs::path src = root() / "src", outside = root() / "outside";
    fs::create_directories(src / "sub");
    std::ofstream(src / "sub/f") << "data";
    fs::create_directories(outside / "sub");
    struct Case {
        const char* what;
        fs::path destination;
        fs::path link;
        fs::path linkTarget;
    };
    const Case cases[] = {
        {"the destination itself", root() / "dst1", root() / "dst1", outside},
        {"a folder inside an existing destination", root() / "dst2", root() / "dst2/sub", outside / "sub"},
    };
    for (const auto& c : cases) {
        fs::create_directories(c.destination.parent_path());
        if (c.link != c.destination) fs::create_directories(c.destination);
        fs::create_symlink(c.linkTarget, c.link);
        auto st = fm.copyItemAtURL(src, c.destination);
        ASSERT_FALSE(st) << c.what;
        EXPECT_TRUE(st.error().isPosix(ENOTDIR)) << c.what << ": " << st.error().description();
        EXPECT_FALSE(fs::exists(outside / "sub/f")) << c.what;
        EXPECT_FALSE(fs::exists(outside / "sub/sub")) << c.what;
    }
}

TEST_F(FileManagerTest, CopiesKeepModesTimesAndLinksAsTheyAre) {
    fs::path src = root() / "keep";
    fs::create_directories(src / "d");
    std::ofstream(src / "d/f") << "data";
    ::chmod((src / "d/f").c_str(), 0751);
    ::chmod((src / "d").c_str(), 0711);
    struct timespec old[2] = {{1000000, 0}, {2000000, 0}};
    ::utimensat(AT_FDCWD, (src / "d/f").c_str(), old, 0);
    fs::create_symlink("d/f", src / "l");
    fs::create_symlink("/nowhere", src / "dangling");
    ASSERT_TRUE(fm.copyItemAtURL(src, root() / "kept"));
    fs::path dst = root() / "kept";
    EXPECT_EQ(modeOf(dst / "d/f"), 0751u);
    EXPECT_EQ(modeOf(dst / "d"), 0711u);
    struct stat st;
    ASSERT_EQ(::lstat((dst / "d/f").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 2000000);
    EXPECT_TRUE(fs::is_symlink(dst / "l"));
    EXPECT_EQ(fs::read_symlink(dst / "l"), "d/f");
    EXPECT_EQ(fs::read_symlink(dst / "dangling"), "/nowhere");
}

TEST_F(FileManagerTest, BundleMarksNeedTheirExactWidths) {
    fs::path b = root() / "B.app";
    fs::create_directories(b);
    uint64_t eight = 1;
    ASSERT_EQ(::lsetxattr(b.c_str(), PLNPlaceholderAttribute, &eight, 8, 0), 0);
    EXPECT_FALSE(fm.bundleAtURLIsPlaceholder(b));
    ASSERT_TRUE(fm.markBundleAsPlaceholder(b));
    EXPECT_TRUE(fm.bundleAtURLIsPlaceholder(b));

    EXPECT_EQ(fm.installTypeForBundle(b).value(), 0u);
    uint32_t four = 7;
    ASSERT_EQ(::lsetxattr(b.c_str(), PLNInstallTypeAttribute, &four, 4, 0), 0);
    auto bad = fm.installTypeForBundle(b);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().code(), 4);
    ASSERT_TRUE(fm.setInstallType(0x1122334455667788ull, b));
    EXPECT_EQ(fm.installTypeForBundle(b).value(), 0x1122334455667788ull);
}

TEST_F(FileManagerTest, StoreDataCaptureGoesOnPastFailuresUnlessFatal) {
    fs::path from = root() / "from", to = root() / "to-missing";
    fs::create_directories(from);
    std::ofstream(from / "Manifest.plist") << "m";
    EXPECT_TRUE(fm.captureStoreDataFromDirectory(from, to, true, false));
    auto st = fm.captureStoreDataFromDirectory(from, to, true, true);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().code(), 24);
    EXPECT_EQ(st.error().stringInfo(Error::kLegacyErrorStringKey), "ManifestCaptureFailed");
}

TEST_F(FileManagerTest, StoreDataMovesSkipMissingItemsAndFailuresCanAllBeForgiven) {
    fs::path from = root() / "from", to = root() / "to";
    fs::create_directories(from);
    fs::create_directories(to);
    std::ofstream(from / "Manifest.plist") << "m";
    std::ofstream(from / "GeoJSON") << "g";
    ASSERT_TRUE(fm.captureStoreDataFromDirectory(from, to, false, true));
    EXPECT_TRUE(fs::exists(to / "Manifest.plist"));
    EXPECT_TRUE(fs::exists(to / "GeoJSON"));
    EXPECT_FALSE(fs::exists(from / "Manifest.plist"));
    EXPECT_FALSE(fs::exists(to / "MelodelArtwork"));

    // Every item fails to move (the destination is missing): forgiven, yet each failure is logged.
    for (const auto& name : PLNGlobalConfiguration::appBundleMetadataItemNames()) std::ofstream(from / name) << "x";
    EXPECT_TRUE(fm.captureStoreDataFromDirectory(from, root() / "absent", false, false));
    EXPECT_TRUE(logs().contains("Failed to move"));
    auto fatal = fm.captureStoreDataFromDirectory(from, root() / "absent", false, true);
    ASSERT_FALSE(fatal);
    EXPECT_EQ(fatal.error().code(), 24);
    EXPECT_EQ(fatal.error().stringInfo(Error::kLegacyErrorStringKey), "ManifestCaptureFailed");
    EXPECT_TRUE(fs::exists(from / "GeoJSON"));
}

TEST_F(FileManagerTest, ProtectionClassesFollowThePredicateAndExistenceChecksCanBothBeFalse) {
    fs::path d = root() / "p";
    fs::create_directories(d);
    ASSERT_TRUE(fm.createDirectoryAtURL(d, false, 0700, 2));
    EXPECT_EQ(fm.dataProtectionClassOfItemAtURL(d).value(), 2);
    std::ofstream(d / "f") << "x";
    ASSERT_TRUE(fm.setDataProtectionClassOfItemAtURL(d / "f", 3));
    int asked = -1;
    ASSERT_TRUE(fm.setDataProtectionClassOfItemAtURL(d / "f", 1, [&](int current) {
        asked = current;
        return false;
    }));
    EXPECT_EQ(asked, 3);
    EXPECT_EQ(fm.dataProtectionClassOfItemAtURL(d / "f").value(), 3);
    ASSERT_TRUE(fm.setDataProtectionClassOfItemAtURL(d / "f", 1, [](int current) { return current == 3; }));
    EXPECT_EQ(fm.dataProtectionClassOfItemAtURL(d / "f").value(), 1);
    auto missing = fm.setDataProtectionClassOfItemAtURL(d / "none", 1);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().isPosix(ENOENT));

    EXPECT_TRUE(fm.itemDoesNotExistAtURL(d / "none"));
    EXPECT_FALSE(fm.itemExistsAtURL(d / "none"));
    fs::create_symlink("none", d / "dangling");
    EXPECT_TRUE(fm.itemExistsAtURL(d / "dangling"));
    EXPECT_FALSE(fm.itemDoesNotExistAtURL(d / "dangling"));
    // Below a file the lookup fails otherwise: neither answer holds, and the failure is logged.
    EXPECT_FALSE(fm.itemExistsAtURL(d / "f/x"));
    EXPECT_FALSE(fm.itemDoesNotExistAtURL(d / "f/x"));
    EXPECT_TRUE(logs().contains("Failed to determine if"));
}

TEST_F(FileManagerTest, ContainmentComparesComponentsAndResolvedLinks) {
    fs::path base = root() / "a";
    fs::create_directories(base / "b");
    fs::create_directories(root() / "ab");
    fs::create_directories(base / "c");
    fs::create_directories(root() / "outside");
    fs::create_symlink("../../x", base / "b/climb");
    fs::create_symlink("../c", base / "b/sibling");
    fs::create_symlink("/etc", base / "b/absolute");
    fs::create_symlink(root() / "outside", base / "c/out");        // an absolute link one level down
    fs::create_symlink("../c/out/file", base / "b/through");       // relative, but resolves through it
    struct Case {
        const char* what;
        fs::path suspicious;
        bool accepted;
    };
    const Case cases[] = {
        {"climbing link", base / "b/climb", false},
        {"sibling link inside", base / "b/sibling", true},
        {"absolute link", base / "b/absolute", false},
        {"relative link through an outside link", base / "b/through", false},
        {"string prefix that is no component prefix", root() / "ab/file", false},
        {"dot-dot component", base / "b/../../ab", false},
        {"missing item inside", base / "b/not/yet/there", true},
        {"the base itself", base, true},
        {"a /private prefix is dropped first", fs::path("/private" + (base / "c").string()), true},
    };
    for (const auto& c : cases) EXPECT_EQ(fm.realPathForURL(c.suspicious, base).has_value(), c.accepted) << c.what;

    struct Depth {
        const char* path;
        int start;
        bool valid;
        int end;
    };
    const Depth depths[] = {
        {"a/b/../c", 2, true, 4}, {"./a//b/", 0, true, 2}, {"a/../../b", 5, false, 0}, {"../a", 1, false, 0}, {"", 3, true, 3},
    };
    for (const auto& d : depths) {
        int end = -100;
        EXPECT_EQ(fm.validateSymlink(d.path, d.start, &end), d.valid) << d.path;
        if (d.valid) {
            EXPECT_EQ(end, d.end) << d.path;
        }
    }

    // A content that climbs out only after its first 1024 bytes.
    std::string longClimb;
    for (int i = 0; i < 400; i++) longClimb += "x/";
    for (int i = 0; i < 402; i++) longClimb += "../";
    longClimb += "etc";
    fs::create_symlink(longClimb, base / "b/long");
    EXPECT_FALSE(fm.realPathForURL(base / "b/long", base));
    EXPECT_EQ(fm.destinationOfSymbolicLinkAtURL(base / "b/sibling").value(), base / "b/../c");
}

TEST_F(FileManagerTest, ContainmentRefusalsSayWhy) {
    fs::path base = root() / "a";
    fs::create_directories(base / "b");
    fs::create_directories(root() / "elsewhere");
    fs::create_symlink("/etc", base / "b/absolute");
    fs::create_symlink("../../x", base / "b/climb");
    fs::create_symlink(root() / "elsewhere", base / "away");  // a component that leads out
    fs::create_symlink("/", base / "top");
    struct Case {
        const char* what;
        fs::path suspicious, base;
        const char* log;
    };
    const Case cases[] = {
        {"no suspicious path", fs::path(), base, "and/or suspicious path  were nil"},
        {"no base", base / "b", fs::path(), "and/or suspicious path " },
        {"outside the base", root() / "elsewhere/f", base, "does not contain base path"},
        {"a dot-dot component", base / "b/../b", base, "contains '..' paths, which are invalid"},
        {"an absolute link", base / "b/absolute", base, "as absolute symlinks are not allowed"},
        {"a link that climbs out", base / "b/climb", base, "as it is points outside or to the base"},
        {"a base that does not exist", root() / "none/x", root() / "none", "Failed to retrieve realpath for base path "},
        {"a component that leads elsewhere", base / "away/f", base, "because components diverge at"},
        {"a component that leads to the top", base / "top/etc", base,
         "because base component count is greater than child component count"},
        {"the top as base", root() / "a", fs::path("/"), "because real component counts don't make sense"},
    };
    for (const auto& c : cases) {
        logs().clear();
        EXPECT_FALSE(fm.realPathForURL(c.suspicious, c.base)) << c.what;
        EXPECT_TRUE(logs().contains(c.log)) << c.what;
    }
    // A dot-dot component is refused before any link is read: the link here would be accepted.
    fs::create_symlink("c", base / "b/fine");
    fs::create_directories(base / "b/c");
    logs().clear();
    EXPECT_TRUE(fm.realPathForURL(base / "b/fine", base));
    EXPECT_FALSE(fm.realPathForURL(base / "b/../b/fine", base));
    EXPECT_TRUE(logs().contains("contains '..' paths"));

    fs::path t = root() / "tree";
    fs::create_directories(t);
    fs::create_symlink("../../outside", t / "evil");
    auto bad = fm.standardizeOwnershipAtURL(t, 33, 33, true);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().localizedDescription(), "invalid symlink at " + (t / "evil").string());
}

TEST_F(FileManagerTest, LinkDestinationsAreReadWholeOrNotAtAll) {
    struct Case {
        size_t length;
        bool read;
    };
    const Case cases[] = {{1024, true}, {1025, false}, {2000, false}};
    for (const auto& c : cases) {
        std::string content = "/" + std::string(c.length - 1, 'd');
        fs::path link = root() / ("link-" + std::to_string(c.length));
        ASSERT_TRUE(fm.createSymbolicLinkAtURL(link, content));
        auto dest = fm.destinationOfSymbolicLinkAtURL(link);
        if (c.read) {
            EXPECT_EQ(dest.value(), fs::path(content)) << c.length;
        } else {
            ASSERT_FALSE(dest) << c.length;
            EXPECT_TRUE(dest.error().isPosix(ENAMETOOLONG)) << c.length;
        }
    }
    auto missing = fm.destinationOfSymbolicLinkAtURL(root() / "no-link");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().isPosix(ENOENT));
}

TEST_F(FileManagerTest, StandardizingSetsOwnerAndModesAndRefusesEscapingLinks) {
    fs::path t = root() / "tree";
    fs::create_directories(t / "sub");
    std::ofstream(t / "exe") << "x";
    ::chmod((t / "exe").c_str(), 0755);
    ::chmod((t / "sub").c_str(), 04755);
    std::ofstream(t / "sticky") << "x";
    ::chmod((t / "sticky").c_str(), 01644);
    fs::create_symlink("exe", t / "ok-link");
    ASSERT_TRUE(fm.standardizeOwnershipAtURL(t, 33, 33, true));
    EXPECT_EQ(modeOf(t / "exe"), 0644u);
    EXPECT_EQ(modeOf(t / "sub"), 0755u);
    EXPECT_EQ(modeOf(t / "sticky"), 0644u);
    struct stat st;
    ::lstat((t / "exe").c_str(), &st);
    if (::geteuid() == 0) {
        EXPECT_EQ(st.st_uid, 33u);
    }

    fs::create_symlink("../../etc/passwd", t / "sub/evil");
    auto bad = fm.standardizeOwnershipAtURL(t, 33, 33, true);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().code(), 70);
    auto legacy = bad.error().userInfo().find(Error::kLegacyErrorStringKey);
    ASSERT_NE(legacy, bad.error().userInfo().end());
    EXPECT_EQ(std::get<int64_t>(legacy->second), 70);
    EXPECT_TRUE(fm.standardizeOwnershipAtURL(t, 33, 33, false));
}

TEST_F(FileManagerTest, StandardizingGoesOnPastItemsThatRefuseOwnerOrMode) {
    fs::path t = root() / "stubborn";
    fs::create_directories(t);
    std::ofstream(t / "a-locked") << "x";
    std::ofstream(t / "b-plain") << "x";
    ::chmod((t / "a-locked").c_str(), 0600);
    ::chmod((t / "b-plain").c_str(), 0600);
    if (!setImmutable(t / "a-locked", true)) GTEST_SKIP() << "this file system has no immutable flag";
    auto st = fm.standardizeOwnershipAtURL(t, 33, 33, true);
    setImmutable(t / "a-locked", false);
    EXPECT_TRUE(st);
    EXPECT_TRUE(logs().contains("Could not chown " + (t / "a-locked").string()));
    EXPECT_TRUE(logs().contains("Could not chmod " + (t / "a-locked").string()));
    EXPECT_EQ(modeOf(t / "a-locked"), 0600u);
    EXPECT_EQ(modeOf(t / "b-plain"), 0644u);
}

TEST_F(FileManagerTest, TraversalPackagesAreRefusedWithNothingWrittenOutsideTheStagingRoot) {
    fs::path staging = config().stagingRoot();
    fs::path zip = root() / "evil.zip";
    ASSERT_TRUE(kestros::bundle::testsupport::writeZip(
        zip, {{"Payload/A.app/Info.plist", "<plist/>"}, {"Payload/../../../../escaped", "x"}}));
    fs::path dest = staging / "pkg";
    auto st = PLNBOMWrapper::extractZipArchiveAtURL(zip, dest);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().code(), 5);
    EXPECT_EQ(st.error().stringInfo(Error::kLegacyErrorStringKey), "PackageExtractionFailed");
    EXPECT_FALSE(fs::exists(dest / "Payload"));
    for (auto& e : fs::recursive_directory_iterator(root()))
        EXPECT_NE(e.path().filename(), "escaped") << e.path();

    fs::path good = root() / "good.zip";
    ASSERT_TRUE(kestros::bundle::testsupport::writeZip(good, {{"Payload/A.app/Info.plist", "<plist/>"}}));
    EXPECT_TRUE(PLNBOMWrapper::extractZipArchiveAtURL(good, dest));
    EXPECT_TRUE(fs::exists(dest / "Payload/A.app/Info.plist"));
}

TEST_F(FileManagerTest, ExtractedPackagesNeverBringTheInstallersOwnMarks) {
    struct Case {
        std::string name;
        bool kept;
    };
    const Case cases[] = {
        {std::string(PLNPlaceholderAttribute).substr(5), false},
        {PLNPlaceholderAttribute, false},
        {std::string(PLNInstallTypeAttribute).substr(5), false},
        {std::string(PLNContainerBundleIDAttribute).substr(5), false},
        {"com.example.tag", true},
        {"com.quillon.placerdish", true},
    };
    for (const auto& c : cases) EXPECT_EQ(PLNBOMWrapper::extractedAttributeIsKept(c.name), c.kept) << c.name;
}

TEST_F(FileManagerTest, ListingsLeaveOutLinksWhenAsked) {
    fs::path d = root() / "list";
    fs::create_directories(d / "dir");
    std::ofstream(d / "file") << "x";
    fs::create_symlink("file", d / "link");
    EXPECT_EQ(fm.urlsForItemsInDirectoryAtURL(d, true)->size(), 2u);
    EXPECT_EQ(fm.urlsForItemsInDirectoryAtURL(d, false)->size(), 3u);
    EXPECT_TRUE(fm.urlsForItemsInDirectoryAtURL(root() / "none", true).error().isPosix(ENOENT));
    EXPECT_TRUE(fm.urlsForItemsInDirectoryAtURL(d / "file", true).error().isPosix(ENOTDIR));
    auto tmp = fm.createTemporaryDirectoryInDirectoryURL(d);
    ASSERT_TRUE(tmp);
    EXPECT_EQ(modeOf(*tmp), 0700u);
    EXPECT_TRUE(tmp->filename().string().starts_with("temp."));
}

// A log sink whose write leaves errno set, as a file sink does when its file cannot be written.
class ErrnoLeavingSink final : public kestros::log::Sink {
public:
    void write(const kestros::log::Record&) override { errno = EIO; }
};

TEST_F(FileManagerTest, ALeftOutLinkAtTheEndOfAListingIsNoReadFailure) {
    fs::path d = root() / "onlylink";
    fs::create_directories(d);
    fs::create_symlink("elsewhere", d / "link");
    auto sink = std::make_shared<ErrnoLeavingSink>();
    kestros::log::addSink(sink);
    auto listed = fm.urlsForItemsInDirectoryAtURL(d, true);
    kestros::log::removeSink(sink);
    ASSERT_TRUE(listed) << listed.error().description();
    EXPECT_TRUE(listed->empty());
}

TEST_F(FileManagerTest, ListingTemporaryFolderAndLinkFailuresSayWhatFailed) {
    fs::path d = root() / "fails";
    fs::create_directories(d / "dir");
    std::ofstream(d / "file") << "x";
    fs::create_symlink("dir", d / "dirlink");

    logs().clear();
    auto listed = fm.urlsForItemsInDirectoryAtURL(d, true);
    ASSERT_TRUE(listed);
    EXPECT_TRUE(logs().contains("Ignoring symlink at " + d.string() + "/dirlink"));
    auto throughLink = fm.urlsForItemsInDirectoryAtURL(d / "dirlink", false);
    ASSERT_FALSE(throughLink) << "a listed folder is never reached through a link";
    EXPECT_EQ(throughLink.error().localizedDescription(),
              "_IterateDirectory for " + (d / "dirlink").string() + " returned " + strerror(ENOTDIR));

    auto tmp = fm.createTemporaryDirectoryInDirectoryURL(d / "none");
    ASSERT_FALSE(tmp);
    EXPECT_EQ(tmp.error().domain(), PLNInstallerErrorDomain);
    EXPECT_EQ(tmp.error().code(), 4);
    EXPECT_EQ(tmp.error().localizedDescription(), "Failed to create temp dir at path " + (d / "none/temp.XXXXXX").string());
    EXPECT_EQ(tmp.error().stringInfo("PathArgument").value_or(""), (d / "none/temp.XXXXXX").string());
    ASSERT_TRUE(tmp.error().underlying());
    EXPECT_TRUE(tmp.error().underlying()->isPosix(ENOENT));

    auto notALink = fm.destinationOfSymbolicLinkAtURL(d / "file");
    ASSERT_FALSE(notALink);
    EXPECT_EQ(notALink.error().localizedDescription(),
              "Could not readlink " + (d / "file").string() + " : " + strerror(EINVAL));
}

/*
 * Checks which URLs the description writers accept, what lands in the sidecar beside the file, and
 * how links, FIFOs and swapped folders are kept from leading a write or a read elsewhere. Tests
 * lay out files under the device root with makeFile, write through a file URL, then read back with
 * readDescription or look at the files themselves. The error code tells which kind of check
 * refused a URL. The list of recorded writes belongs to the whole process, so tests that look at
 * it take its newest entries or count on it starting empty.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "kestros/media/MetadataWriter.h"
#include "kestros/plist/Serialization.h"
#include "kestros/plist/Value.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::media {
namespace {

namespace fs = std::filesystem;

class MetadataWriterTest : public kestros::testing::DeviceTest {
protected:
    // Creates the parent folders as well, and with them the media folder, which resolveMediaFile
    // must be able to canonicalize before it can resolve any path. The path returned is not
    // canonical, so callers pass it through fs::canonical where the real path is wanted. The
    // content "pixels" is what the link test later expects to find unchanged.
    fs::path makeFile(const std::string& devicePath) {
        fs::path p = root::path(devicePath);
        fs::create_directories(p.parent_path());
        std::ofstream(p) << "pixels";
        return p;
    }
};

TEST_F(MetadataWriterTest, WritesTheDescriptionOfAPhotoInTheMediaFolder) {
    fs::path photo = makeFile("/var/mobile/Media/DCIM/100QUILL/IMG_0001.JPG");
    ASSERT_TRUE(writeImageDescription("file:///var/mobile/Media/DCIM/100QUILL/IMG_0001.JPG", "Grandma at the lake"));
    EXPECT_EQ(readDescription(fs::canonical(photo)), "Grandma at the lake");
    auto records = recordedWrites();
    // Holds only if no attempt of an earlier test is still listed; record() registers
    // clearRecordedWrites as a singleton reset on its first use.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].kind, MediaKind::kImage);
    EXPECT_TRUE(records[0].written);
    EXPECT_EQ(records[0].file, fs::canonical(photo));
}

TEST_F(MetadataWriterTest, ReplacesAnEarlierDescriptionOfAVideo) {
    // makeFile takes the name literally, so this file really has "%20" in its name. It is the
    // decoy: without decoding the URL, the description would land beside it.
    fs::path video = makeFile("/var/mobile/Media/DCIM/100QUILL/Walk%201.MOV");
    // The escaped space of the URL names the file "Walk 1.MOV"... and a literal "%20" file is another file.
    fs::path spaced = makeFile("/var/mobile/Media/DCIM/100QUILL/Walk 1.MOV");
    ASSERT_TRUE(writeVideoDescription("file:///var/mobile/Media/DCIM/100QUILL/Walk%201.MOV", "first"));
    // Names the same file as the URL before: devicePathOf drops "localhost", cuts at the "?" and
    // decodes the rest to "Walk 1.MOV", so "second" replaces "first" in one sidecar.
    ASSERT_TRUE(writeVideoDescription("file://localhost/var/mobile/Media/DCIM/100QUILL/Walk%201.MOV?x=1#t", "second"));
    EXPECT_EQ(readDescription(fs::canonical(spaced)), "second");
    EXPECT_EQ(readDescription(fs::canonical(video)), std::nullopt);
    EXPECT_EQ(recordedWrites().back().kind, MediaKind::kVideo);
}

// A URL that must be refused and the code it must be refused with; name only labels a failure.
struct RefusedCase {
    const char* name;
    const char* url;
    MediaError code;
};

TEST_F(MetadataWriterTest, RefusesWhatCouldLeadOutOfTheMediaFolder) {
    makeFile("/var/mobile/Media/DCIM/IMG_0002.PNG");
    // The target of the links has to exist: for a dangling link fs::canonical fails and the code
    // would be kNoSuchFile instead of kOutsideMediaFolder.
    makeFile("/var/mobile/Library/Preferences/com.quillon.Accessibility.png");
    fs::create_directories(root::path("/var/mobile/Media/Links"));
    fs::create_symlink(root::path("/var/mobile/Library/Preferences/com.quillon.Accessibility.png"),
                       root::path("/var/mobile/Media/Links/out.png"));
    fs::create_directory_symlink(root::path("/var/mobile/Library"), root::path("/var/mobile/Media/Library"));
    // Parent steps are looked for after decoding, so "%2e%2e" is caught like "..". The media
    // folder itself is not within itself (its relative path is "."), whereas DCIM is inside but no
    // regular file, hence the different codes. For "otherhost" the text left after the scheme does
    // not start with "/". In the cut escape only one digit follows the "%", and "%00" decodes to a
    // NUL, which would end the name early in a system call.
    const RefusedCase cases[] = {
        {"parent step", "file:///var/mobile/Media/DCIM/../../Library/Preferences/com.quillon.Accessibility.png",
         kOutsideMediaFolder},
        {"escaped parent step", "file:///var/mobile/Media/DCIM/%2e%2e/%2E%2E/Library/Preferences/com.quillon.Accessibility.png",
         kOutsideMediaFolder},
        {"file link out", "file:///var/mobile/Media/Links/out.png", kOutsideMediaFolder},
        {"folder link out", "file:///var/mobile/Media/Library/Preferences/com.quillon.Accessibility.png",
         kOutsideMediaFolder},
        {"another folder", "file:///var/mobile/Library/Preferences/com.quillon.Accessibility.png", kOutsideMediaFolder},
        {"the folder itself", "file:///var/mobile/Media", kOutsideMediaFolder},
        {"a folder inside", "file:///var/mobile/Media/DCIM", kNoSuchFile},
        {"missing file", "file:///var/mobile/Media/DCIM/IMG_9999.PNG", kNoSuchFile},
        {"web address", "https://pictures.example/IMG_0002.PNG", kNotAFileURL},
        {"remote host", "file://otherhost/var/mobile/Media/DCIM/IMG_0002.PNG", kNotAFileURL},
        {"relative path", "DCIM/IMG_0002.PNG", kNotAFileURL},
        {"bad escape", "file:///var/mobile/Media/DCIM/IMG_%zz.PNG", kNotAFileURL},
        {"cut escape", "file:///var/mobile/Media/DCIM/IMG_0002.PNG%2", kNotAFileURL},
        {"NUL", "file:///var/mobile/Media/DCIM/IMG_0002.PNG%00.txt", kNotAFileURL},
    };
    for (const auto& c : cases) {
        auto s = writeImageDescription(c.url, "secret of the wearer");
        ASSERT_FALSE(s) << c.name;
        EXPECT_EQ(s.error().domain(), kMediaErrorDomain) << c.name;
        EXPECT_EQ(s.error().code(), c.code) << c.name;
        // Refused attempts are recorded too, so the newest entry is the one just made.
        EXPECT_FALSE(recordedWrites().back().written) << c.name;
    }
    // The refusals must leave nothing behind: no sidecar beside the links' target, and the link
    // itself still pointing where it did.
    EXPECT_FALSE(fs::exists(root::path("/var/mobile/Library/Preferences/com.quillon.Accessibility.png.metadata.plist")));
    EXPECT_EQ(fs::read_symlink(root::path("/var/mobile/Media/Links/out.png")),
              root::path("/var/mobile/Library/Preferences/com.quillon.Accessibility.png"));
    // A bare path is no file URL.
    auto bare = writeImageDescription("/var/mobile/Media/DCIM/IMG_0002.PNG", "plain device path");
    ASSERT_FALSE(bare);
    EXPECT_EQ(bare.error().code(), kNotAFileURL);
}

TEST_F(MetadataWriterTest, ALinkAtTheSidecarsNameIsReplacedNotFollowed) {
    fs::path photo = makeFile("/var/mobile/Media/DCIM/IMG_0003.JPG");
    fs::path target = makeFile("/var/mobile/Library/victim.plist");
    fs::create_symlink(target, root::path("/var/mobile/Media/DCIM/IMG_0003.JPG.metadata.plist"));
    // The old sidecar is opened with O_NOFOLLOW, which fails on the link, and the new one is
    // renamed over the link's name, so the target is neither read nor written.
    ASSERT_TRUE(writeImageDescription("file:///var/mobile/Media/DCIM/IMG_0003.JPG", "safe"));
    std::ifstream in(target);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "pixels");
    EXPECT_EQ(readDescription(fs::canonical(photo)), "safe");
}

TEST_F(MetadataWriterTest, TheKeysOfAFileALinkedSidecarPointsAtAreNotCopiedIn) {
    fs::path photo = makeFile("/var/mobile/Media/DCIM/IMG_0005.JPG");
    fs::path secret = root::path("/var/mobile/Library/Preferences/com.quillon.secret.plist");
    fs::create_directories(secret.parent_path());
    // Both keys matter: Token would show that the linked file's other keys were carried over, and
    // Description that readDescription had followed the link.
    ASSERT_TRUE(plist::writeFile(secret, plist::Value::dictionary({{"Token", "hunter2"}, {"Description", "not mine"}}),
                                 plist::Format::Xml));
    fs::path sidecar = root::path("/var/mobile/Media/DCIM/IMG_0005.JPG.metadata.plist");
    fs::create_symlink(secret, sidecar);
    EXPECT_EQ(readDescription(fs::canonical(photo)), std::nullopt) << "a link is no sidecar of the photo";
    ASSERT_TRUE(writeImageDescription("file:///var/mobile/Media/DCIM/IMG_0005.JPG", "The garden"));
    ASSERT_FALSE(fs::is_symlink(sidecar));
    auto written = plist::readFile(sidecar);
    ASSERT_TRUE(written && written->isDictionary());
    EXPECT_EQ(written->getString("Description"), "The garden");
    EXPECT_EQ(written->get("Token"), nullptr) << "the linked file's keys leaked into the media folder";
    // The new dictionary started empty because the linked sidecar was not read, so the description
    // is its only key.
    EXPECT_EQ(written->size(), 1u);
    auto untouched = plist::readFile(secret);
    ASSERT_TRUE(untouched);
    EXPECT_EQ(untouched->getString("Description"), "not mine");
}

// A folder on the checked path swapped for a link between the check and the write: the write
// goes through the opened folder, which is found outside and refused.
TEST_F(MetadataWriterTest, AFolderSwappedForALinkAfterTheCheckIsNotWrittenThrough) {
    makeFile("/var/mobile/Media/DCIM/100/IMG_0007.JPG");
    // The same folder and file names exist on both sides, so after the swap the checked path still
    // opens and still names a regular file. O_NOFOLLOW does not help either, as it covers only the
    // last component, "100", and the link is at DCIM. What refuses the write is the real path of
    // the opened folder, read from /proc/self/fd.
    makeFile("/var/mobile/Library/Elsewhere/100/IMG_0007.JPG");
    const fs::path dcim = root::path("/var/mobile/Media/DCIM");
    const fs::path elsewhere = root::path("/var/mobile/Library/Elsewhere");
    // Runs after resolveMediaFile has accepted the file and before openFolderOf opens its folder.
    detail::gBeforeWriteForTesting = [&](const fs::path&) {
        fs::rename(dcim, root::path("/var/mobile/Media/DCIM.old"));
        fs::create_directory_symlink(elsewhere, dcim);
    };
    auto s = writeImageDescription("file:///var/mobile/Media/DCIM/100/IMG_0007.JPG", "The pier");
    // Cleared before the assertions, since a failing ASSERT returns from the test and would leave
    // a global hook that refers to dead locals.
    detail::gBeforeWriteForTesting = nullptr;
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().code(), kOutsideMediaFolder);
    EXPECT_FALSE(fs::exists(elsewhere / "100/IMG_0007.JPG.metadata.plist")) << "written through the swapped folder";
}

TEST_F(MetadataWriterTest, AFifoAtTheSidecarsNameIsReplacedWithoutWaitingOnIt) {
    fs::path photo = makeFile("/var/mobile/Media/DCIM/IMG_0006.JPG");
    fs::path sidecar = root::path("/var/mobile/Media/DCIM/IMG_0006.JPG.metadata.plist");
    // Nobody opens the other end, so a plain read-only open would block. The writer opens with
    // O_NONBLOCK, sees through fstat that this is no regular file, and renames the new sidecar
    // over it.
    ASSERT_EQ(::mkfifo(sidecar.c_str(), 0644), 0);
    // The write runs aside so that a writer stuck opening the FIFO fails the test instead of
    // hanging it; the generous bound is only for that failure.
    auto written = std::async(std::launch::async, [] {
        return writeImageDescription("file:///var/mobile/Media/DCIM/IMG_0006.JPG", "Snow").ok();
    });
    // A failure is added rather than asserted: returning here would destroy the future, whose
    // destructor waits for the stuck writer.
    if (written.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        ADD_FAILURE() << "the writer waits on the FIFO at the sidecar's name";
        // A writer on the other end lets the stuck open go.
        int fd = ::open(sidecar.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
    }
    EXPECT_TRUE(written.get());
    // symlink_status looks at the name itself, so a link to a regular file would not pass.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(sidecar)));
    EXPECT_EQ(readDescription(fs::canonical(photo)), "Snow");
}

TEST_F(MetadataWriterTest, TheSchemeAndHostOfAFileURLMatchInAnyCase) {
    fs::path photo = makeFile("/var/mobile/Media/DCIM/IMG_0007.JPG");
    const char* urls[] = {"FILE:///var/mobile/Media/DCIM/IMG_0007.JPG", "File://LocalHost/var/mobile/Media/DCIM/IMG_0007.JPG",
                          "fIlE://LOCALHOST/var/mobile/Media/DCIM/IMG_0007.JPG"};
    for (const char* url : urls) {
        // The URL doubles as the text, so reading it back proves that this round wrote, not an
        // earlier one.
        auto s = writeImageDescription(url, url);
        EXPECT_TRUE(s) << url << ": " << (s ? "" : s.error().localizedDescription());
        EXPECT_EQ(readDescription(fs::canonical(photo)), url);
    }
    // The path itself keeps its case.
    auto s = writeImageDescription("FILE:///var/mobile/Media/DCIM/img_0007.jpg", "x");
    ASSERT_FALSE(s);
    // The URL is accepted and the lookup fails, which takes a file system that tells upper from
    // lower case.
    EXPECT_EQ(s.error().code(), kNoSuchFile);
}

TEST_F(MetadataWriterTest, OnlyTheNewestAttemptsAreRecorded) {
    // With a limit of 64 this makes 69 attempts, numbered 0 to 68. The first five are dropped, so
    // the list runs from 5 to 68. An https URL is refused early but still recorded, so no files
    // are needed.
    const size_t asked = kMaxRecordedWrites + 5;
    for (size_t i = 0; i < asked; ++i)
        EXPECT_FALSE(writeImageDescription("https://pictures.example/" + std::to_string(i) + ".PNG", "x"));
    auto records = recordedWrites();
    ASSERT_EQ(records.size(), kMaxRecordedWrites);
    EXPECT_EQ(records.front().url, "https://pictures.example/5.PNG");
    EXPECT_EQ(records.back().url, "https://pictures.example/" + std::to_string(asked - 1) + ".PNG");
}

TEST_F(MetadataWriterTest, RefusesAnOverlongDescription) {
    makeFile("/var/mobile/Media/DCIM/IMG_0004.JPG");
    // One byte over the limit, 65537; exactly 65536 would pass. The length is checked before the
    // URL is resolved, and the file exists, so nothing else can be the reason for the refusal.
    auto s = writeImageDescription("file:///var/mobile/Media/DCIM/IMG_0004.JPG", std::string(kMaxDescriptionBytes + 1, 'a'));
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().code(), kDescriptionTooLong);
}

}  // namespace
}  // namespace kestros::media

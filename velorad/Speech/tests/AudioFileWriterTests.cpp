// The audio file writer: WAVE files at a path or in a client's file handle, the daemon's own
// temporary file when a handle cannot be resolved, and the errors a flush reports when there is
// no file to hand back.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <future>

#include "kestros/audio/AudioFaults.h"
#include "kestros/audio/MediaFile.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/testing/ExpectAssertion.h"
#include "velorad/Speech/VLDAudioFileWriter.h"

namespace {

using kestros::af::AFAudioFileTypeAMR;
using kestros::af::AFAudioFileTypeNone;
using kestros::af::AFAudioFileTypeWAVE;
using kestros::dispatch::Priority;
namespace audio = kestros::audio;
namespace fs = std::filesystem;

// Describes 16-bit packed samples at 16 kHz. Two channels describe input that the writer turns
// down, and 0 channels a format that cannot be described at all; both are used for the failure
// cases.
audio::AudioStreamBasicDescription pcm16k(uint32_t channels = 1) {
    audio::AudioStreamBasicDescription f;
    f.mSampleRate = 16000;
    f.mFormatID = audio::kAudioFormatLinearPCM;
    f.mFormatFlags = audio::kAudioFormatFlagIsSignedInteger | audio::kAudioFormatFlagIsPacked;
    f.mChannelsPerFrame = channels;
    f.mBitsPerChannel = 16;
    // A frame is one 2-byte sample for each channel and a packet is one frame: 2 bytes for mono, 4
    // for stereo, 0 for no channels.
    f.mBytesPerFrame = f.mBytesPerPacket = 2 * channels;
    f.mFramesPerPacket = 1;
    return f;
}

std::string pathOf(int fd) {
    char buffer[1024];
    // The kernel's link for an open descriptor names the file it refers to. readlink adds no
    // terminating zero, so the string is built from the returned length, and a failure gives an
    // empty path.
    ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), buffer, sizeof buffer);
    return n > 0 ? std::string(buffer, size_t(n)) : std::string();
}

struct Flushed {
    // Tells a completion that ran with neither handle nor error from one that did not run at all.
    bool called = false;
    VLDAudioFileWriter::FileHandle handle;
    std::optional<kestros::Error> error;
};

class AudioFileWriterTest : public kestros::testing::DeviceTest {
protected:
    Flushed flush(const std::shared_ptr<VLDAudioFileWriter>& writer) {
        Flushed f;
        // The completion writes into the local result by reference, so the queued work has to be
        // drained before the function returns.
        writer->flushWithCompletion([&](VLDAudioFileWriter::FileHandle h, std::optional<kestros::Error> e) {
            f.called = true;
            f.handle = std::move(h);
            f.error = std::move(e);
        });
        drain();
        return f;
    }
    VLDAudioFileWriter::FileHandle openHandle(const fs::path& p) {
        // Opened for reading and writing, since a handle opened only for reading is not used by
        // the writer and sends it to its own file.
        return std::make_shared<kestros::root::UniqueFd>(::open(p.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    }
    // Counts in mono frames of 2 bytes each, so 1600 frames are 3200 bytes, or 0.1 s at 16 kHz.
    std::vector<uint8_t> silence(size_t frames) { return std::vector<uint8_t>(frames * 2, 0); }
};

TEST_F(AudioFileWriterTest, WaveFileAtAPathIsHandedBackOpenAndReadsAsWritten) {
    const fs::path path = root() / "dictation.wav";
    auto writer = VLDAudioFileWriter::initWithTypePathPriority(AFAudioFileTypeWAVE, path.string(), Priority::UserInitiated);
    // Sent before the format is known, so there is no file to take it. These 10 frames are only
    // logged and must not show in the count at the end: 1600 + 800 = 2400.
    writer->appendAudioData(silence(10));
    writer->configureWithAudioStreamBasicDescription(pcm16k());
    writer->appendAudioData(silence(1600));
    writer->appendAudioData(silence(800));
    auto f = flush(writer);
    ASSERT_TRUE(f.called);
    EXPECT_FALSE(f.error);
    ASSERT_TRUE(f.handle && f.handle->valid());
    // The handle must be open on the very file that was asked for, not on a copy elsewhere.
    EXPECT_EQ(pathOf(f.handle->get()), path.string());
    EXPECT_TRUE(logs().contains("No audio file to append data"));
    EXPECT_TRUE(logs().contains("Configuring with asbd lpcm"));
    EXPECT_TRUE(logs().contains("Creating audio file at URL " + path.string()));
    auto media = audio::decodeMediaFile(path.string());
    ASSERT_TRUE(media) << media.error().description();
    EXPECT_EQ(media->frameCount, 2400u);
    // Appending after the flush only logs.
    logs().clear();
    writer->appendAudioData(silence(10));
    drain();
    EXPECT_TRUE(logs().contains("No audio file to append data"));
}

TEST_F(AudioFileWriterTest, AClientsFileHandleIsWrittenAndReportedItself) {
    const fs::path path = root() / "client.wav";
    auto handle = openHandle(path);
    auto writer = VLDAudioFileWriter::initWithTypeFileHandlePriority(AFAudioFileTypeWAVE, handle, Priority::Default);
    writer->configureWithAudioStreamBasicDescription(pcm16k());
    writer->appendAudioData(silence(320));
    auto f = flush(writer);
    EXPECT_FALSE(f.error);
    // Compares the shared pointers, so the client must get back the very handle it gave and not a
    // second one opened on the same file.
    EXPECT_EQ(f.handle, handle);
    auto media = audio::decodeMediaFile(path.string());
    ASSERT_TRUE(media);
    EXPECT_EQ(media->frameCount, 320u);
}

TEST_F(AudioFileWriterTest, AClientsFileIsWrittenThroughItsHandleNotWhateverLaterStandsAtItsName) {
    const fs::path handed = root() / "handed.wav";
    const fs::path moved = root() / "moved.wav";
    const fs::path decoy = root() / "decoy.txt";
    {
        std::ofstream(decoy) << "not to be overwritten";
    }
    auto handle = openHandle(handed);
    auto writer = VLDAudioFileWriter::initWithTypeFileHandlePriority(AFAudioFileTypeWAVE, handle, Priority::Default);
    // Lets the work queued at creation run while the file still has its first name. The rename and
    // the link then come between that step and the creation of the audio file.
    drain();
    fs::rename(handed, moved);
    // The old name now leads to the decoy. A writer that opened the file again by name would
    // follow the link and write its audio there.
    fs::create_symlink(decoy, handed);
    writer->configureWithAudioStreamBasicDescription(pcm16k());
    writer->appendAudioData(silence(320));
    auto f = flush(writer);
    EXPECT_FALSE(f.error);
    std::ifstream in(decoy);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "not to be overwritten");
    // The open descriptor follows the file through the rename, so the recording is found under the
    // new name.
    auto media = audio::decodeMediaFile(moved.string());
    ASSERT_TRUE(media) << media.error().description();
    EXPECT_EQ(media->frameCount, 320u);
}

TEST_F(AudioFileWriterTest, AHandleWithoutAWritablePathFallsBackToTheSavedAudioFile) {
    const fs::path readOnly = root() / "handed-read-only.wav";
    {
        std::ofstream(readOnly) << "the client's own words";
    }
    // Three handles that cannot serve as an audio file: one that has no file behind it, one that
    // cannot be written, and none at all. Each must end in the writer's own file and still flush
    // without an error.
    struct Case {
        const char* name;
        std::function<VLDAudioFileWriter::FileHandle()> make;
    } cases[] = {
        {"pipe",
         [] {
             int fds[2];
             EXPECT_EQ(::pipe(fds), 0);
             ::close(fds[1]);
             return std::make_shared<kestros::root::UniqueFd>(fds[0]);
         }},
        {"file opened read-only",
         [&] { return std::make_shared<kestros::root::UniqueFd>(::open(readOnly.c_str(), O_RDONLY | O_CLOEXEC)); }},
        {"no handle", [] { return VLDAudioFileWriter::FileHandle(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases log the same message, so the log is emptied for each one to prove its own.
        logs().clear();
        auto given = c.make();
        auto writer = VLDAudioFileWriter::initWithTypeFileHandlePriority(AFAudioFileTypeWAVE, given, Priority::Default);
        writer->configureWithAudioStreamBasicDescription(pcm16k());
        writer->appendAudioData(silence(160));
        auto f = flush(writer);
        EXPECT_TRUE(
            logs().contains("Error getting file path from provided file handle; will create our own path and handle"));
        EXPECT_FALSE(f.error);
        ASSERT_TRUE(f.handle && f.handle->valid());
        // For the last case the given handle is null, so this also says that the writer supplied
        // one where the client had none.
        EXPECT_NE(f.handle, given);
        EXPECT_EQ(pathOf(f.handle->get()), VLDAudioFileWriter::temporaryAudioFileURL().string());
    }
    EXPECT_EQ(VLDAudioFileWriter::temporaryAudioFileURL().filename(), "SavedAudioFile");
    EXPECT_TRUE(VLDAudioFileWriter::temporaryAudioFileURL().string().starts_with(root().string()));
    // The file behind the read-only handle must keep its contents: falling back may not touch it.
    std::ifstream in(readOnly);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the client's own words");
}

TEST_F(AudioFileWriterTest, FlushWithoutAFileReportsWhy) {
    // Three ways to reach a flush with no file. Without a configuration no file was ever made.
    // With the folder missing, the system's own ENOENT is reported. With stereo input the file is
    // made and then deleted again, and the flush reports the same domain and code as for a writer
    // that was never configured.
    struct Case {
        const char* name;
        std::function<std::shared_ptr<VLDAudioFileWriter>()> make;
        const char* domain;
        int64_t code;
    } cases[] = {
        {"never configured",
         [this] {
             return VLDAudioFileWriter::initWithTypePathPriority(AFAudioFileTypeWAVE, (root() / "never.wav").string(),
                                                                 Priority::Default);
         },
         VLDAudioFileWriterErrorDomain, 1},
        {"folder missing",
         [this] {
             auto w = VLDAudioFileWriter::initWithTypePathPriority(AFAudioFileTypeWAVE, (root() / "no/such/dir.wav").string(),
                                                                   Priority::Default);
             w->configureWithAudioStreamBasicDescription(pcm16k());
             return w;
         },
         kestros::Error::kPosixDomain, ENOENT},
        {"input format refused (file deleted)",
         [this] {
             auto w = VLDAudioFileWriter::initWithTypePathPriority(AFAudioFileTypeWAVE, (root() / "stereo.wav").string(),
                                                                   Priority::Default);
             w->configureWithAudioStreamBasicDescription(pcm16k(2));
             return w;
         },
         VLDAudioFileWriterErrorDomain, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto f = flush(c.make());
        ASSERT_TRUE(f.called);
        ASSERT_TRUE(f.error);
        EXPECT_EQ(f.error->domain(), c.domain);
        EXPECT_EQ(f.error->code(), c.code);
    }
    // The log is not emptied between the cases, so the messages of all three can be looked for
    // together here.
    EXPECT_TRUE(logs().contains("No file url on flush"));
    EXPECT_TRUE(logs().contains("Failed opening fd for flushed audio file"));
    EXPECT_TRUE(logs().contains("Error setting input format"));
    // The refused file must not stay behind under the client's chosen name.
    EXPECT_FALSE(fs::exists(root() / "stereo.wav"));
}

TEST_F(AudioFileWriterTest, AClientsHandleThatNeverBecameAnAudioFileComesBackWithTheReason) {
    // Narrow-band files hold one channel: stereo capture makes no file, and the client's handle
    // must not pass for a recording.
    auto handle = openHandle(root() / "client.amr");
    auto writer = VLDAudioFileWriter::initWithTypeFileHandlePriority(AFAudioFileTypeAMR, handle, Priority::Default);
    // Unlike the stereo WAVE case, where setting the input format fails, here the creation of the
    // file is itself refused, and the service's own code is kept for the flush.
    writer->configureWithAudioStreamBasicDescription(pcm16k(2));
    writer->appendAudioData(silence(160));
    auto f = flush(writer);
    // The handle and the error arrive together, so a caller has to look at the error before
    // treating the handle as a recording.
    EXPECT_EQ(f.handle, handle);
    ASSERT_TRUE(f.error);
    EXPECT_EQ(f.error->domain(), VLDAudioFileWriterExtAudioFileErrorDomain);
    EXPECT_EQ(f.error->code(), audio::kAudioFileUnsupportedDataFormatError);
    EXPECT_TRUE(logs().contains("Failed creating audio file at url"));
    // After the failed creation an append behaves as it does on a writer without a configuration:
    // the data is dropped and the fact logged.
    EXPECT_TRUE(logs().contains("No audio file to append data"));
}

TEST_F(AudioFileWriterTest, AmrFileIsNarrowBandSpeechInTheStorageFormat) {
    const fs::path path = root() / "dictation.amr";
    auto writer = VLDAudioFileWriter::initWithTypePathPriority(AFAudioFileTypeAMR, path.string(), Priority::Default);
    writer->configureWithAudioStreamBasicDescription(pcm16k());
    writer->appendAudioData(silence(3200));
    auto f = flush(writer);
    EXPECT_FALSE(f.error);
    ASSERT_TRUE(f.handle && f.handle->valid());
    char head[6] = {};
    // Reads from offset 0 without regard to where the writer left the file position, and without
    // moving it.
    ASSERT_EQ(::pread(f.handle->get(), head, sizeof head, 0), 6);
    EXPECT_EQ(std::string(head, 6), "#!AMR\n");
    // 200 ms at 8 kHz: ten frames of 32 bytes.
    EXPECT_EQ(fs::file_size(path), 6u + 10 * 32);
}

TEST_F(AudioFileWriterTest, CancelDeletesTheFile) {
    const fs::path path = root() / "cancelled.wav";
    auto writer = VLDAudioFileWriter::initWithTypePathPriority(AFAudioFileTypeWAVE, path.string(), Priority::Default);
    writer->configureWithAudioStreamBasicDescription(pcm16k());
    writer->appendAudioData(silence(320));
    // The file has to be there before the cancel, or its absence afterwards would prove nothing.
    drain();
    EXPECT_TRUE(fs::exists(path));
    writer->cancel();
    drain();
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(AudioFileWriterTest, CancelEmptiesAClientsFileThroughItsHandle) {
    const fs::path path = root() / "client-cancelled.wav";
    auto handle = openHandle(path);
    auto writer = VLDAudioFileWriter::initWithTypeFileHandlePriority(AFAudioFileTypeWAVE, handle, Priority::Default);
    writer->configureWithAudioStreamBasicDescription(pcm16k());
    writer->appendAudioData(silence(320));
    drain();
    EXPECT_GT(fs::file_size(path), 0u);
    writer->cancel();
    drain();
    // The file belongs to the client, so cancelling leaves it in place and takes only its
    // contents, where a file the writer made at a path is deleted.
    ASSERT_TRUE(fs::exists(path));
    EXPECT_EQ(fs::file_size(path), 0u);
}

TEST_F(AudioFileWriterTest, FailuresOfTheAudioFileServiceAreLoggedAndTheWriterGoesOn) {
    // A format the service cannot describe: logged with the format, and no file comes of it.
    auto amr = VLDAudioFileWriter::initWithTypePathPriority(AFAudioFileTypeAMR, (root() / "none.amr").string(),
                                                            Priority::Default);
    // With no channels the bytes per frame come to 0 as well. The failure is logged in two places,
    // first for the format and then for the file that could not be created.
    amr->configureWithAudioStreamBasicDescription(pcm16k(0));
    drain();
    EXPECT_TRUE(logs().contains("Error getting format info for type samr "));
    EXPECT_TRUE(logs().contains("Failed creating audio file at url"));

    const fs::path path = root() / "faulty.wav";
    auto writer = VLDAudioFileWriter::initWithTypePathPriority(AFAudioFileTypeWAVE, path.string(), Priority::Default);
    writer->configureWithAudioStreamBasicDescription(pcm16k());
    writer->appendAudioData(silence(320));
    // The first 320 frames must be written before the fault is set, or the fault would hit them
    // too.
    drain();
    audio::setAudioFaultForTests(audio::AudioFault::FileWrite, audio::OSStatus(-36));
    writer->appendAudioData(silence(320));
    // The failing append has to run while the fault is set. If the fault were cleared first, the
    // queued write would go through and the frame count would be wrong.
    drain();
    EXPECT_TRUE(logs().contains("Failed writing audio file -36"));
    audio::clearAudioFaultsForTests();
    writer->appendAudioData(silence(160));
    // The append before this line may still be queued, but the fault concerns only the disposal,
    // so its 160 frames are written all the same.
    audio::setAudioFaultForTests(audio::AudioFault::FileDispose, audio::OSStatus(-39));
    auto f = flush(writer);
    EXPECT_TRUE(logs().contains("Failure disposing audio file -39"));
    // A failed disposal is logged and not passed on: the client still gets an open handle and no
    // error.
    EXPECT_FALSE(f.error);
    ASSERT_TRUE(f.handle && f.handle->valid());
    auto media = audio::decodeMediaFile(path.string());
    ASSERT_TRUE(media) << media.error().description();
    // The append that failed is missing and the ones around it are kept: 320 + 160 = 480. One bad
    // write does not end the recording.
    EXPECT_EQ(media->frameCount, 480u);
}

TEST_F(AudioFileWriterTest, CancelOfAFileAlreadyGoneLogsTheURL) {
    const fs::path path = root() / "gone.wav";
    auto writer = VLDAudioFileWriter::initWithTypePathPriority(AFAudioFileTypeWAVE, path.string(), Priority::Default);
    writer->configureWithAudioStreamBasicDescription(pcm16k());
    // The file must have been created before it can be taken away behind the writer's back.
    drain();
    fs::remove(path);
    writer->cancel();
    drain();
    EXPECT_TRUE(logs().contains("Error removing item at URL " + path.string()));
}

TEST_F(AudioFileWriterTest, TypeNoneAndASecondConfigurationAreProgrammingErrors) {
    // The type is checked in the initialiser itself, so the failure comes at once and no draining
    // is needed.
    EXPECT_ASSERTION_FAILURE(VLDAudioFileWriter::initWithTypePathPriority(AFAudioFileTypeNone, (root() / "x.wav").string(),
                                                                         Priority::Default),
                             "Invalid parameter not satisfying: type != AFAudioFileTypeNone");
    auto writer = VLDAudioFileWriter::initWithTypePathPriority(AFAudioFileTypeWAVE, (root() / "twice.wav").string(),
                                                               Priority::Default);
    writer->configureWithAudioStreamBasicDescription(pcm16k());
    writer->configureWithAudioStreamBasicDescription(pcm16k());
    // Configuring only queues the work. The second call returns normally and the assertion fires
    // when the queue runs it, so the drain is what has to be wrapped.
    EXPECT_ASSERTION_FAILURE(drain(), "AudioFile Already configured");
}

}  // namespace

namespace {

class ThreadedAudioFileWriterTest : public kestros::testing::ThreadedDeviceTest {};

TEST_F(ThreadedAudioFileWriterTest, WorkPostedFromTheCallerRunsInOrderOnTheWritersQueue) {
    const fs::path path = root() / "threaded.wav";
    auto writer = VLDAudioFileWriter::initWithTypePathPriority(AFAudioFileTypeWAVE, path.string(), Priority::UserInitiated);
    writer->configureWithAudioStreamBasicDescription(pcm16k());
    // Each block is 320 bytes, which is 160 mono frames, and the blocks are posted without waiting
    // for one another.
    for (int i = 0; i < 20; ++i) writer->appendAudioData(std::vector<uint8_t>(320, uint8_t(i)));
    // The writer's work runs on another thread here, so there is no drain to call, and a promise
    // carries the result of the flush back to the test.
    std::promise<std::optional<kestros::Error>> done;
    writer->flushWithCompletion([&](VLDAudioFileWriter::FileHandle, std::optional<kestros::Error> e) { done.set_value(e); });
    // The completion may already have run by now. The promise keeps the value, so taking the
    // future afterwards loses nothing.
    auto result = done.get_future();
    // A bounded wait turns a completion that does not come into a failed test instead of one that
    // hangs.
    ASSERT_EQ(result.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_FALSE(result.get());
    // The completion is called from within the writer's own work, so the queue is left to finish
    // before the file is read.
    writer->waitUntilIdle();
    auto media = audio::decodeMediaFile(path.string());
    ASSERT_TRUE(media);
    // All 20 blocks of 160 frames, 3200 in total, must be in the file: the flush was posted last
    // and may not overtake an append.
    EXPECT_EQ(media->frameCount, 20u * 160);
}

}  // namespace

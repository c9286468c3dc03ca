#pragma once

// Writes uncompressed PCM from the capture layer into an audio file: the AMR or WAVE file a
// dictation client asked for (into a file handle it gave, or a file of the daemon's own), and the
// WAVE copy of every capture kept while file logging is on. Public operations post to the
// writer's serial queue and return at once, so they run in the order made.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "kestros/af/AFConstants.h"
#include "kestros/audio/ExtAudioFile.h"
#include "kestros/base/Error.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/root/Files.h"

inline constexpr const char* VLDAudioFileWriterErrorDomain = "VLDAudioFileWriterErrorDomain";
inline constexpr const char* VLDAudioFileWriterExtAudioFileErrorDomain = "VLDAudioFileWriterExtAudioFileErrorDomain";

class VLDAudioFileWriter : public std::enable_shared_from_this<VLDAudioFileWriter> {
public:
    // An open file; the descriptor closes when the last holder lets go.
    using FileHandle = std::shared_ptr<kestros::root::UniqueFd>;
    using FlushCompletion = std::function<void(FileHandle fileHandle, std::optional<kestros::Error> error)>;

    // The type must not be none (a programming error). An empty path leaves the file to the
    // writer: a file of its own, as a writer without a handle has.
    static std::shared_ptr<VLDAudioFileWriter> initWithTypePathPriority(kestros::af::AFAudioFileType type,
                                                                        std::string path,
                                                                        kestros::dispatch::Priority priority);
    // Writes into the file the handle has open; a handle whose path cannot be found, or that is
    // not a regular file open for writing, makes the writer fall back to the temporary file of
    // its own.
    static std::shared_ptr<VLDAudioFileWriter> initWithTypeFileHandlePriority(kestros::af::AFAudioFileType type,
                                                                              FileHandle fileHandle,
                                                                              kestros::dispatch::Priority priority);
    ~VLDAudioFileWriter();
    VLDAudioFileWriter(const VLDAudioFileWriter&) = delete;
    VLDAudioFileWriter& operator=(const VLDAudioFileWriter&) = delete;

    // Creates the file; the PCM appended later is in this format.
    void configureWithAudioStreamBasicDescription(const kestros::audio::AudioStreamBasicDescription& asbd);
    void appendAudioData(std::span<const uint8_t> data);
    // Closes the file and reports its handle (opened read-only when the writer had none) or why
    // there is none.
    void flushWithCompletion(FlushCompletion completion);
    // Closes the file and deletes it (a client's file is emptied through its handle instead).
    void cancel();

    // Where the daemon keeps audio files of its own: its data directory, and "SavedAudioFile" in it.
    static std::filesystem::path savedAudioFileDirectory();
    static std::filesystem::path temporaryAudioFileURL();

    // Waits until every operation posted so far has run (tests).
    void waitUntilIdle();
    // The format configured last, read on the writer's queue (tests).
    kestros::audio::AudioStreamBasicDescription configuredFormat();

private:
    explicit VLDAudioFileWriter(kestros::dispatch::Priority priority);
    void createAudioFile();
    void closeAudioFile();
    void deleteAudioFile();

    kestros::dispatch::QueuePtr _queue;
    kestros::af::AFAudioFileType _type = kestros::af::AFAudioFileTypeNone;
    std::optional<std::filesystem::path> _url;
    std::optional<std::string> _path;
    kestros::audio::ExtAudioFileRef _audioFile = nullptr;
    kestros::audio::AudioStreamBasicDescription _asbd;
    FileHandle _fileHandle;
    std::optional<kestros::Error> _underlyingError;
};

#include "velorad/Speech/VLDAudioFileWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "kestros/af/AFLog.h"
#include "kestros/base/Assert.h"
#include "velorad/Daemon/VLDUtilities.h"

using kestros::Error;
using kestros::af::AFLog;
using kestros::af::AFLogContext;
using namespace kestros::audio;

namespace {

// The path of the file a descriptor has open; none for a descriptor that is not an open file
// (closed, a pipe or a socket) or a path longer than 1024 bytes. The file is written by path with
// the daemon's rights, so a client's descriptor counts only for a regular file it opened for
// writing: a file handed over read-only must not be overwritten for it.
std::optional<std::string> pathOfDescriptor(int fd) {
    if (fd < 0) return std::nullopt;
    struct stat st {};
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    char buffer[1024];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer);
    if (n <= 0 || size_t(n) >= sizeof buffer || buffer[0] != '/') return std::nullopt;
    std::string path(buffer, size_t(n));
    if (path.ends_with(" (deleted)")) return std::nullopt;
    return path;
}

}  // namespace

VLDAudioFileWriter::VLDAudioFileWriter(kestros::dispatch::Priority priority)
    : _queue(kestros::dispatch::Queue::createSerial("AudioFileWriterQueue", kestros::dispatch::Queue::global(priority))) {}

std::shared_ptr<VLDAudioFileWriter> VLDAudioFileWriter::initWithTypePathPriority(kestros::af::AFAudioFileType type,
                                                                                 std::string path,
                                                                                 kestros::dispatch::Priority priority) {
    if (type == kestros::af::AFAudioFileTypeNone)
        kestros::assertionFailed("Invalid parameter not satisfying: type != AFAudioFileTypeNone");
    std::shared_ptr<VLDAudioFileWriter> writer(new VLDAudioFileWriter(priority));
    writer->_queue->async([writer, type, path = std::move(path)] {
        writer->_type = type;
        if (!path.empty()) writer->_path = path;
    });
    return writer;
}

std::shared_ptr<VLDAudioFileWriter> VLDAudioFileWriter::initWithTypeFileHandlePriority(
    kestros::af::AFAudioFileType type, FileHandle fileHandle, kestros::dispatch::Priority priority) {
    if (type == kestros::af::AFAudioFileTypeNone)
        kestros::assertionFailed("Invalid parameter not satisfying: type != AFAudioFileTypeNone");
    std::shared_ptr<VLDAudioFileWriter> writer(new VLDAudioFileWriter(priority));
    writer->_queue->async([writer, type, fileHandle = std::move(fileHandle)] {
        writer->_type = type;
        auto path = fileHandle ? pathOfDescriptor(fileHandle->get()) : std::nullopt;
        if (!path) {
            AFLog(3, AFLogContext::Speech,
                  "Error getting file path from provided file handle; will create our own path and handle");
            return;
        }
        writer->_path = std::move(path);
        writer->_fileHandle = fileHandle;
    });
    return writer;
}

VLDAudioFileWriter::~VLDAudioFileWriter() {
    // Queued work holds the writer alive, so none of it can still be running here.
    closeAudioFile();
}

std::filesystem::path VLDAudioFileWriter::savedAudioFileDirectory() { return VLDAssistantLibraryDirectoryURL(); }

std::filesystem::path VLDAudioFileWriter::temporaryAudioFileURL() { return savedAudioFileDirectory() / "SavedAudioFile"; }

void VLDAudioFileWriter::configureWithAudioStreamBasicDescription(const AudioStreamBasicDescription& asbd) {
    AFLog(6, AFLogContext::Speech, "Configuring with asbd {}", fourCharString(asbd.mFormatID));
    _queue->async([self = shared_from_this(), asbd] {
        self->_asbd = asbd;
        self->createAudioFile();
    });
}

void VLDAudioFileWriter::createAudioFile() {
    if (_audioFile) kestros::assertionFailed("AudioFile Already configured");
    _url = _path ? std::filesystem::path(*_path) : temporaryAudioFileURL();
    AFLog(6, AFLogContext::Speech, "Creating audio file at URL {}", _url->string());
    AudioStreamBasicDescription format;
    format.mSampleRate = _asbd.mSampleRate;
    AudioFileTypeID fileType;
    if (_type == kestros::af::AFAudioFileTypeAMR) {
        format.mFormatID = kAudioFormatAMR;
        format.mChannelsPerFrame = _asbd.mChannelsPerFrame;
        fileType = kAudioFileAMRType;
    } else {
        format.mFormatID = kAudioFormatLinearPCM;
        format.mFormatFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;
        format.mBytesPerPacket = 2;
        format.mFramesPerPacket = 1;
        format.mBytesPerFrame = 2;
        format.mChannelsPerFrame = 1;
        format.mBitsPerChannel = 16;
        fileType = kAudioFileWAVEType;
    }
    if (OSStatus st = AudioFormatGetFormatInfo(&format); st != noErr)
        AFLog(3, AFLogContext::Speech, "Error getting format info for type {} {}", fourCharString(format.mFormatID),
              fourCharString(uint32_t(st)));
    // A client's file is made through its descriptor, not its name: whatever is at that name by
    // now (the client may have moved the file and left a link there) is not the file it handed over.
    const std::filesystem::path target =
        _fileHandle ? std::filesystem::path("/proc/self/fd/" + std::to_string(_fileHandle->get())) : *_url;
    ExtAudioFileRef file = nullptr;
    if (OSStatus st = ExtAudioFileCreateWithURL(target, fileType, &format, kAudioFileFlags_EraseFile, &file); st != noErr) {
        AFLog(3, AFLogContext::Speech, "Failed creating audio file at url {} {}", _url->string(), st);
        if (!_underlyingError && _fileHandle) _underlyingError = Error(VLDAudioFileWriterExtAudioFileErrorDomain, st);
        return;
    }
    _audioFile = file;
    if (OSStatus st = ExtAudioFileSetProperty(_audioFile, kExtAudioFileProperty_ClientDataFormat, sizeof _asbd, &_asbd);
        st != noErr) {
        AFLog(3, AFLogContext::Speech, "Error setting input format {}", st);
        closeAudioFile();
        deleteAudioFile();
    }
}

void VLDAudioFileWriter::appendAudioData(std::span<const uint8_t> data) {
    _queue->async([self = shared_from_this(), bytes = std::vector<uint8_t>(data.begin(), data.end())]() mutable {
        if (!self->_audioFile) {
            AFLog(3, AFLogContext::Speech, "No audio file to append data");
            return;
        }
        const uint32_t bytesPerFrame = self->_asbd.mBytesPerFrame;
        const uint32_t frames = bytesPerFrame ? uint32_t(bytes.size() / bytesPerFrame) : 0;
        AudioBufferList list;
        list.mNumberBuffers = 1;
        list.mBuffers[0] = {1, uint32_t(bytes.size()), bytes.data()};
        if (OSStatus st = ExtAudioFileWrite(self->_audioFile, frames, &list); st != noErr)
            AFLog(3, AFLogContext::Speech, "Failed writing audio file {}", st);
    });
}

void VLDAudioFileWriter::flushWithCompletion(FlushCompletion completion) {
    _queue->async([self = shared_from_this(), completion = std::move(completion)] {
        std::optional<Error> error;
        if (self->_url) {
            if (!self->_fileHandle) {
                const int fd = ::open(self->_url->c_str(), O_RDONLY | O_CLOEXEC);
                if (fd >= 0) {
                    self->_fileHandle = std::make_shared<kestros::root::UniqueFd>(fd);
                } else {
                    const int err = errno;
                    AFLog(3, AFLogContext::Speech, "Failed opening fd for flushed audio file {}", std::strerror(err));
                    error = Error::posix(err);
                }
            } else if (!self->_audioFile && self->_underlyingError) {
                // The client's file never became an audio file: handing its handle back without
                // the reason would pass an empty file off as the recording.
                error = self->_underlyingError;
            }
        } else {
            AFLog(3, AFLogContext::Speech, "No file url on flush");
            Error e(VLDAudioFileWriterErrorDomain, 1);
            if (self->_underlyingError) e.setUnderlying(*self->_underlyingError);
            error = e;
        }
        self->closeAudioFile();
        if (completion) completion(self->_fileHandle, error);
    });
}

void VLDAudioFileWriter::cancel() {
    _queue->async([self = shared_from_this()] {
        self->closeAudioFile();
        self->deleteAudioFile();
    });
}

void VLDAudioFileWriter::closeAudioFile() {
    if (!_audioFile) return;
    if (OSStatus st = ExtAudioFileDispose(_audioFile); st != noErr)
        AFLog(3, AFLogContext::Speech, "Failure disposing audio file {}", st);
    _audioFile = nullptr;
}

void VLDAudioFileWriter::deleteAudioFile() {
    if (!_url) return;
    if (_fileHandle && _fileHandle->valid()) {
        // The client's own file: emptied through its handle, which is the right the client gave;
        // removing its name would need a right to the folder that nobody checked.
        if (::ftruncate(_fileHandle->get(), 0) != 0) AFLog(3, AFLogContext::Speech, "Error removing item at URL {}", _url->string());
        _url.reset();
        return;
    }
    std::error_code ec;
    if (!std::filesystem::remove(*_url, ec) || ec) AFLog(3, AFLogContext::Speech, "Error removing item at URL {}", _url->string());
    _url.reset();
}

void VLDAudioFileWriter::waitUntilIdle() { _queue->sync([] {}); }

AudioStreamBasicDescription VLDAudioFileWriter::configuredFormat() {
    AudioStreamBasicDescription out;
    _queue->sync([&] { out = _asbd; });
    return out;
}

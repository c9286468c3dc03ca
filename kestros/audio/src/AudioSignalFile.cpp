/*
 * Loads a whole WAVE file into memory as mono float samples and reports its length. Opening checks
 * the file, reads it to the end and decodes it at once, so the returned object needs no descriptor
 * afterwards.
 */
#include "kestros/audio/AudioSignalFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kestros/audio/ExtAudioFile.h"
#include "kestros/audio/MediaFile.h"

namespace kestros::audio {

Result<AudioSignal> decodeAudioSignal(std::span<const uint8_t> bytes) {
    auto mono = decodeWAVMono16(bytes);
    if (!mono) return mono.error();
    AudioSignal signal;
    signal.sampleRate = mono->sampleRate;
    signal.samples.reserve(mono->samples.size());
    // Same scale as the float conversion in ExtAudioFileWrite: 32767 becomes 1.0, as 1.0 was
    // written as 32767.
    for (int16_t s : mono->samples) signal.samples.push_back(float(s) / 32767.0f);
    return signal;
}

OSStatus AudioFileOpenWAVE(const std::filesystem::path& path, AudioFileID* outFile) {
    if (!outFile) return kAudio_ParamError;
    *outFile = nullptr;
    // No links followed at the last component: a planted link must not make us read elsewhere.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
    // A link at the last component fails with ELOOP and so is reported as a permissions error, not
    // as a missing file.
    if (fd < 0) return errno == ENOENT ? kAudioFileNotFoundError : kAudioFilePermissionsError;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    // Asks the open descriptor, not the path, so the file checked is the file read. O_NONBLOCK
    // keeps the open from hanging on a FIFO, which is then refused here.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return kAudioFileInvalidFileError;
    // The limit comes before the buffer is allocated from this size.
    if (uint64_t(st.st_size) > kMaxMediaFileBytes) return kAudioFileInvalidFileError;
    std::vector<uint8_t> bytes(size_t(st.st_size));
    size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += size_t(n);
    }
    // If the file shrank after fstat, the unread tail is cut off so that the decoder does not see
    // zeros as data.
    bytes.resize(got);
    auto signal = decodeAudioSignal(bytes);
    if (!signal) return kAudioFileInvalidFileError;
    auto file = std::make_shared<OpaqueAudioFile>();
    file->signal = std::move(*signal);
    *outFile = std::move(file);
    return noErr;
}

// The samples are mono, so one packet is one sample: a second at 16000 Hz gives 16000.
OSStatus AudioFileGetAudioDataPacketCount(const AudioFileID& file, uint64_t* outPacketCount) {
    if (!file || !outPacketCount) return kAudio_ParamError;
    *outPacketCount = file->signal.samples.size();
    return noErr;
}

}  // namespace kestros::audio

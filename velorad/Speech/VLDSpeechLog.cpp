#include "velorad/Speech/VLDSpeechLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "kestros/af/AFLog.h"
#include "kestros/af/AFPreferences.h"
#include "kestros/time/Clock.h"

using kestros::af::AFLog;
using kestros::af::AFLogContext;
using kestros::plist::Bytes;

namespace {

// The reader's one record buffer; longer records end reading.
constexpr uint64_t kMaxRecordBytes = 1024;

bool writeAll(int fd, const uint8_t* p, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= size_t(w);
    }
    return true;
}

// Base-128, most significant group first. Lengths up to 16383 take the usual one or two bytes;
// longer ones take as many as they need, so that a file never holds a length that reads back
// as another.
std::vector<uint8_t> lengthPrefix(size_t length) {
    std::vector<uint8_t> groups;
    do {
        groups.push_back(uint8_t(length & 0x7F));
        length >>= 7;
    } while (length > 0);
    std::vector<uint8_t> out(groups.rbegin(), groups.rend());
    for (size_t i = 0; i + 1 < out.size(); ++i) out[i] |= 0x80;
    return out;
}

}  // namespace

std::shared_ptr<VLDSpeechLog> VLDSpeechLog::create() {
    if (!kestros::af::RIVevodazuvud::sharedPreferences().fileLoggingIsEnabled()) return nullptr;
    return std::shared_ptr<VLDSpeechLog>(new VLDSpeechLog);
}

VLDSpeechLog::VLDSpeechLog() : _logQueue(kestros::dispatch::Queue::createSerial("VLDSpeechLogQueue")) {}

VLDSpeechLog::~VLDSpeechLog() {
    // Queued work holds the log alive, so nothing of it can still be running here.
    if (_fd != -1) ::close(_fd);
}

std::filesystem::path VLDSpeechLog::speechLogDirectory() { return kestros::af::AFLogDirectory() / "SpeechLogs"; }

std::string VLDSpeechLog::dateString() {
    // The pattern "yyyy_MM_dd-HHmmss" in local time.
    const auto t = kestros::time::localTime(kestros::time::wallNanoseconds() / 1000000000);
    return fmt::format("{:04}_{:02}_{:02}-{:02}{:02}{:02}", t.year, t.month, t.day, t.hour, t.minute, t.second);
}

void VLDSpeechLog::beginNewSpeechLogWithFormat(const std::string& format) {
    _logQueue->async([self = shared_from_this(), format] {
        if (self->_fd != -1) {
            AFLog(3, AFLogContext::Speech, "Already have a log open, ignoring");
            return;
        }
        const auto directory = speechLogDirectory();
        std::error_code ec;
        std::filesystem::create_directories(directory, ec);
        if (ec) AFLog(3, AFLogContext::Speech, "Couldn't create speech log directory at path {} {}", directory.string(), ec.message());
        const char* extension = format.rfind("OPUS", 0) == 0 ? "opx" : "spx";
        const std::string path = fmt::format("{}/{}-{}.{}", directory.string(), format, self->dateString(), extension);
        self->_filePath = path;
        self->_fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (self->_fd == -1) AFLog(3, AFLogContext::Speech, "Couldn't open file {}", path);
    });
}

void VLDSpeechLog::appendSpeechPacket(const std::optional<Bytes>& packet) {
    if (!packet) return;
    _logQueue->async([self = shared_from_this(), packet = *packet] {
        if (self->_fd == -1) return;
        // Straight to the descriptor, unbuffered: a crash keeps every packet written so far.
        for (uint8_t b : lengthPrefix(packet.size())) writeAll(self->_fd, &b, 1);
        writeAll(self->_fd, packet.data(), packet.size());
    });
}

void VLDSpeechLog::appendSpeechPackets(const std::vector<Bytes>& packets) {
    for (const auto& p : packets) appendSpeechPacket(p);
}

void VLDSpeechLog::endSpeechLog() {
    _logQueue->async([self = shared_from_this()] {
        if (self->_fd == -1) return;
        ::close(self->_fd);
        self->_fd = -1;
        AFLog(6, AFLogContext::Speech, "Logged speech file at path {}", self->_filePath.value_or(""));
        self->_filePath.reset();
    });
}

void VLDSpeechLog::cancelCurrentSpeechLog() {
    _logQueue->async([self = shared_from_this()] {
        if (self->_fd == -1) return;
        ::close(self->_fd);
        self->_fd = -1;
        const std::string path = self->_filePath.value_or("");
        if (::unlink(path.c_str()) != 0)
            AFLog(3, AFLogContext::Speech, "error removing file at path {} {}", path, std::strerror(errno));
        self->_filePath.reset();
    });
}

void VLDSpeechLog::flush() { _logQueue->sync([] {}); }

std::optional<std::string> VLDSpeechLog::currentFilePath() const { return _filePath; }

std::optional<std::vector<Bytes>> VLDSpeechLog::buffersFromSpeechLogAtURL(const std::optional<std::filesystem::path>& url,
                                                                          bool* isNarrowBand) {
    if (!url) return std::nullopt;
    if (isNarrowBand) {
        const std::string name = url->filename().string();
        *isNarrowBand = name.find("Speex_NB") != std::string::npos || name.find("8000Hz") != std::string::npos;
    }
    const int fd = ::open(url->c_str(), O_RDONLY | O_CLOEXEC);
    if (fd == -1) {
        AFLog(3, AFLogContext::Speech, "Error opening speech log at URL {} {}", url->string(), std::strerror(errno));
        return std::nullopt;
    }
    auto readSome = [fd](uint8_t* p, size_t n) -> size_t {
        size_t got = 0;
        while (got < n) {
            ssize_t r = ::read(fd, p + got, n - got);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) break;
            got += size_t(r);
        }
        return got;
    };
    std::vector<Bytes> packets;
    uint8_t buffer[kMaxRecordBytes];
    for (;;) {
        uint64_t length = 0;
        uint8_t byte = 0;
        do {
            if (readSome(&byte, 1) != 1) break;
            // Held just above the limit, so that a long run of prefix bytes cannot wrap round to a
            // length that looks fine.
            length = std::min<uint64_t>(length * 128 + (byte & 0x7F), kMaxRecordBytes + 1);
        } while (byte & 0x80);
        if (length == 0) break;
        if (length > kMaxRecordBytes) {
            AFLog(3, AFLogContext::Speech, "buffer not big enough");
            break;
        }
        if (readSome(buffer, size_t(length)) != length) {
            AFLog(3, AFLogContext::Speech, "Read incorrect number of bytes");
            break;
        }
        packets.emplace_back(buffer, buffer + length);
    }
    ::close(fd);
    return packets;
}

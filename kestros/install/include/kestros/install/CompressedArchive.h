#pragma once

// The archive copier's other direction: a folder written to one file as a CPIO archive (the
// portable "newc" form), compressed as a gzip stream, so that `zcat FILE | cpio -it` lists it.
// Names are relative to the folder ("PLArchive/ID_x.PLSQL.gz"), folders come before their
// contents, entries are in name order. Only folders and regular files are archived: symbolic
// links and other special files are left out (never followed), so nothing outside the folder can
// end up in the archive. Also the gzip stream writer the archive uses (zlib).

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kestros/base/Error.h"
#include "kestros/install/ArchiveCopier.h"
#include "kestros/plist/Value.h"

namespace kestros::install {

inline constexpr int kDefaultGzipLevel = 3;

// Writes a gzip stream to an open file descriptor (not owned). Errors are POSIX-domain (the
// errno) or kArchiveIo for a zlib failure.
class GzipWriter {
public:
    explicit GzipWriter(int fd, int level = kDefaultGzipLevel);
    ~GzipWriter();
    GzipWriter(const GzipWriter&) = delete;
    GzipWriter& operator=(const GzipWriter&) = delete;

    Status write(std::span<const uint8_t> bytes);
    Status write(std::string_view bytes) {
        return write(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    }
    // Ends the stream (trailer) and flushes it; no write after it.
    Status finish();
    uint64_t bytesIn() const { return bytesIn_; }

private:
    Status deflateSome(int flush);
    Status writeOut(const uint8_t* data, size_t size);

    int fd_;
    struct Stream;
    Stream* stream_ = nullptr;
    bool finished_ = false;
    uint64_t bytesIn_ = 0;
};

// Compresses the whole of one open file into another (both descriptors not owned).
Status gzipFile(int sourceFd, int destinationFd, int level = kDefaultGzipLevel);

// The copier's settings. From the platform's option dictionary: "createCPIO" and "compressCPIO"
// (truth values); without createCPIO nothing is written (refused, kArchiveUnsupported).
struct CompressedArchiveOptions {
    bool createCPIO = true;
    bool compressCPIO = true;
    int compressionLevel = kDefaultGzipLevel;
    static CompressedArchiveOptions fromDictionary(const plist::Value& options);
};

class CompressedArchiveCopier {
public:
    explicit CompressedArchiveCopier(CompressedArchiveOptions options = {}) : options_(options) {}
    // Writes the archive of the folder `source` over the file `destination` (which may exist, as
    // a file made by mkstemp; a link there is refused). The folder itself is not an entry.
    Status copy(const std::filesystem::path& source, const std::filesystem::path& destination) const;

private:
    CompressedArchiveOptions options_;
};

// One entry of an archive as read back (tests and tools).
struct CPIOEntry {
    std::string name;
    uint32_t mode = 0;
    std::vector<uint8_t> data;
};
// Reads an uncompressed "newc" archive (up to the trailer). Bounded by the input's size.
Result<std::vector<CPIOEntry>> readCPIO(std::span<const uint8_t> archive);
// Inflates a gzip stream, at most maxBytes.
Result<std::vector<uint8_t>> gunzip(std::span<const uint8_t> compressed, size_t maxBytes = size_t(256) << 20);

}  // namespace kestros::install

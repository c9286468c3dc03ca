/*
 * Runs libbzip2 over whole buffers in memory, collecting the output through a fixed stack buffer
 * into a growing vector. Both directions follow the same path: start the stream, hand over all
 * input at once, drain one chunk per call, then release the stream. Failures inside the loops are
 * noted and leave by break, not by return, so that the release is always reached.
 */
#include "PeltoMaps/State/MapsBzip2.h"

#include <bzlib.h>
#include <fmt/format.h>

#include <climits>

#include "PeltoMaps/State/MapsActivity.h"

namespace peltomaps::MapsBzip2 {

namespace {

constexpr size_t kChunk = 16 * 1024;
// The smallest block (100 kB) is far above any record and keeps the compressor's memory low.
constexpr int kBlockSize100k = 1;

kestros::Error badStream(std::string message) {
    return kestros::Error(kMapsActivityErrorDomain, kMapsActivityErrorBadCompressedData, std::move(message));
}

}  // namespace

std::optional<std::vector<uint8_t>> compress(std::span<const uint8_t> bytes) {
    // bzlib counts input in an unsigned int, so a longer size would be cut off silently by the
    // cast below.
    if (bytes.size() > UINT_MAX) return std::nullopt;
    bz_stream strm{};
    if (BZ2_bzCompressInit(&strm, kBlockSize100k, 0, 0) != BZ_OK) return std::nullopt;
    strm.next_in = const_cast<char*>(reinterpret_cast<const char*>(bytes.data()));
    strm.avail_in = unsigned(bytes.size());
    std::vector<uint8_t> out;
    char buffer[kChunk];
    bool ok = false;
    for (;;) {
        strm.next_out = buffer;
        strm.avail_out = kChunk;
        // All input is already in place, so each call asks to finish. BZ_FINISH_OK means that
        // output is still waiting for room, and only BZ_STREAM_END marks a complete stream.
        const int rc = BZ2_bzCompress(&strm, BZ_FINISH);
        if (rc != BZ_FINISH_OK && rc != BZ_STREAM_END) break;
        out.insert(out.end(), buffer, buffer + (kChunk - strm.avail_out));
        if (rc == BZ_STREAM_END) {
            ok = true;
            break;
        }
    }
    BZ2_bzCompressEnd(&strm);
    if (!ok) return std::nullopt;
    return out;
}

kestros::Result<std::vector<uint8_t>> decompress(std::span<const uint8_t> bytes, size_t maxBytes) {
    if (bytes.size() > UINT_MAX) return badStream("compressed data too long");
    bz_stream strm{};
    if (BZ2_bzDecompressInit(&strm, 0, 0) != BZ_OK) return badStream("cannot start decompressing");
    strm.next_in = const_cast<char*>(reinterpret_cast<const char*>(bytes.data()));
    strm.avail_in = unsigned(bytes.size());
    std::vector<uint8_t> out;
    char buffer[kChunk];
    std::optional<kestros::Error> failure;
    for (;;) {
        strm.next_out = buffer;
        strm.avail_out = kChunk;
        const unsigned inBefore = strm.avail_in;
        const int rc = BZ2_bzDecompress(&strm);
        const size_t produced = kChunk - strm.avail_out;
        if (rc != BZ_OK && rc != BZ_STREAM_END) {
            failure = badStream(fmt::format("not a bzip2 stream (error {})", rc));
            break;
        }
        // Checked before appending, so out never exceeds maxBytes and the subtraction cannot wrap.
        // With the default cap of 1048576, 64 full chunks of 16384 bytes fit exactly, and one byte
        // more fails.
        if (produced > maxBytes - out.size()) {
            failure = kestros::Error(kMapsActivityErrorDomain, kMapsActivityErrorDecompressedTooLarge,
                                     fmt::format("compressed data unpacks to more than {} bytes", maxBytes));
            break;
        }
        out.insert(out.end(), buffer, buffer + produced);
        if (rc == BZ_STREAM_END) break;
        // All input taken and nothing more comes out: the stream ends early.
        if (produced == 0 && strm.avail_in == inBefore) {
            failure = badStream("bzip2 stream ends early");
            break;
        }
    }
    // Frees the library's state on success and failure alike, so it has to come before both
    // returns.
    BZ2_bzDecompressEnd(&strm);
    if (failure) return *failure;
    return out;
}

}  // namespace peltomaps::MapsBzip2

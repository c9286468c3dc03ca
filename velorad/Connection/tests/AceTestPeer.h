#pragma once

// The server's side of the ACE stream for tests: what a server sends (response header, ACE header,
// compressed items) and a reader of what the daemon sends (request header, ACE header, items).

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "kestros/af/AFAceSerialization.h"
#include "kestros/vco/AceObject.h"

namespace vld_test {

using kestros::af::AFAceSerialization;
using kestros::af::Bytes;

inline Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }
inline void append(Bytes& to, const Bytes& more) { to.insert(to.end(), more.begin(), more.end()); }

class AceServerEncoder {
public:
    static Bytes responseHeader(int status = 200, const std::string& fields = "") {
        return bytesOf("HTTP/1.0 " + std::to_string(status) + " X\r\n" + fields + "\r\n");
    }
    static Bytes aceHeader(uint8_t compression = 2) {
        return AFAceSerialization::aceDataForStreamHeaderWithCompressionType(compression);
    }
    // One item as it goes on the wire after a zlib ACE header.
    Bytes compressed(const Bytes& item) { return *compressor_.compressedDataForData(item); }
    Bytes object(const kestros::vco::AceObject& o) { return compressed(*o.serializedAceData()); }
    Bytes ping(uint32_t id) { return compressed(AFAceSerialization::aceDataForPing(id)); }
    Bytes pong(uint32_t id) { return compressed(AFAceSerialization::aceDataForPong(id)); }
    Bytes end() { return compressed(AFAceSerialization::aceDataForEnd()); }
    Bytes nop() { return compressed(AFAceSerialization::aceDataForNop()); }

private:
    kestros::af::AFZlibDataCompressor compressor_;
};

// Reads the daemon's side as it arrives.
class AceClientDecoder {
public:
    // False once the bytes cannot be the daemon's stream.
    bool feed(const Bytes& data) {
        pending_.insert(pending_.end(), data.begin(), data.end());
        if (!requestHeader) {
            static const char kEnd[] = "\r\n\r\n";
            auto it = std::search(pending_.begin(), pending_.end(), kEnd, kEnd + 4);
            if (it == pending_.end()) return true;
            requestHeader = std::string(pending_.begin(), it + 4);
            pending_.erase(pending_.begin(), it + 4);
        }
        if (!compression) {
            size_t used = 0;
            auto type = AFAceSerialization::tryParsingAceHeaderData(pending_, &used);
            if (!type) return pending_.size() < kestros::af::kAFAceHeaderBytes;
            compression = *type;
            pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(used));
        }
        auto plain = decompressor_.decompressedDataForData(pending_);
        pending_.clear();
        if (!plain) return false;
        items_.insert(items_.end(), plain->begin(), plain->end());
        for (;;) {
            size_t used = 0;
            auto item = AFAceSerialization::tryParsingPacketData(items_, &used);
            if (!item) break;
            items.push_back(*item);
            items_.erase(items_.begin(), items_.begin() + static_cast<long>(used));
        }
        return true;
    }

    std::optional<std::string> requestHeader;
    std::optional<uint8_t> compression;
    std::vector<kestros::af::AFAceParsedData> items;

private:
    Bytes pending_;
    Bytes items_;
    kestros::af::AFZlibDataDecompressor decompressor_;
};

}  // namespace vld_test

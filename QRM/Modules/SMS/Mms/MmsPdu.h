#pragma once
// The MMS wire codec: a reader (`MmsPduDecoder`) over bytes the caller keeps alive and a writer
// (`MmsPduEncoder`) that owns its bytes, with the WSP primitives (integers, lengths, texts,
// encoded strings), the charset table and, on top, the PDU, multipart and WAP-push codec.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class MmsMessage;
class MmsMimePart;
class MmsHeader;
class MmsHeaderContainer;
class MmsHeaderDictionary;
class CarrierSettingsBase;

namespace mms::charset {
constexpr int32_t kNone = 0;
constexpr int32_t kUsAscii = 3;
constexpr int32_t kIsoLatin1 = 4;
constexpr int32_t kKsc5601 = 36;
constexpr int32_t kUtf8 = 106;

// The lower-case name, or "UNKNOWN".
std::string charsetName(int32_t mib);
// The MIBenum of an exact lower-case name, or 0.
int32_t charsetFromName(const std::string& name);
// The converter name for the MIBenum, or empty when it is not in the table.
std::string platformEncodingForCharset(int32_t mib);
// Plain conversion; "?" for what the target cannot hold. Fails on unknown charsets, bytes that
// are not text in `from`, and an empty result. `out` may be `text`.
bool convertText(const std::string& text, std::string& out, int32_t from, int32_t to);
// The codec's rules: false without conversion when from == to or to is 0; true unchanged for
// us-ascii to utf-8; else the plain conversion, logging a failure.
bool convertCharset(const std::string& text, std::string& out, int32_t from, int32_t to);
}  // namespace mms::charset

class MmsPduDecoder {
public:
    MmsPduDecoder() = default;
    MmsPduDecoder(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    explicit MmsPduDecoder(const std::vector<uint8_t>& bytes) : MmsPduDecoder(bytes.data(), bytes.size()) {}
    // The reader does not own its bytes: a temporary would be gone before the first read.
    explicit MmsPduDecoder(std::vector<uint8_t>&&) = delete;

    void reset(const uint8_t* data, size_t size) {
        data_ = data;
        size_ = size;
        position_ = 0;
    }
    // A reader over the next n bytes (at most the remaining ones), with this one's strict flag.
    MmsPduDecoder child(size_t n) const;

    void setStrict(bool strict) { strict_ = strict; }
    bool strict() const { return strict_; }
    size_t position() const { return position_; }
    void setPosition(size_t p) { position_ = p > size_ ? size_ : p; }
    size_t size() const { return size_; }
    size_t remaining() const { return size_ - position_; }
    bool atEnd() const { return position_ >= size_; }
    const uint8_t* current() const { return data_ + position_; }
    const uint8_t* data() const { return data_; }

    bool peekByte(uint8_t& b) const;
    bool readByte(uint8_t& b);
    void skipByte();
    void skip(size_t n);
    bool readShortInteger(uint32_t& v);
    bool readLongInteger(uint32_t& v);
    bool readIntegerValue(uint32_t& v);
    bool readUintvar(uint32_t& v);
    bool readValueLength(uint32_t& v);
    static constexpr size_t kUntilNul = static_cast<size_t>(-1);
    bool readString(std::string& text, size_t length = kUntilNul);
    bool readTextString(std::string& text);
    bool readTokenText(std::string& text);
    // charset: the charset of the returned text (utf-8 after a conversion); sent: as on the wire.
    bool readEncodedString(std::string& text, int32_t& charset, int32_t& sent);
    void hexDump(size_t from, size_t to, std::string& out) const;
    std::string hexAt(size_t from, size_t count) const;

    // The PDU codec.
    std::unique_ptr<MmsMessage> decodeMessage(bool requireExactEnd, bool dropDuplicatedSubject);
    // status: -1 failure, 0 an MMS PDU was decoded, 1 not an MMS push (ignored).
    std::unique_ptr<MmsMessage> decodeWapPush(int& status);
    std::unique_ptr<MmsHeader> decodeHeader(const MmsHeaderDictionary& dictionary);
    bool decodeHeaders(MmsHeaderContainer& container);
    bool decodeBody(MmsMessage& message);
    bool decodeMultipart(std::vector<std::unique_ptr<MmsMimePart>>& parts);
    std::unique_ptr<MmsMimePart> decodePart(unsigned index);
    void dumpPdu(const std::string& name) const;

    // Nested multipart/alternative parts deeper than this are refused (a crafted PDU must not run
    // the stack out).
    static constexpr int kMaxAlternativeDepth = 8;

private:
    bool decodeLeadingHeaders(MmsMessage& message);
    bool decodeMultipartAtDepth(std::vector<std::unique_ptr<MmsMimePart>>& parts, int depth);
    std::unique_ptr<MmsMimePart> decodePartAtDepth(unsigned index, int depth);

    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
    size_t position_ = 0;
    bool strict_ = false;
    int depth_ = 0;
};

class MmsPduEncoder {
public:
    MmsPduEncoder() = default;

    void setTargetCharset(int32_t mib) { targetCharset_ = mib; }
    int32_t targetCharset() const { return targetCharset_; }
    const std::vector<uint8_t>& bytes() const { return bytes_; }
    std::vector<uint8_t> takeBytes() { return std::move(bytes_); }
    size_t size() const { return bytes_.size(); }

    void writeByte(uint8_t b) { bytes_.push_back(b); }
    void writeBytes(const uint8_t* data, size_t n) { bytes_.insert(bytes_.end(), data, data + n); }
    void writeBytes(const std::vector<uint8_t>& b) { writeBytes(b.data(), b.size()); }
    void writeShortInteger(uint32_t v) { writeByte(static_cast<uint8_t>(v | 0x80)); }
    void writeLongInteger(uint32_t v);
    void writeIntegerValue(uint32_t v);
    void writeUintvar(uint32_t v);
    void writeValueLength(uint32_t n);
    void writeRawText(const std::string& s);
    void writeTextString(const std::string& s);
    void writeEncodedString(const std::string& text, int32_t charset);

    bool encodeMessage(MmsMessage& message);
    bool encodeHeaders(const MmsHeaderContainer& container);
    bool encodeBody(const MmsMessage& message);
    bool encodePart(const MmsMimePart& part);
    void dumpBytes(const std::string& name) const;

private:
    std::vector<uint8_t> bytes_;
    int32_t targetCharset_ = 0;
};

// The SMS spool record: an integer-value and four texts, each with its NUL.
bool writeSpoolRecord(MmsPduEncoder& encoder, uint32_t number, const std::string& a, const std::string& b,
                      const std::string& c, const std::string& d);
bool readSpoolRecord(MmsPduDecoder& decoder, uint32_t& number, std::string& a, std::string& b, std::string& c,
                     std::string& d);

// Debug dumps of PDUs are kept only on internal carrier builds.
namespace mms {
void writeDebugDump(const std::string& name, const uint8_t* data, size_t size);

// The carrier settings that decide the emoji code-point conversion of MMS texts (subjects and
// utf-8 text parts); none set: texts are kept as they are.
void setEmojiCarrierSettings(std::shared_ptr<const CarrierSettingsBase> carrier);
// toPublic: the carrier's private code points to the public ones (received texts).
void convertEmojiCodePoints(std::string& text, bool toPublic);
}

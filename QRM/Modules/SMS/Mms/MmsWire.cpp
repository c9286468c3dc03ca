/*
 * Carries the low-level coding of MMS PDUs: charset conversion through ICU, and the primitive
 * reads and writes on which the message coding is built. The decoder moves one position through a
 * byte range and checks the bytes left before each read, so a cut PDU ends in false. A read that
 * fails may already have consumed bytes, so a caller that wants to try another form restores the
 * position itself. The encoder writes the same forms and builds a nested value in a second encoder
 * when its length must come first. The charset table is shared and fixed once built; the emoji
 * carrier settings are shared too, and guarded by a mutex.
 */
#include <unicode/ucnv.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <mutex>
#include <unordered_map>

#include "QRM/Modules/SMS/Mms/MessagingLog.h"
#include "QRM/Modules/SMS/Mms/MmsPdu.h"
#include "QRM/Modules/SMS/SmsHelpers.h"
#include "QRM/Source/PlatformSpecific/QRMPlatform.h"

namespace mms::charset {
namespace {

// One charset under its three keys: the number sent on the wire, the name ICU opens and the name
// used in texts. They need not agree: 36 and 38 both open windows-949 but keep separate names.
struct Row {
    int32_t mib;
    const char* encoding;  // converter name
    const char* name;
};

// In the order the table has always had; a later row replaces an earlier one with the same key.
const Row kRows[] = {
    {1015, "UTF-16", "utf-16"},
    {3, "US-ASCII", "us-ascii"},
    {4, "ISO-8859-1", "iso-8859-1"},
    {5, "ISO-8859-2", "iso-8859-2"},
    {6, "ISO-8859-3", "iso-8859-3"},
    {7, "ISO-8859-4", "iso-8859-4"},
    {8, "ISO-8859-5", "iso-8859-5"},
    {9, "ISO-8859-6", "iso-8859-6"},
    {10, "ISO-8859-7", "iso-8859-7"},
    {11, "ISO-8859-8", "iso-8859-8"},
    {12, "ISO-8859-9", "iso-8859-9"},
    {13, "ISO-8859-10", "iso-8859-10"},
    {17, "Shift_JIS", "shift_jis"},
    {18, "EUC-JP", "euc-jp"},
    {36, "windows-949", "ks_c_5601-1987"},
    {37, "ISO-2022-KR", "iso-2022-kr"},
    {38, "windows-949", "euc-kr"},
    {39, "ISO-2022-JP", "iso-2022-jp"},
    {40, "ISO-2022-JP-2", "iso-2022-jp-2"},
    {63, "ISO-2022-JP-1", "jis_c6226-1983"},
    {104, "ISO-2022-CN", "iso-2022-cn"},
    {105, "ISO-2022-CN-EXT", "iso-2022-cn-ext"},
    {106, "UTF-8", "utf-8"},
    {109, "ISO-8859-13", "iso-8859-13"},
    {110, "ISO-8859-14", "iso-8859-14"},
    {111, "ISO-8859-15", "iso-8859-15"},
    {113, "GBK", "gbk"},
    {114, "GB18030", "gb18030"},
    {1015, "UTF-16", "utf-16"},
    {2009, "ibm-850", "ibm850"},
    {2025, "GB2312", "gb2312"},
    {2026, "Big5", "big5"},
    {2027, "macintosh", "macintosh"},
    {2011, "ibm-437", "ibm437"},
    {2010, "ibm-852", "ibm852"},
    {2047, "ibm-857", "ibm857"},
    {2049, "ibm-861", "ibm861"},
    {2051, "ibm-864", "ibm864"},
    {2054, "ibm-869", "ibm869"},
    {2084, "KOI8-R", "koi8-r"},
    {2085, "HZ-GB-2312", "hz-gb-2312"},
    {2086, "ibm-866", "ibm866"},
    {2087, "ibm-775", "ibm775"},
    {2101, "Big5-HKSCS", "big5-hkscs"},
    {2250, "windows-1250", "windows-1250"},
    {2251, "windows-1251", "windows-1251"},
    {2252, "windows-1252", "windows-1252"},
    {2253, "windows-1253", "windows-1253"},
    {2254, "windows-1254", "windows-1254"},
    {2255, "windows-1255", "windows-1255"},
    {2256, "windows-1256", "windows-1256"},
    {2257, "windows-1257", "windows-1257"},
    {2258, "windows-1258", "windows-1258"},
};

// The pointers lead into kRows, which has static storage, so they stay valid for the life of the
// process.
struct Maps {
    std::unordered_map<int32_t, const Row*> byMib;
    std::unordered_map<std::string, const Row*> byName;
};

// Built on the first call, which the language makes thread-safe, and then only read, so lookups
// need no lock. The maps are never freed and so remain usable while other statics are being
// destroyed.
const Maps& maps() {
    static const Maps* m = [] {
        auto* made = new Maps;
        for (const Row& r : kRows) {
            made->byMib[r.mib] = &r;
            made->byName[r.name] = &r;
        }
        return made;
    }();
    return *m;
}

struct Closer {
    void operator()(UConverter* c) const { ucnv_close(c); }
};
using Converter = std::unique_ptr<UConverter, Closer>;

// ICU warnings do not count as failures, so a converter opened with one is kept; null means that
// ICU has no converter of this name.
Converter open(const char* name) {
    UErrorCode status = U_ZERO_ERROR;
    Converter c(ucnv_open(name, &status));
    if (U_FAILURE(status)) return nullptr;
    return c;
}
}  // namespace

std::string charsetName(int32_t mib) {
    auto it = maps().byMib.find(mib);
    return it == maps().byMib.end() ? "UNKNOWN" : it->second->name;
}

// The match is exact and the keys are lower case: "utf-8" gives 106, while "UTF-8" gives 0, the
// answer for a name without a row.
int32_t charsetFromName(const std::string& name) {
    auto it = maps().byName.find(name);
    return it == maps().byName.end() ? 0 : it->second->mib;
}

// An empty result marks a number without a row; convertText relies on that to refuse it.
std::string platformEncodingForCharset(int32_t mib) {
    auto it = maps().byMib.find(mib);
    return it == maps().byMib.end() ? std::string() : it->second->encoding;
}

// Goes through UTF-16 in two steps. Malformed input fails the whole conversion, while a character
// the target lacks is replaced. Empty text counts as failure. The result is assigned to out only
// at the very end, so out keeps its value on failure and may be the same string as text.
bool convertText(const std::string& text, std::string& out, int32_t from, int32_t to) {
    const std::string fromName = platformEncodingForCharset(from);
    const std::string toName = platformEncodingForCharset(to);
    if (fromName.empty() || toName.empty() || text.empty()) return false;
    Converter in = open(fromName.c_str());
    Converter target = open(toName.c_str());
    if (!in || !target) return false;
    UErrorCode status = U_ZERO_ERROR;
    // ICU would by default put a replacement character in place of invalid bytes; stopping turns
    // them into an error, and the caller then keeps the original text and charset.
    ucnv_setToUCallBack(in.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    // Sized by a first guess, then by what the converter says it needs: stateful encodings
    // (escape sequences) can take more than the guess.
    std::u16string unicode(text.size() * 2 + 4, u'\0');
    int32_t units = 0;
    // Three bytes of text get ten units on the first pass. If that overflows, units holds the full
    // length needed and the second pass runs with a buffer of that size plus a terminator.
    for (int pass = 0; pass < 2; ++pass) {
        status = U_ZERO_ERROR;
        units = ucnv_toUChars(in.get(), unicode.data(), static_cast<int32_t>(unicode.size()), text.data(),
                              static_cast<int32_t>(text.size()), &status);
        if (status != U_BUFFER_OVERFLOW_ERROR) break;
        unicode.assign(static_cast<size_t>(units) + 1, u'\0');
        ucnv_resetToUnicode(in.get());
    }
    if (U_FAILURE(status) || units <= 0) return false;
    status = U_ZERO_ERROR;
    ucnv_setSubstChars(target.get(), "?", 1, &status);
    // Cleared because ICU calls do nothing when handed a failed status. A target that refuses a
    // one-byte substitute thus keeps its own and the next call still takes effect.
    status = U_ZERO_ERROR;
    ucnv_setFromUCallBack(target.get(), UCNV_FROM_U_CALLBACK_SUBSTITUTE, nullptr, nullptr, nullptr, &status);
    std::string result(static_cast<size_t>(units) * 4 + 8, '\0');
    int32_t bytes = 0;
    for (int pass = 0; pass < 2; ++pass) {
        status = U_ZERO_ERROR;
        bytes = ucnv_fromUChars(target.get(), result.data(), static_cast<int32_t>(result.size()), unicode.data(), units,
                                &status);
        if (status != U_BUFFER_OVERFLOW_ERROR) break;
        result.assign(static_cast<size_t>(bytes) + 1, '\0');
        ucnv_resetFromUnicode(target.get());
    }
    if (U_FAILURE(status) || bytes <= 0) return false;
    result.resize(static_cast<size_t>(bytes));
    out = std::move(result);
    return true;
}

// False means either that there was nothing to convert or that converting failed. In both cases
// the caller goes on with the text and charset it already has, so the charset may be changed only
// after true.
bool convertCharset(const std::string& text, std::string& out, int32_t from, int32_t to) {
    if (from == to || to == kNone) return false;
    // US-ASCII text is already valid UTF-8, so no converter is opened. Empty text succeeds on this
    // path, unlike in convertText.
    if (to == kUtf8 && from == kUsAscii) {
        if (&out != &text) out = text;
        return true;
    }
    if (convertText(text, out, from, to)) return true;
    messaging::log(2, "unable to convert from charset {} ({}) to {} ({})", charsetName(from), from, charsetName(to), to);
    return false;
}

}  // namespace mms::charset

using namespace mms::charset;

// Gives a decoder for at most n bytes from the current position. The parent does not advance, so
// its caller has to skip those bytes. Strictness and depth carry over, and the depth is not raised
// here.
MmsPduDecoder MmsPduDecoder::child(size_t n) const {
    MmsPduDecoder c(data_ + position_, std::min(n, remaining()));
    c.strict_ = strict_;
    c.depth_ = depth_;
    return c;
}

bool MmsPduDecoder::peekByte(uint8_t& b) const {
    if (atEnd()) return false;
    b = data_[position_];
    return true;
}

bool MmsPduDecoder::readByte(uint8_t& b) {
    if (atEnd()) return false;
    b = data_[position_++];
    return true;
}

void MmsPduDecoder::skipByte() {
    if (!atEnd()) ++position_;
}

// Clamped to the bytes left, so too large a count stops at the end instead of passing it.
void MmsPduDecoder::skip(size_t n) { position_ += std::min(n, remaining()); }

// The high bit marks the form and the low seven bits are the value: 0x9E reads as 30. A byte
// without the high bit is already consumed when this returns false.
bool MmsPduDecoder::readShortInteger(uint32_t& v) {
    uint8_t b;
    if (!readByte(b) || !(b & 0x80)) return false;
    v = b & 0x7F;
    return true;
}

// A count byte, then that many octets, highest first: 02 10 00 gives 4096, and a count of 0 gives
// 0. Counts from 31 up are refused because those bytes have other meanings in a value. With more
// than four octets the last four make up the result.
bool MmsPduDecoder::readLongInteger(uint32_t& v) {
    uint8_t length;
    if (!readByte(length) || length >= 31 || length > remaining()) return false;
    uint32_t value = 0;
    for (uint8_t i = 0; i < length; ++i) value = (value << 8) | data_[position_++];
    v = value;
    return true;
}

// The first byte is only peeked at, so the chosen reader still finds it in place.
bool MmsPduDecoder::readIntegerValue(uint32_t& v) {
    uint8_t b;
    if (!peekByte(b)) return false;
    return (b & 0x80) ? readShortInteger(v) : readLongInteger(v);
}

// Seven bits per byte, highest group first, with the high bit set while more follow: 81 48 gives 1
// * 128 + 72 = 200. A fifth byte that still announces another one fails, and v is then left alone.
bool MmsPduDecoder::readUintvar(uint32_t& v) {
    uint32_t value = 0;
    for (int i = 0; i < 5; ++i) {
        uint8_t b;
        if (!readByte(b)) return false;
        value = (value << 7) | (b & 0x7F);
        if (!(b & 0x80)) {
            v = value;
            return true;
        }
    }
    return false;
}

// Bytes up to 30 are the length itself and 31 announces a uintvar. Anything higher is no length
// but may open a text, which is why readEncodedString rewinds after a failure here.
bool MmsPduDecoder::readValueLength(uint32_t& v) {
    uint8_t b;
    if (!readByte(b)) return false;
    if (b <= 30) {
        v = b;
        return true;
    }
    if (b == 31) return readUintvar(v);
    return false;
}

// Without a length, the text runs to the next NUL, which is consumed too. With one, the length
// counts the terminator: a length of 4 gives three characters, and the fourth byte is dropped
// whatever it is. On failure the position stays but text has been cleared.
bool MmsPduDecoder::readString(std::string& text, size_t length) {
    text.clear();
    if (length == kUntilNul) {
        for (size_t i = position_; i < size_; ++i) {
            if (data_[i] == 0) {
                text.assign(reinterpret_cast<const char*>(data_ + position_), i - position_);
                position_ = i + 1;
                return true;
            }
        }
        return false;
    }
    if (length == 0) return true;
    if (length > remaining()) return false;
    text.assign(reinterpret_cast<const char*>(data_ + position_), length - 1);
    position_ += length;
    return true;
}

// A text that starts with a byte of 128 or more is preceded by the quote 127, which is no part of
// the text. A strict decoder refuses such a text without its quote.
bool MmsPduDecoder::readTextString(std::string& text) {
    uint8_t b;
    if (!peekByte(b)) return false;
    if (strict_ && b >= 128) return false;
    if (b == 127) skipByte();
    return readString(text);
}

// The characters are checked after reading, so a strict refusal leaves the position behind the
// string.
bool MmsPduDecoder::readTokenText(std::string& text) {
    if (!readString(text)) return false;
    if (strict_) {
        static const std::string kSeparators = "()<>@,;:\\\"/[]?={} \t";
        for (unsigned char c : text) {
            if (c >= 128 || kSeparators.find(static_cast<char>(c)) != std::string::npos) return false;
        }
    }
    return true;
}

// Accepts a quoted text, a lone NUL, a plain text, or a value with length and charset. For 05 EA
// EA B0 80 00 the length is 5 and the charset 106; one byte is used, so the remaining four are the
// text and its NUL. sent reports the charset named on the wire, or 0, even when charset becomes
// UTF-8 after conversion.
bool MmsPduDecoder::readEncodedString(std::string& text, int32_t& charset, int32_t& sent) {
    uint8_t first;
    if (!peekByte(first)) return false;
    sent = 0;
    if (first == 127) {
        skipByte();
        if (!readString(text)) return false;
        charset = kIsoLatin1;
    } else if (first == 0) {
        // A lone NUL has to be caught here: taken as a value length it would be 0 and fail the
        // minimum of 2 below.
        text.clear();
        charset = kUtf8;
        skipByte();
        return true;
    } else {
        const size_t start = position_;
        uint32_t length;
        if (!readValueLength(length)) {
            // Not a length, so the same bytes are read again as plain text.
            position_ = start;
            charset = kUtf8;
            if (!readTextString(text)) return false;
        } else {
            const size_t valueStart = position_;
            uint32_t mib;
            // Two bytes are the least a value can hold: a one-byte charset and the terminator.
            if (length < 2 || length > remaining() || !readIntegerValue(mib)) return false;
            charset = static_cast<int32_t>(mib);
            sent = charset;
            uint8_t quote;
            if (position_ - valueStart < length && peekByte(quote) && quote == 127) skipByte();
            const size_t used = position_ - valueStart;
            // The charset integer may itself run past the declared length; without this check the
            // unsigned subtraction below would wrap around.
            if (used > length) return false;
            if (!readString(text, length - used)) return false;
        }
    }
    if (convertCharset(text, text, charset, kUtf8)) charset = kUtf8;
    return true;
}

// Appends to out without clearing it. The range excludes to, and an end past the data is cut back.
void MmsPduDecoder::hexDump(size_t from, size_t to, std::string& out) const {
    to = std::min(to, size_);
    for (size_t i = from; i < to; ++i) {
        char buf[4];
        std::snprintf(buf, sizeof buf, "%.2hhx", data_[i]);
        if (i != from) out.push_back(' ');
        out += buf;
    }
}

std::string MmsPduDecoder::hexAt(size_t from, size_t count) const {
    std::string out;
    hexDump(from, std::min(size_, from + count), out);
    return out;
}

void MmsPduEncoder::writeLongInteger(uint32_t v) {
    // Finds the fewest octets that hold v, at least one: 300 becomes 02 01 2C and 0 becomes 01 00.
    // Testing count before shifting keeps the shift below 32 bits, where it would be undefined.
    int count = 1;
    while (count < 4 && (v >> (8 * count)) != 0) ++count;
    writeByte(static_cast<uint8_t>(count));
    for (int i = count - 1; i >= 0; --i) writeByte(static_cast<uint8_t>(v >> (8 * i)));
}

void MmsPduEncoder::writeIntegerValue(uint32_t v) {
    if (v <= 127) {
        writeShortInteger(v);
    } else {
        writeLongInteger(v);
    }
}

// The groups come out lowest first and are written in reverse, each but the last with the high bit
// set: 200 is split into 48 and 01 and written as 81 48. The loop runs at least once, so 0 still
// writes a byte.
void MmsPduEncoder::writeUintvar(uint32_t v) {
    uint8_t groups[5];
    int n = 0;
    do {
        groups[n++] = static_cast<uint8_t>(v & 0x7F);
        v >>= 7;
    } while (v != 0);
    for (int i = n - 1; i >= 0; --i) writeByte(static_cast<uint8_t>(groups[i] | (i > 0 ? 0x80 : 0)));
}

// A length of 30 is the single byte 1E; 31 takes two, 1F 1F, because the value 31 itself is the
// marker for a uintvar.
void MmsPduEncoder::writeValueLength(uint32_t n) {
    if (n <= 30) {
        writeByte(static_cast<uint8_t>(n));
    } else {
        writeByte(31);
        writeUintvar(n);
    }
}

void MmsPduEncoder::writeRawText(const std::string& s) {
    writeBytes(reinterpret_cast<const uint8_t*>(s.data()), s.size());
    writeByte(0);
}

void MmsPduEncoder::writeTextString(const std::string& s) {
    if (!s.empty() && static_cast<unsigned char>(s[0]) >= 128) writeByte(127);
    writeRawText(s);
}

// US-ASCII and empty texts go out bare, without length or charset. Others are first converted to
// the target charset if one is set; when that fails, the text keeps its bytes and its own charset
// tag.
void MmsPduEncoder::writeEncodedString(const std::string& text, int32_t charset) {
    if (charset == kUsAscii || text.empty()) {
        writeRawText(text);
        return;
    }
    std::string value = text;
    if (charset != targetCharset_ && targetCharset_ != 0) {
        std::string converted;
        if (convertCharset(text, converted, charset, targetCharset_)) {
            value = std::move(converted);
            charset = targetCharset_;
        }
    }
    // UTF-8 text without high bytes is the same in US-ASCII, so it gets the simpler tag.
    if (charset == kUtf8) {
        bool high = false;
        for (unsigned char c : value) high = high || c >= 128;
        if (!high) charset = kUsAscii;
    }
    // The length comes first but counts the charset, the quote and the NUL, so the value is built
    // apart. A UTF-8 "é" gives EA 7F C3 A9 00, written after the length 05.
    MmsPduEncoder inner;
    inner.writeIntegerValue(static_cast<uint32_t>(charset));
    inner.writeTextString(value);
    writeValueLength(static_cast<uint32_t>(inner.size()));
    writeBytes(inner.bytes());
}

// The texts are written raw, without a quote, to match the plain readString in readSpoolRecord.
// Order and number of fields have to stay the same in both.
bool writeSpoolRecord(MmsPduEncoder& encoder, uint32_t number, const std::string& a, const std::string& b,
                      const std::string& c, const std::string& d) {
    encoder.writeIntegerValue(number);
    encoder.writeRawText(a);
    encoder.writeRawText(b);
    encoder.writeRawText(c);
    encoder.writeRawText(d);
    return true;
}

bool readSpoolRecord(MmsPduDecoder& decoder, uint32_t& number, std::string& a, std::string& b, std::string& c,
                     std::string& d) {
    number = 0;
    if (!decoder.readIntegerValue(number)) {
        number = 0;
        return false;
    }
    // Reading stops at the first text that fails. The number and the texts before it keep what was
    // read, so the outputs are to be used only after true.
    return decoder.readString(a) && decoder.readString(b) && decoder.readString(c) && decoder.readString(d);
}

namespace mms {
void writeDebugDump(const std::string& name, const uint8_t* data, size_t size) {
    // Both conditions must hold before message contents are written to disk.
    if (!IsInternalBuild() || !IsCarrierBuild()) return;
    // A device without the wireless user has nowhere to keep dumps.
    const char* home = GetWirelessUserDirectory();
    if (!home) return;
    // The name carries the time in whole seconds, so a second dump of the same name within one
    // second replaces the first.
    const std::string path = std::string(home) + "/Library/Logs/Stumblelog/" + name + "_error_" +
                             std::to_string(std::time(nullptr)) + ".mms";
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return;
    messaging::log(2, "writing mms data to {}", path);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}
namespace {
std::mutex& emojiMutex() {
    static auto* m = new std::mutex;
    return *m;
}
// Hands out a reference to shared state; emojiMutex must be held for as long as it is used.
std::shared_ptr<const CarrierSettingsBase>& emojiCarrier() {
    static auto* c = new std::shared_ptr<const CarrierSettingsBase>;
    return *c;
}
}  // namespace

// A null pointer turns the conversion off.
void setEmojiCarrierSettings(std::shared_ptr<const CarrierSettingsBase> carrier) {
    std::lock_guard lock(emojiMutex());
    emojiCarrier() = std::move(carrier);
}

void convertEmojiCodePoints(std::string& text, bool toPublic) {
    std::shared_ptr<const CarrierSettingsBase> carrier;
    {
        // Only the pointer is copied under the lock. The copy keeps the settings alive if another
        // thread replaces them meanwhile, and the conversion itself runs unlocked.
        std::lock_guard lock(emojiMutex());
        carrier = emojiCarrier();
    }
    if (carrier) sms::convertEmojiCodePoints(*carrier, text, toPublic);
}
}  // namespace mms

// Dumps the whole PDU, wherever the reading position stands.
void MmsPduDecoder::dumpPdu(const std::string& name) const { mms::writeDebugDump(name, data_, size_); }

void MmsPduEncoder::dumpBytes(const std::string& name) const { mms::writeDebugDump(name, bytes_.data(), bytes_.size()); }

#include "QRM/Modules/SMS/Mms/MmsMessage.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include "QRM/Modules/SMS/Mms/MessagingLog.h"

using namespace mms::charset;

namespace {

bool equalsIgnoreCase(const std::string& a, const char* b) {
    const size_t n = std::char_traits<char>::length(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    }
    return true;
}

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool hasHighByte(const std::string& s) {
    return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) >= 128; });
}

// An unsigned number with automatic base; false when the text is not all number.
bool parseUnsigned(const std::string& text, uint32_t& out) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    if (errno != 0 || end == text.c_str() || *end != '\0' || text[0] == '-') return false;
    out = static_cast<uint32_t>(v);
    return true;
}

// Splits off a value-length-prefixed value: `value` reads its bytes, `decoder` moves past them.
bool splitValue(MmsPduDecoder& decoder, MmsPduDecoder& value) {
    uint32_t length;
    if (!decoder.readValueLength(length) || length > decoder.remaining()) return false;
    value = decoder.child(length);
    decoder.skip(length);
    return true;
}

// Writes an encoded value behind its value length.
void writeValue(MmsPduEncoder& encoder, const MmsPduEncoder& value) {
    encoder.writeValueLength(static_cast<uint32_t>(value.size()));
    encoder.writeBytes(value.bytes());
}

const char* const kWellKnown[] = {
    "*/*", "text/*", "text/html", "text/plain", "text/x-hdml", "text/x-ttml", "text/x-vCalendar", "text/x-vCard",
    "text/vnd.wap.wml", "text/vnd.wap.wmlscript", "text/vnd.wap.wta-event", "multipart/*", "multipart/mixed",
    "multipart/form-data", "multipart/byteranges", "multipart/alternative", "application/*",
    "application/java-vm", "application/x-www-form-urlencoded", "application/x-hdmlc", "application/vnd.wap.wmlc",
    "application/vnd.wap.wmlscriptc", "application/vnd.wap.wta-eventc", "application/vnd.wap.uaprof",
    "application/vnd.wap.wtls-ca-certificate", "application/vnd.wap.wtls-user-certificate",
    "application/x-x509-ca-cert", "application/x-x509-user-cert", "image/*", "image/gif", "image/jpeg",
    "image/tiff", "image/png", "image/vnd.wap.wbmp", "application/vnd.wap.multipart.*",
    "application/vnd.wap.multipart.mixed", "application/vnd.wap.multipart.form-data",
    "application/vnd.wap.multipart.byteranges", "application/vnd.wap.multipart.alternative", "application/xml",
    "text/xml", "application/vnd.wap.wbxml", "application/x-x968-cross-cert", "application/x-x968-ca-cert",
    "application/x-x968-user-cert", "text/vnd.wap.si", "application/vnd.wap.sic", "text/vnd.wap.sl",
    "application/vnd.wap.slc", "text/vnd.wap.co", "application/vnd.wap.coc", "application/vnd.wap.multipart.related",
    "application/vnd.wap.sia", "text/vnd.wap.connectivity-xml", "application/vnd.wap.connectivity-wbxml",
    "application/pkcs7-mime", "application/vnd.wap.hashed-certificate", "application/vnd.wap.signed-certificate",
    "application/vnd.wap.cert-response", "application/xhtml+xml", "application/wml+xml", "text/css",
    "application/vnd.wap.mms-message", "application/vnd.wap.rollover-certificate", "application/vnd.wap.locc+wbxml",
    "application/vnd.wap.loc+xml", "application/vnd.syncml.dm+wbxml", "application/vnd.syncml.dm+xml",
    "application/vnd.syncml.notification", "application/vnd.wap.xhtml+xml", "application/vnd.wv.csp.cir",
    "application/vnd.oma.dd+xml", "application/vnd.oma.drm.message", "application/vnd.oma.drm.content",
    "application/vnd.oma.drm.rights+xml", "application/vnd.oma.drm.rights+wbxml",
};
constexpr uint32_t kWellKnownCount = sizeof(kWellKnown) / sizeof(kWellKnown[0]);
static_assert(kWellKnownCount == 76);

const std::unordered_map<std::string, uint32_t>& wellKnownCodes() {
    static const auto* m = [] {
        auto* made = new std::unordered_map<std::string, uint32_t>;
        for (uint32_t i = 0; i < kWellKnownCount; ++i) made->emplace(kWellKnown[i], i);
        return made;
    }();
    return *m;
}

template <class H>
std::unique_ptr<MmsBinaryHeader> proto(std::shared_ptr<const MmsValueNames> names = nullptr) {
    auto h = std::make_unique<H>();
    if constexpr (std::is_base_of_v<MmsEnumerationHeaderBase, H>) h->setNames(std::move(names));
    return h;
}

std::shared_ptr<const MmsValueNames> valueNames(MmsValueNames n) { return std::make_shared<const MmsValueNames>(std::move(n)); }

const std::shared_ptr<const MmsValueNames>& yesNo() {
    static const auto* n = new std::shared_ptr<const MmsValueNames>(valueNames({{"Yes", 128}, {"No", 129}}));
    return *n;
}

MmsHeaderDescriptor* contentTypeDescriptorMutable() {
    static MmsHeaderDescriptor* d = [] {
        auto* made = new MmsHeaderDescriptor;
        made->code = 0x04;
        made->name = mms::names::kContentType;
        made->prototype = std::make_unique<MmsContentTypeHeader>();
        made->prototype->setDescriptor(made);
        made->prototype->setPrototype(true);
        return made;
    }();
    return d;
}

struct PartState {
    std::mutex lock;
    std::string version = "MMS 1.2";
    std::atomic<const MmsHeaderDictionary*> dictionary{nullptr};
    std::atomic<uint8_t> dispositionCode{0x2E};
    // Replaced dictionaries: headers made from them keep pointing at their descriptors.
    std::vector<const MmsHeaderDictionary*> retired;
};

PartState& partState() {
    static PartState* s = new PartState;
    return *s;
}

const MmsHeaderDictionary* buildPartDictionary(const std::string& version) {
    auto* d = new MmsHeaderDictionary;
    d->isPartDictionary = true;
    d->add(0x01, "Accept-Charset", proto<MmsIntegerHeader>());
    d->add(0x0E, "Content-Location", proto<MmsTextStringHeader>());
    d->add(0x12, "Date", proto<MmsIntegerHeader>());
    d->add(0x1C, "Location", proto<MmsTextStringHeader>());
    d->add(0x30, "X-Wap-Content-URI", proto<MmsEncodedStringHeader>());
    d->add(0x40, mms::names::kContentId, proto<MmsQuotedStringHeader>());
    auto dispositionNames = valueNames({{"Form-data", 128}, {"Attachment", 129}, {"Inline", 130}, {"inline", 130}});
    auto variant0 = std::make_unique<MmsContentDispositionHeader>(false);
    variant0->setNames(dispositionNames);
    d->add(0x2E, mms::names::kContentDisposition, std::move(variant0));
    auto variant1 = std::make_unique<MmsContentDispositionHeader>(true);
    variant1->setNames(dispositionNames);
    d->add(0x45, mms::names::kContentDisposition, std::move(variant1));
    // "MMS 1.4": the word, then the number; a text without one counts as 0.
    double number = 0;
    const size_t blank = version.find(' ');
    if (blank != std::string::npos) number = std::atof(version.c_str() + blank + 1);
    const uint8_t code = number >= 1.4 - 1e-9 ? 0x45 : 0x2E;
    messaging::log(1, "Using 0x{:02X} for kMmsHeaderNameContentDisposition", code);
    partState().dispositionCode.store(code);
    return d;
}

}  // namespace

namespace mms {

const char* wellKnownContentType(uint32_t code) { return code < kWellKnownCount ? kWellKnown[code] : nullptr; }

const MmsHeaderDescriptor& contentTypeDescriptor() { return *contentTypeDescriptorMutable(); }

const MmsHeaderDictionary& pduDictionary() {
    static const MmsHeaderDictionary* d = [] {
        auto* made = new MmsHeaderDictionary;
        auto none = std::shared_ptr<const MmsValueNames>();
        made->add(0x01, "Bcc", proto<MmsEncodedStringHeader>());
        made->add(0x02, "Cc", proto<MmsEncodedStringHeader>());
        made->add(0x03, names::kContentLocation, proto<MmsEncodedStringHeader>());
        made->add(0x04, names::kContentType, nullptr);
        made->add(0x05, "Date", proto<MmsIntegerHeader>());
        made->add(0x06, "X-Mms-Delivery-Report", proto<MmsYesNoHeader>(yesNo()));
        made->add(0x07, "X-Mms-Delivery-Time", proto<MmsExpiryHeader>());
        made->add(0x08, names::kExpiry, proto<MmsExpiryHeader>());
        made->add(0x09, names::kFrom, proto<MmsFromHeader>());
        made->add(0x0A, "X-Mms-Message-Class", proto<MmsMessageClassHeader>(valueNames(
                                                   {{"Personal", 128}, {"Advertisement", 129}, {"Informational", 130},
                                                    {"Auto", 131}})));
        made->add(0x0B, names::kMessageId, proto<MmsTextStringHeader>());
        made->add(0x0C, names::kMessageType, proto<MmsEnumerationHeader>(valueNames(
                                                 {{"M-send-req", 128}, {"M-send-conf", 129}, {"M-notification-ind", 130},
                                                  {"M-notifyresp-ind", 131}, {"M-retrieve-conf", 132},
                                                  {"M-acknowledge-ind", 133}, {"M-delivery-ind", 134}})));
        made->add(0x0D, names::kMmsVersion, proto<MmsVersionHeader>());
        made->add(0x0E, names::kMessageSize, proto<MmsIntegerHeader>());
        made->add(0x0F, "X-Mms-Priority", proto<MmsEnumerationHeader>(valueNames({{"Low", 128}, {"Medium", 129}, {"High", 130}})));
        made->add(0x10, "X-Mms-Read-Report", proto<MmsYesNoHeader>(yesNo()));
        made->add(0x11, "X-Mms-Report-Allowed", proto<MmsYesNoHeader>(yesNo()));
        made->add(0x12, names::kResponseStatus,
                  proto<MmsEnumerationHeader>(valueNames({{"Ok", 128},
                                                     {"Error-message-format-corrupt", 131},
                                                     {"Error-transient-failure", 192},
                                                     {"Error-transient-sending-address-unresolved", 193},
                                                     {"Error-transient-message-not-found", 194},
                                                     {"Error-transient-network-problem", 195},
                                                     {"Error-transient-partial-success", 196},
                                                     {"Error-permanent-failure", 224},
                                                     {"Error-permanent-service-denied", 225},
                                                     {"Error-permanent-message-format-corrupt", 226}})));
        made->add(0x13, "X-Mms-Response-Text", proto<MmsEncodedStringHeader>());
        made->add(0x14, "X-Mms-Sender-Visibility", proto<MmsEnumerationHeader>(valueNames({{"Hide", 128}, {"Show", 129}})));
        made->add(0x15, names::kStatus,
                  proto<MmsEnumerationHeader>(valueNames({{"Expired", 128}, {"Retrieved", 129}, {"Rejected", 130},
                                                     {"Deferred", 131}, {"Unrecognized", 132},
                                                     {"Indeterminate", 133}, {"Forwarded", 134}})));
        made->add(0x16, names::kSubject, proto<MmsSubjectHeader>());
        made->add(0x17, names::kTo, proto<MmsEncodedStringHeader>());
        made->add(0x18, names::kTransactionId, proto<MmsTextStringHeader>());
        made->add(0x19, "X-Mms-Retrieve-Status",
                  proto<MmsEnumerationHeader>(valueNames({{"Ok", 128},
                                                     {"Error-transient-failure", 192},
                                                     {"Error-transient-message-not-found", 193},
                                                     {"Error-transient-network-problem", 194},
                                                     {"Error-permanent-failure", 224},
                                                     {"Error-permanent-service-denied", 225},
                                                     {"Error-permanent-message-not-found", 226},
                                                     {"Error-permanent-content-unsupported", 227}})));
        made->add(0x1A, "X-Mms-Retrieve-Text", proto<MmsEncodedStringHeader>());
        made->add(0x1B, "X-Mms-Read-Status", proto<MmsEnumerationHeader>(none));
        made->add(0x1C, "X-Mms-Reply-Charging", proto<MmsEnumerationHeader>(none));
        made->add(0x1E, "X-Mms-Reply-Charging-ID", proto<MmsTextStringHeader>());
        made->add(0x1F, "X-Mms-Reply-Charging-Size", proto<MmsIntegerHeader>());
        made->add(0x20, "X-Mms-Previously-Sent-By", proto<MmsIndexedEncodedStringHeader>());
        made->add(0x21, "X-Mms-Previously-Sent-Date", proto<MmsIndexedDateHeader>());
        made->add(0x22, "X-Mms-Store", proto<MmsEnumerationHeader>(none));
        made->add(0x23, "X-Mms-MM-State", proto<MmsEnumerationHeader>(none));
        made->add(0x24, "X-Mms-MM-Flags", proto<MmsMMFlagsHeader>());
        made->add(0x25, "X-Mms-Store-Status", proto<MmsEnumerationHeader>(none));
        made->add(0x26, "X-Mms-Store-Status-Text", proto<MmsTextStringHeader>());
        made->add(0x27, "X-Mms-Stored", proto<MmsEnumerationHeader>(none));
        made->add(0x28, "X-Mms-Attributes", proto<MmsEnumerationHeader>(none));
        made->add(0x29, "X-Mms-Totals", proto<MmsEnumerationHeader>(none));
        made->add(0x2B, "X-Mms-Quotas", proto<MmsEnumerationHeader>(none));
        made->add(0x2D, "X-Mms-Message-Count", proto<MmsIntegerHeader>());
        made->add(0x2F, "X-Mms-Start", proto<MmsIntegerHeader>());
        made->add(0x31, "X-Mms-Distribution-Indicator", proto<MmsYesNoHeader>(yesNo()));
        made->add(0x33, "X-Mms-Limit", proto<MmsIntegerHeader>());
        made->add(0x34, "X-Mms-Recommended-Retrieval-Mode", proto<MmsYesNoHeader>(yesNo()));
        made->add(0x35, "X-Mms-Recommended-Retrieval-Mode-Text", proto<MmsEncodedStringHeader>());
        made->add(0x36, "X-Mms-Status-Text", proto<MmsEncodedStringHeader>());
        made->add(0x37, "X-Mms-Applic-ID", proto<MmsTextStringHeader>());
        made->add(0x38, "X-Mms-Reply-Applic-ID", proto<MmsTextStringHeader>());
        made->add(0x39, "X-Mms-Aux-Applic-Info", proto<MmsTextStringHeader>());
        made->add(0x3A, "X-Mms-Content-Class", proto<MmsEnumerationHeader>(none));
        made->add(0x3B, "X-Mms-DRM-Content", proto<MmsYesNoHeader>(yesNo()));
        made->add(0x3C, "X-Mms-Adaptation-Allowed", proto<MmsYesNoHeader>(yesNo()));
        made->add(0x3D, "X-Mms-Replace-ID", proto<MmsTextStringHeader>());
        made->add(0x3E, "X-Mms-Cancel-ID", proto<MmsTextStringHeader>());
        made->add(0x3F, "X-Mms-Cancel-Status", proto<MmsEnumerationHeader>(none));
        return made;
    }();
    return *d;
}

const MmsHeaderDictionary& partDictionary() {
    PartState& s = partState();
    const MmsHeaderDictionary* d = s.dictionary.load(std::memory_order_acquire);
    if (d) return *d;
    std::lock_guard<std::mutex> lock(s.lock);
    d = s.dictionary.load();
    if (!d) {
        d = buildPartDictionary(s.version);
        s.dictionary.store(d, std::memory_order_release);
    }
    return *d;
}

void setMmsVersion(const std::string& version) {
    PartState& s = partState();
    std::lock_guard<std::mutex> lock(s.lock);
    if (version == s.version) return;
    messaging::log(1, "Old Version: [{}], new version: [{}]", s.version, version);
    s.version = version;
    messaging::log(1, "Version now: [{}]", s.version);
    // The old dictionary stays alive: headers made from it keep pointing at its descriptors.
    if (const MmsHeaderDictionary* old = s.dictionary.load()) s.retired.push_back(old);
    s.dictionary.store(buildPartDictionary(version), std::memory_order_release);
}

uint8_t contentDispositionCode() {
    partDictionary();
    return partState().dispositionCode.load();
}

const MmsHeaderDictionary& parameterDictionary() {
    static const MmsHeaderDictionary* d = [] {
        auto* made = new MmsHeaderDictionary;
        made->add(0x01, "charset", proto<MmsCharsetHeader>());
        made->add(0x03, "type", proto<MmsTextStringHeader>());
        made->add(0x05, "name", proto<MmsTextStringHeader>());
        made->add(0x06, "filename", proto<MmsTextStringHeader>());
        made->add(0x08, "padding", proto<MmsIntegerHeader>());
        made->add(0x09, "type", proto<MmsConstrainedHeader>());
        made->add(0x0A, "start", proto<MmsTextStringHeader>());
        made->add(0x0B, "start-info", proto<MmsTextStringHeader>());
        made->add(0x0C, "comment", proto<MmsTextStringHeader>());
        made->add(0x0D, "domain", proto<MmsTextStringHeader>());
        made->add(0x0E, "max-age", proto<MmsIntegerHeader>());
        made->add(0x0F, "path", proto<MmsTextStringHeader>());
        made->add(0x10, "secure", proto<MmsEmptyHeader>());
        made->add(0x11, "SEC", proto<MmsIntegerHeader>());
        made->add(0x12, "ZEZ", proto<MmsTextStringHeader>());
        made->add(0x13, "Creation-date", proto<MmsDateHeader>());
        made->add(0x14, "Modification-date", proto<MmsDateHeader>());
        made->add(0x15, "Read-date", proto<MmsDateHeader>());
        made->add(0x16, "Size", proto<MmsIntegerHeader>());
        made->add(0x17, "Name", proto<MmsTextStringHeader>());
        made->add(0x18, "Filename", proto<MmsTextStringHeader>());
        made->add(0x19, "Start", proto<MmsTextStringHeader>());
        made->add(0x1A, "Start-info", proto<MmsTextStringHeader>());
        made->add(0x1B, "Comment", proto<MmsTextStringHeader>());
        made->add(0x1C, "Domain", proto<MmsTextStringHeader>());
        made->add(0x1D, "Path", proto<MmsTextStringHeader>());
        return made;
    }();
    return *d;
}

}  // namespace mms

// ---- dictionary

void MmsHeaderDictionary::add(uint8_t code, const std::string& name, std::unique_ptr<MmsBinaryHeader> prototype) {
    MmsHeaderDescriptor* d;
    if (name == mms::names::kContentType && code == 0x04) {
        d = contentTypeDescriptorMutable();
    } else {
        auto owned = std::make_unique<MmsHeaderDescriptor>();
        owned->code = code;
        owned->name = name;
        owned->prototype = std::move(prototype);
        owned->prototype->setDescriptor(owned.get());
        owned->prototype->setPrototype(true);
        d = owned.get();
        owned_.push_back(std::move(owned));
    }
    if (byCode_.size() <= code) byCode_.resize(code + 1u, nullptr);
    byCode_[code] = d;
    byName_[name] = d;
}

const MmsHeaderDescriptor* MmsHeaderDictionary::byCode(uint8_t code) const {
    return code < byCode_.size() ? byCode_[code] : nullptr;
}

const MmsHeaderDescriptor* MmsHeaderDictionary::byName(const std::string& name) const {
    if (isPartDictionary && name == mms::names::kContentDisposition) {
        const uint8_t code = partState().dispositionCode.load();
        return code < byCode_.size() ? byCode_[code] : nullptr;
    }
    auto it = byName_.find(name);
    return it == byName_.end() ? nullptr : it->second;
}

std::unique_ptr<MmsHeader> MmsHeaderDictionary::createHeader(const std::string& name) const {
    if (const MmsHeaderDescriptor* d = byName(name)) return d->prototype->createEmpty();
    return std::make_unique<MmsSimpleHeader>(name, std::string());
}

// ---- headers

MmsHeader::~MmsHeader() = default;

namespace {
// Addresses and subjects are personal data: their headers log the name only.
bool isPersonal(const std::string& name) {
    return name == "From" || name == "To" || name == "Cc" || name == "Bcc" || name == "Subject" ||
           name == "X-Mms-Previously-Sent-By";
}
}  // namespace

void MmsHeader::log(int level) const {
    if (!messaging::logEnabled(level)) return;
    std::string value;
    if (isPersonal(name())) {
        value = "<redacted>";
    } else {
        valueString(value);
    }
    messaging::log(level, "{}: {}", name(), value);
}

bool MmsSimpleHeader::setValue(const std::string& text) {
    value_ = text;
    return true;
}
bool MmsSimpleHeader::decode(MmsPduDecoder& decoder) { return decoder.readTextString(value_); }
bool MmsSimpleHeader::encodeName(MmsPduEncoder& encoder) const {
    if (name_.empty()) return false;
    encoder.writeRawText(name_);
    return true;
}
bool MmsSimpleHeader::encodeValue(MmsPduEncoder& encoder) const {
    encoder.writeTextString(value_);
    return true;
}
bool MmsSimpleHeader::valueString(std::string& out) const {
    out = value_;
    return true;
}

std::string MmsBinaryHeader::name() const { return descriptor_ ? descriptor_->name : "<unknown>"; }

bool MmsBinaryHeader::encodeName(MmsPduEncoder& encoder) const {
    if (!descriptor_) return false;
    encoder.writeShortInteger(descriptor_->code);
    return true;
}

void MmsBinaryHeader::log(int level) const { MmsHeader::log(level); }

std::unique_ptr<MmsBinaryHeader> MmsBinaryHeader::createEmpty() const {
    auto h = cloneBinary();
    h->prototype_ = false;
    return h;
}

bool MmsIntegerHeaderBase::setValue(const std::string& text) { return parseUnsigned(text, value_); }
bool MmsIntegerHeaderBase::decode(MmsPduDecoder& decoder) { return decoder.readIntegerValue(value_); }
bool MmsIntegerHeaderBase::encodeValue(MmsPduEncoder& encoder) const {
    encoder.writeIntegerValue(value_);
    return true;
}
bool MmsIntegerHeaderBase::valueString(std::string& out) const {
    out = std::to_string(value_);
    return true;
}

bool MmsVersionHeader::setValue(const std::string& text) {
    value_ = text == "MMS 1.0" ? 16 : text == "MMS 1.1" ? 17 : text == "MMS 1.2" ? 18 : 19;
    return true;
}
bool MmsVersionHeader::valueString(std::string& out) const {
    static const char* const kNames[] = {"MMS 1.0", "MMS 1.1", "MMS 1.2", "MMS 1.3"};
    out = value_ >= 16 && value_ <= 19 ? kNames[value_ - 16] : "Unknown";
    return true;
}

bool MmsDateHeader::setValue(const std::string& text) {
    std::tm tm{};
    const char* end = strptime(text.c_str(), "%a %b %d %T %Y", &tm);
    if (!end) return false;
    const time_t t = timegm(&tm);
    if (t == static_cast<time_t>(-1)) return false;
    value_ = static_cast<uint32_t>(t);
    return true;
}
bool MmsDateHeader::valueString(std::string& out) const {
    const time_t t = value_;
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%a %b %d %T %Y\n", &tm);
    out = buf;
    return true;
}

bool MmsCharsetHeader::setValue(const std::string& text) {
    const int32_t mib = charsetFromName(text);
    if (mib == 0) return false;
    value_ = static_cast<uint32_t>(mib);
    return true;
}
bool MmsCharsetHeader::valueString(std::string& out) const {
    out = charsetName(static_cast<int32_t>(value_));
    return true;
}

bool MmsEnumerationHeaderBase::nameToByte(const std::string& text, uint8_t& out) const {
    if (names_) {
        for (const auto& [n, b] : *names_) {
            if (n == text) {
                out = b;
                return true;
            }
        }
    }
    return false;
}

std::string MmsEnumerationHeaderBase::byteName(uint8_t b) const {
    if (names_) {
        for (const auto& [n, v] : *names_) {
            if (v == b) return n;
        }
    }
    return std::to_string(b);
}

bool MmsEnumerationHeaderBase::setValue(const std::string& text) {
    if (nameToByte(text, value_)) return true;
    uint32_t v;
    if (!parseUnsigned(text, v)) return false;
    value_ = static_cast<uint8_t>(v & 0xFF);
    return true;
}
bool MmsEnumerationHeaderBase::decode(MmsPduDecoder& decoder) { return decoder.readByte(value_); }
bool MmsEnumerationHeaderBase::encodeValue(MmsPduEncoder& encoder) const {
    encoder.writeByte(value_);
    return true;
}
bool MmsEnumerationHeaderBase::valueString(std::string& out) const {
    out = byteName(value_);
    return true;
}

bool MmsMessageClassHeader::setValue(const std::string& text) {
    if (nameToByte(text, value_)) {
        text_.clear();
        return true;
    }
    text_ = text;
    value_ = 0;
    return true;
}
bool MmsMessageClassHeader::decode(MmsPduDecoder& decoder) {
    uint8_t b;
    if (!decoder.peekByte(b)) return false;
    if (b >= 128) return decoder.readByte(value_);
    value_ = 0;
    return decoder.readTokenText(text_);
}
bool MmsMessageClassHeader::encodeValue(MmsPduEncoder& encoder) const {
    if (value_ >= 128) {
        encoder.writeByte(value_);
    } else {
        encoder.writeRawText(text_);
    }
    return true;
}
bool MmsMessageClassHeader::valueString(std::string& out) const {
    out = value_ >= 128 ? byteName(value_) : text_;
    return true;
}

bool MmsQuotedStringHeader::decode(MmsPduDecoder& decoder) {
    if (decoder.atEnd()) return false;
    decoder.skipByte();
    return decoder.readString(value_);
}
bool MmsQuotedStringHeader::encodeValue(MmsPduEncoder& encoder) const {
    encoder.writeByte(34);
    encoder.writeRawText(value_);
    return true;
}

bool MmsEncodedStringHeaderBase::setValue(const std::string& text) {
    value_ = text;
    charset_ = hasHighByte(text) ? kUtf8 : kUsAscii;
    return true;
}
bool MmsEncodedStringHeaderBase::decode(MmsPduDecoder& decoder) {
    int32_t sent = 0;
    return decoder.readEncodedString(value_, charset_, sent);
}
bool MmsEncodedStringHeaderBase::encodeValue(MmsPduEncoder& encoder) const {
    encoder.writeEncodedString(value_, charset_);
    return true;
}

bool MmsFromHeader::setValue(const std::string& text) {
    value_ = text == "<insert address>" ? std::string() : text;
    return true;
}
bool MmsFromHeader::decode(MmsPduDecoder& decoder) {
    if (decoder.atEnd()) return false;
    uint32_t length;
    if (!decoder.readValueLength(length)) {
        messaging::log(2, "unable to decode value length");
        return false;
    }
    if (length > decoder.remaining()) {
        messaging::log(2, "value length > remaining buffer");
        return false;
    }
    MmsPduDecoder value = decoder.child(length);
    decoder.skip(length);
    uint8_t token;
    if (!value.readByte(token)) return false;
    if (token == 129) {
        value_.clear();
        return true;
    }
    if (token == 128) {
        int32_t sent = 0;
        return value.readEncodedString(value_, charset_, sent);
    }
    messaging::log(2, "unknown token in From header: {:02x}", token);
    return false;
}
bool MmsFromHeader::encodeValue(MmsPduEncoder& encoder) const {
    if (value_.empty()) {
        encoder.writeValueLength(1);
        encoder.writeByte(129);
        return true;
    }
    MmsPduEncoder inner;
    inner.writeByte(128);
    inner.writeEncodedString(value_, charset_);
    writeValue(encoder, inner);
    return true;
}
bool MmsFromHeader::valueString(std::string& out) const {
    out = value_.empty() ? "<insert address>" : value_;
    return true;
}

bool MmsSubjectHeader::decode(MmsPduDecoder& decoder) {
    if (!MmsEncodedStringHeaderBase::decode(decoder)) {
        messaging::log(1, "Could not decode subject header value!");
        return false;
    }
    messaging::log(2, "About to decode the subject private -> public");
    mms::convertEmojiCodePoints(value_, true);
    return true;
}
bool MmsSubjectHeader::encodeValue(MmsPduEncoder& encoder) const {
    messaging::log(2, "About to encode the subject public -> private");
    std::string text = value_;
    mms::convertEmojiCodePoints(text, false);
    encoder.writeEncodedString(text, charset_);
    return true;
}

bool MmsIndexedEncodedStringHeader::setValue(const std::string& text) {
    return MmsEncodedStringHeaderBase::setValue(text);
}
bool MmsIndexedEncodedStringHeader::decode(MmsPduDecoder& decoder) {
    MmsPduDecoder value;
    if (!splitValue(decoder, value)) return false;
    int32_t sent = 0;
    return value.readIntegerValue(index_) && value.readEncodedString(value_, charset_, sent);
}
bool MmsIndexedEncodedStringHeader::encodeValue(MmsPduEncoder& encoder) const {
    MmsPduEncoder inner;
    inner.writeIntegerValue(index_);
    inner.writeEncodedString(value_, charset_);
    writeValue(encoder, inner);
    return true;
}

bool MmsConstrainedHeader::setValue(const std::string& text) {
    auto it = wellKnownCodes().find(text);
    if (it != wellKnownCodes().end()) {
        hasCode_ = true;
        code_ = static_cast<uint8_t>(it->second);
    } else {
        hasCode_ = false;
        text_ = text;
    }
    return true;
}
bool MmsConstrainedHeader::decode(MmsPduDecoder& decoder) {
    uint8_t b;
    if (!decoder.peekByte(b)) return false;
    if (b >= 128) {
        uint32_t v;
        if (!decoder.readShortInteger(v)) return false;
        hasCode_ = true;
        code_ = static_cast<uint8_t>(v);
        return true;
    }
    hasCode_ = false;
    return decoder.readString(text_);
}
bool MmsConstrainedHeader::encodeValue(MmsPduEncoder& encoder) const {
    if (hasCode_) {
        encoder.writeShortInteger(code_);
    } else {
        encoder.writeRawText(text_);
    }
    return true;
}
bool MmsConstrainedHeader::valueString(std::string& out) const {
    if (hasCode_) {
        const char* t = mms::wellKnownContentType(code_);
        out = t ? t : "*/*";
    } else {
        out = text_;
    }
    return true;
}

bool MmsMMFlagsHeader::setValue(const std::string& text) {
    const size_t blank = text.find(' ');
    if (blank == std::string::npos) return false;
    const std::string word = text.substr(0, blank);
    auto prefix = [&](const char* full) { return !word.empty() && std::string(full).rfind(word, 0) == 0; };
    if (prefix("add")) {
        token_ = 128;
    } else if (prefix("remove")) {
        token_ = 129;
    } else if (prefix("filter")) {
        token_ = 130;
    }
    flag_ = text.substr(blank + 1);
    return true;
}
bool MmsMMFlagsHeader::decode(MmsPduDecoder& decoder) {
    MmsPduDecoder value;
    if (!splitValue(decoder, value)) return false;
    int32_t sent = 0;
    return value.readByte(token_) && value.readEncodedString(flag_, charset_, sent);
}
bool MmsMMFlagsHeader::encodeValue(MmsPduEncoder& encoder) const {
    MmsPduEncoder inner;
    inner.writeByte(token_);
    inner.writeEncodedString(flag_, charset_);
    writeValue(encoder, inner);
    return true;
}
bool MmsMMFlagsHeader::valueString(std::string& out) const {
    switch (token_) {
    case 128: out = "add " + flag_; return true;
    case 129: out = "remove " + flag_; return true;
    case 130: out = "filter " + flag_; return true;
    default: return false;
    }
}

bool MmsExpiryHeader::decode(MmsPduDecoder& decoder) {
    MmsPduDecoder value;
    if (!splitValue(decoder, value)) return false;
    uint8_t token;
    if (!value.readByte(token)) return false;
    if (token != 128 && token != 129) {
        messaging::log(2, "unknown date type 0x{:02x} for field {}", token, name());
        return false;
    }
    token_ = token;
    return value.readLongInteger(value_);
}
bool MmsExpiryHeader::encodeValue(MmsPduEncoder& encoder) const {
    MmsPduEncoder inner;
    inner.writeByte(token_);
    inner.writeLongInteger(value_);
    writeValue(encoder, inner);
    return true;
}
bool MmsExpiryHeader::valueString(std::string& out) const {
    out = std::to_string(value_) + ", " + (token_ == 128 ? "Absolute" : "Relative");
    return true;
}

bool MmsIndexedDateHeader::decode(MmsPduDecoder& decoder) {
    MmsPduDecoder value;
    if (!splitValue(decoder, value)) return false;
    return value.readIntegerValue(index_) && value.readLongInteger(date_);
}
bool MmsIndexedDateHeader::encodeValue(MmsPduEncoder& encoder) const {
    MmsPduEncoder inner;
    inner.writeIntegerValue(index_);
    inner.writeLongInteger(date_);
    writeValue(encoder, inner);
    return true;
}

// ---- content types

MmsContentType::~MmsContentType() = default;

std::string MmsContentType::text() const {
    std::string out = type() + "/" + subtype();
    parameters_.renderParameters(out);
    return out;
}

bool MmsContentType::is(const char* t, const char* s) const { return equalsIgnoreCase(type(), t) && equalsIgnoreCase(subtype(), s); }

bool MmsContentType::isMultipart() const {
    return is("application", "vnd.wap.multipart.mixed") || is("application", "vnd.wap.multipart.related") ||
           isAlternative();
}

bool MmsContentType::isAlternative() const { return is("application", "vnd.wap.multipart.alternative"); }

std::unique_ptr<MmsContentType> MmsContentType::fromText(const std::string& text) {
    const size_t semicolon = text.find(';');
    const std::string head = text.substr(0, semicolon);
    std::unique_ptr<MmsContentType> result;
    auto it = wellKnownCodes().find(head);
    if (it != wellKnownCodes().end()) {
        result = std::make_unique<MmsEncodedContentType>(it->second);
    } else {
        const size_t slash = head.find('/');
        if (slash != std::string::npos) {
            result = std::make_unique<MmsGeneralContentType>(head.substr(0, slash), head.substr(slash + 1));
        } else {
            result = std::make_unique<MmsGeneralContentType>("*", "*");
        }
    }
    if (semicolon != std::string::npos) result->parameters().parseParameters(text.substr(semicolon + 1));
    return result;
}

std::string MmsEncodedContentType::type() const {
    const std::string t = mms::wellKnownContentType(code_);
    return t.substr(0, t.find('/'));
}

std::string MmsEncodedContentType::subtype() const {
    const std::string t = mms::wellKnownContentType(code_);
    return t.substr(t.find('/') + 1);
}

bool MmsEncodedContentType::encode(MmsPduEncoder& encoder) const {
    if (parameters_.headerCount() == 0) {
        encoder.writeShortInteger(code_);
        return true;
    }
    MmsPduEncoder inner;
    inner.writeIntegerValue(code_);
    if (!parameters_.encodeParameters(inner)) return false;
    writeValue(encoder, inner);
    return true;
}

MmsGeneralContentType::MmsGeneralContentType(std::string type, std::string subtype)
    : type_(lower(std::move(type))), subtype_(lower(std::move(subtype))) {}

bool MmsGeneralContentType::encode(MmsPduEncoder& encoder) const {
    const std::string joined = type_ + "/" + subtype_;
    if (parameters_.headerCount() == 0) {
        encoder.writeRawText(joined);
        return true;
    }
    MmsPduEncoder inner;
    inner.writeRawText(joined);
    if (!parameters_.encodeParameters(inner)) return false;
    writeValue(encoder, inner);
    return true;
}

MmsContentTypeHeader::MmsContentTypeHeader(const MmsContentTypeHeader& other)
    : MmsHeaderKind<MmsContentTypeHeader, MmsBinaryHeader>(other),
      type_(other.type_ ? other.type_->clone() : nullptr) {}

bool MmsContentTypeHeader::setValue(const std::string& text) {
    type_ = MmsContentType::fromText(text);
    return true;
}

namespace {
// A "type/subtype" text as a general content type; none (logged) when unreadable.
std::unique_ptr<MmsContentType> readGeneralContentType(MmsPduDecoder& decoder) {
    std::string text;
    if (!decoder.readString(text)) {
        messaging::log(2, "couldn't decode contentType");
        return nullptr;
    }
    const size_t slash = text.find('/');
    if (slash == std::string::npos) {
        messaging::log(2, "{} is not a valid content type", text);
        return nullptr;
    }
    return std::make_unique<MmsGeneralContentType>(text.substr(0, slash), text.substr(slash + 1));
}
}  // namespace

bool MmsContentTypeHeader::decode(MmsPduDecoder& decoder) {
    uint8_t b;
    if (!decoder.peekByte(b)) return false;
    if (b >= 128) {
        decoder.skipByte();
        type_ = std::make_unique<MmsEncodedContentType>(b & 0x7F);
        return true;
    }
    if (b < 32) {
        MmsPduDecoder value;
        if (!splitValue(decoder, value)) {
            messaging::log(2, "couldn't decode contentType");
            return false;
        }
        uint8_t first;
        if (!value.peekByte(first)) return false;
        std::unique_ptr<MmsContentType> type;
        if (first >= 128 || first < 32) {
            uint32_t code;
            if (!value.readIntegerValue(code)) return false;
            type = std::make_unique<MmsEncodedContentType>(code & 0x7F);
        } else {
            type = readGeneralContentType(value);
            if (!type) return false;
        }
        if (!type->parameters().decodeParameters(value)) return false;
        type_ = std::move(type);
        return true;
    }
    auto type = readGeneralContentType(decoder);
    if (!type) return false;
    type_ = std::move(type);
    return true;
}

bool MmsContentTypeHeader::encodeValue(MmsPduEncoder& encoder) const { return type_ && type_->encode(encoder); }

bool MmsContentTypeHeader::valueString(std::string& out) const {
    out = type_ ? type_->text() : "*/*";
    return true;
}

bool MmsContentDispositionHeader::setValue(const std::string& text) {
    const size_t semicolon = text.find(';');
    if (!MmsEnumerationHeaderBase::setValue(text.substr(0, semicolon))) return false;
    if (semicolon != std::string::npos) parameters_.parseParameters(text.substr(semicolon + 1));
    return true;
}

bool MmsContentDispositionHeader::decode(MmsPduDecoder& decoder) {
    if (variant_) {
        std::string text;
        return decoder.readString(text) && setValue(text);
    }
    MmsPduDecoder value;
    // An empty value has no disposition byte: readByte refuses it.
    if (!splitValue(decoder, value) || !value.readByte(value_)) return false;
    return parameters_.decodeParameters(value);
}

bool MmsContentDispositionHeader::encodeName(MmsPduEncoder& encoder) const {
    encoder.writeShortInteger(mms::contentDispositionCode());
    return true;
}

bool MmsContentDispositionHeader::encodeValue(MmsPduEncoder& encoder) const {
    MmsPduEncoder inner;
    inner.writeByte(value_);
    if (!parameters_.encodeParameters(inner)) return false;
    writeValue(encoder, inner);
    return true;
}

bool MmsContentDispositionHeader::valueString(std::string& out) const {
    out = byteName(value_);
    parameters_.renderParameters(out);
    return true;
}

// ---- containers

MmsHeaderContainer::MmsHeaderContainer(const MmsHeaderContainer& other) {
    for (const auto& h : other.headers_) addHeader(h->clone(), true);
}

MmsHeaderContainer& MmsHeaderContainer::operator=(const MmsHeaderContainer& other) {
    if (this == &other) return *this;
    headers_.clear();
    index_.clear();
    for (const auto& h : other.headers_) addHeader(h->clone(), true);
    return *this;
}

MmsHeaderContainer::~MmsHeaderContainer() = default;

MmsHeader* MmsHeaderContainer::addHeader(std::unique_ptr<MmsHeader> header, bool allowDuplicates) {
    if (!header) return nullptr;
    MmsHeader* raw = header.get();
    const std::string name = raw->name();
    if (!allowDuplicates) {
        for (auto& h : headers_) {
            if (h->name() == name) {
                h = std::move(header);
                index_[name] = raw;
                return raw;
            }
        }
    }
    headers_.push_back(std::move(header));
    index_[name] = raw;
    return raw;
}

MmsHeader* MmsHeaderContainer::addHeaderFromText(const std::string& name, const std::string& text, bool allowDuplicates) {
    auto h = createHeader(name);
    if (!h || !h->setValue(text)) return nullptr;
    return addHeader(std::move(h), allowDuplicates);
}

void MmsHeaderContainer::removeHeader(const std::string& name) {
    for (auto it = headers_.begin(); it != headers_.end(); ++it) {
        if ((*it)->name() == name) {
            headers_.erase(it);
            break;
        }
    }
    index_.erase(name);
}

MmsHeader* MmsHeaderContainer::findHeader(const std::string& name) const {
    auto it = index_.find(name);
    return it == index_.end() ? nullptr : it->second;
}

void MmsHeaderContainer::findAllHeaders(const std::string& name, std::vector<MmsHeader*>& out) const {
    for (const auto& h : headers_) {
        if (h->name() == name) out.push_back(h.get());
    }
}

bool MmsHeaderContainer::headerValueString(const std::string& name, std::string& out) const {
    MmsHeader* h = findHeader(name);
    return h && h->valueString(out);
}

const std::string* MmsHeaderContainer::headerText(const std::string& name) const {
    MmsHeader* h = findHeader(name);
    return h ? h->textValue() : nullptr;
}

uint8_t MmsHeaderContainer::headerByte(const std::string& name) const {
    uint8_t b = 0;
    MmsHeader* h = findHeader(name);
    return h && h->byteValue(b) ? b : 0;
}

uint32_t MmsHeaderContainer::headerInteger(const std::string& name) const {
    uint32_t v = 0;
    MmsHeader* h = findHeader(name);
    return h && h->integerValue(v) ? v : 0;
}

MmsContentTypeHeader* MmsHeaderContainer::contentTypeHeader() const {
    return dynamic_cast<MmsContentTypeHeader*>(findHeader(mms::names::kContentType));
}

MmsContentType* MmsHeaderContainer::contentType() const {
    MmsContentTypeHeader* h = contentTypeHeader();
    return h ? h->contentType() : nullptr;
}

bool MmsHeaderContainer::setContentType(std::unique_ptr<MmsContentType> type) {
    if (!type) return false;
    auto h = mms::contentTypeDescriptor().prototype->createEmpty();
    static_cast<MmsContentTypeHeader&>(*h).setContentType(std::move(type));
    addHeader(std::move(h), false);
    return true;
}

bool MmsHeaderContainer::setContentTypeFromText(const std::string& text) {
    return setContentType(MmsContentType::fromText(text));
}

void MmsHeaderContainer::logHeaders(int level) const {
    for (const auto& h : headers_) h->log(level);
}

int32_t MmsParameterContainer::charset() const { return static_cast<int32_t>(headerInteger("charset")); }

void MmsParameterContainer::setCharset(int32_t mib) {
    auto* h = dynamic_cast<MmsCharsetHeader*>(findHeader("charset"));
    if (!h) {
        auto made = createHeader("charset");
        h = dynamic_cast<MmsCharsetHeader*>(made.get());
        if (!h) return;
        addHeader(std::move(made), false);
    }
    h->set(static_cast<uint32_t>(mib));
}

bool MmsParameterContainer::parseParameters(const std::string& text) {
    size_t start = 0;
    while (start <= text.size()) {
        const size_t end = text.find(';', start);
        const std::string piece = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!piece.empty()) {
            const size_t eq = piece.find('=');
            auto h = createHeader(piece.substr(0, eq));
            if (eq != std::string::npos) h->setValue(piece.substr(eq + 1));
            addHeader(std::move(h), false);
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return true;
}

void MmsParameterContainer::renderParameters(std::string& out) const {
    for (size_t i = 0; i < headerCount(); ++i) {
        std::string value;
        headerAt(i)->valueString(value);
        out += ";" + headerAt(i)->name() + "=" + value;
    }
}

bool MmsParameterContainer::encodeParameters(MmsPduEncoder& encoder) const {
    for (size_t i = 0; i < headerCount(); ++i) {
        if (!headerAt(i)->encodeName(encoder) || !headerAt(i)->encodeValue(encoder)) return false;
    }
    return true;
}

bool MmsParameterContainer::decodeParameters(MmsPduDecoder& decoder) {
    while (!decoder.atEnd()) {
        auto h = decoder.decodeHeader(dictionary());
        if (!h) return false;
        addHeader(std::move(h), true);
    }
    return true;
}

// ---- parts and messages

MmsMimePart::MmsMimePart(const uint8_t* bytes, size_t length, const std::string* contentTypeText) {
    setBody(bytes, length);
    if (contentTypeText) setContentTypeFromText(*contentTypeText);
}

void MmsMimePart::setBody(const uint8_t* bytes, size_t length) {
    body_.assign(bytes, bytes + length);
    body_.push_back(0);
}

std::string MmsMimePart::bodyText() const {
    if (body_.empty()) return std::string();
    return std::string(reinterpret_cast<const char*>(body_.data()));
}

void MmsMimePart::log(int level) const {
    logHeaders(level);
    MmsContentType* type = contentType();
    if (!type) {
        messaging::log(level, "\t** no Content-Type header");
        return;
    }
    // Only short readable text is shown, and bodies are personal data: their size only.
    const int32_t charset = type->parameters().charset();
    if (bodyLength() <= 159 && type->type() == "text" &&
        (charset == kNone || charset == kUsAscii || charset == kUtf8)) {
        messaging::log(level, "\tBody: {} bytes", bodyLength());
    }
}

MmsMessage::MmsMessage(const MmsMessage& other) : MmsHeaderContainer(other) {
    for (const auto& p : other.parts_) parts_.push_back(std::make_unique<MmsMimePart>(*p));
}

bool MmsMessage::addPart(std::unique_ptr<MmsMimePart>& part) {
    if (!part || !part->contentTypeHeader()) return false;
    parts_.push_back(std::move(part));
    return true;
}

MmsMimePart* MmsMessage::addPartFromData(const uint8_t* bytes, size_t length, const std::string& contentType) {
    auto part = std::make_unique<MmsMimePart>(bytes, length, &contentType);
    MmsMimePart* raw = part.get();
    return addPart(part) ? raw : nullptr;
}

bool MmsMessage::addTo(const std::string& address, bool allowDuplicates) {
    addHeaderFromText(mms::names::kTo, address, allowDuplicates);
    return true;
}

bool MmsMessage::setFrom(const std::string& address) {
    return addHeaderFromText(mms::names::kFrom, address, false) != nullptr;
}

bool MmsMessage::setSubject(const std::string& text) {
    return addHeaderFromText(mms::names::kSubject, text, false) != nullptr;
}

bool MmsMessage::setMessageType(uint8_t type) {
    if (type < 128 || type > 135) return false;
    auto* h = dynamic_cast<MmsEnumerationHeaderBase*>(findHeader(mms::names::kMessageType));
    if (!h) {
        auto made = createHeader(mms::names::kMessageType);
        h = dynamic_cast<MmsEnumerationHeaderBase*>(made.get());
        if (!h) return false;
        addHeader(std::move(made), false);
    }
    h->set(type);
    return true;
}

uint8_t MmsMessage::messageType() const { return headerByte(mms::names::kMessageType); }

bool MmsMessage::hasEmptyBody() const {
    if (parts_.empty()) return true;
    if (MmsContentType* t = contentType(); t && t->isMultipart()) return false;
    return parts_.front()->bodyLength() == 0;
}

bool MmsMessage::ensureContentType() {
    if (parts_.empty() || contentTypeHeader()) return true;
    for (const auto& p : parts_) {
        MmsContentType* t = p->contentType();
        if (t && (t->is("application", "smil") || t->is("application", "smil+xml"))) {
            auto related = MmsContentType::fromText("application/vnd.wap.multipart.related");
            related->parameters().addHeaderFromText("type", "application/smil", false);
            const std::string* id = p->headerText(mms::names::kContentId);
            if (id && !id->empty()) related->parameters().addHeaderFromText("start", *id, false);
            return setContentType(std::move(related));
        }
    }
    return setContentTypeFromText("application/vnd.wap.multipart.mixed");
}

bool MmsMessage::prepareForSending() {
    ensureContentType();
    if (!findHeader(mms::names::kMessageType)) return false;
    if (isSendRequest()) setFrom("<insert address>");
    if (!findHeader(mms::names::kMmsVersion)) addHeaderFromText(mms::names::kMmsVersion, "MMS 1.2", false);
    return findHeader(mms::names::kTransactionId) != nullptr;
}

void MmsMessage::log(int level) const {
    messaging::log(level, "-----------------------------");
    logHeaders(level);
    messaging::log(level, "");
    for (size_t i = 0; i < parts_.size(); ++i) {
        messaging::log(level, "Part {} ({} bytes):", i, parts_[i]->bodyLength());
        parts_[i]->log(level);
    }
    messaging::log(level, "-----------------------------");
    messaging::log(level, "");
}

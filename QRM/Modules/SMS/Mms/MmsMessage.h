#pragma once
// MMS messages in memory: ordered typed headers and MIME parts. Each header class is one value
// encoding; which class a field gets is fixed by the process-wide PDU, part and parameter
// dictionaries, whose descriptors own a prototype that new headers are copied from.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "QRM/Modules/SMS/Mms/MmsPdu.h"

class MmsBinaryHeader;
class MmsContentType;
class MmsParameterContainer;

namespace mms::names {
inline constexpr const char* kMessageType = "X-Mms-Message-Type";
inline constexpr const char* kTransactionId = "X-Mms-Transaction-ID";
inline constexpr const char* kMmsVersion = "X-Mms-MMS-Version";
inline constexpr const char* kContentType = "Content-Type";
inline constexpr const char* kContentLocation = "X-Mms-Content-Location";
inline constexpr const char* kContentDisposition = "Content-Disposition";
inline constexpr const char* kContentId = "Content-ID";
inline constexpr const char* kFrom = "From";
inline constexpr const char* kTo = "To";
inline constexpr const char* kSubject = "Subject";
inline constexpr const char* kMessageSize = "X-Mms-Message-Size";
inline constexpr const char* kExpiry = "X-Mms-Expiry";
inline constexpr const char* kResponseStatus = "X-Mms-Response-Status";
inline constexpr const char* kStatus = "X-Mms-Status";
inline constexpr const char* kMessageId = "Message-ID";
}  // namespace mms::names

namespace mms::type {
constexpr uint8_t kSendReq = 128;
constexpr uint8_t kSendConf = 129;
constexpr uint8_t kNotificationInd = 130;
constexpr uint8_t kNotifyRespInd = 131;
constexpr uint8_t kRetrieveConf = 132;
constexpr uint8_t kAcknowledgeInd = 133;
constexpr uint8_t kDeliveryInd = 134;
}  // namespace mms::type

struct MmsHeaderDescriptor {
    uint8_t code = 0;
    std::string name;
    std::unique_ptr<MmsBinaryHeader> prototype;
};

class MmsHeaderDictionary {
public:
    void add(uint8_t code, const std::string& name, std::unique_ptr<MmsBinaryHeader> prototype);
    const MmsHeaderDescriptor* byCode(uint8_t code) const;
    const MmsHeaderDescriptor* byName(const std::string& name) const;
    // The prototype's empty copy for a known name, a textual header otherwise.
    std::unique_ptr<MmsHeader> createHeader(const std::string& name) const;
    bool isPartDictionary = false;

private:
    std::vector<MmsHeaderDescriptor*> byCode_;
    std::unordered_map<std::string, MmsHeaderDescriptor*> byName_;
    std::vector<std::unique_ptr<MmsHeaderDescriptor>> owned_;
};

namespace mms {
const MmsHeaderDictionary& pduDictionary();
const MmsHeaderDictionary& partDictionary();
const MmsHeaderDictionary& parameterDictionary();
const MmsHeaderDescriptor& contentTypeDescriptor();
// Selects the part dictionary's Content-Disposition code: 0x45 from version 1.4, else 0x2E.
void setMmsVersion(const std::string& version);
uint8_t contentDispositionCode();
// The well-known media type of a WSP code (0-75), or nullptr.
const char* wellKnownContentType(uint32_t code);
}  // namespace mms

class MmsHeader {
public:
    virtual ~MmsHeader();
    virtual bool setValue(const std::string& text) = 0;
    virtual bool decode(MmsPduDecoder& decoder) = 0;
    virtual bool encodeName(MmsPduEncoder& encoder) const = 0;
    virtual bool encodeValue(MmsPduEncoder& encoder) const = 0;
    virtual void log(int level) const;
    virtual bool reservedQuery() const { return false; }
    virtual std::string name() const = 0;
    virtual bool valueString(std::string& out) const = 0;
    virtual std::unique_ptr<MmsHeader> clone() const = 0;
    virtual const char* kindName() const = 0;

    // Kind-independent reads used by the containers.
    virtual const std::string* textValue() const { return nullptr; }
    virtual bool byteValue(uint8_t&) const { return false; }
    virtual bool integerValue(uint32_t&) const { return false; }
};

class MmsSimpleHeader : public MmsHeader {
public:
    MmsSimpleHeader(std::string name, std::string value) : name_(std::move(name)), value_(std::move(value)) {}
    bool setValue(const std::string& text) override;
    bool decode(MmsPduDecoder& decoder) override;
    bool encodeName(MmsPduEncoder& encoder) const override;
    bool encodeValue(MmsPduEncoder& encoder) const override;
    std::string name() const override { return name_; }
    bool valueString(std::string& out) const override;
    std::unique_ptr<MmsHeader> clone() const override { return std::make_unique<MmsSimpleHeader>(*this); }
    const char* kindName() const override { return "simple"; }
    const std::string* textValue() const override { return &value_; }

private:
    std::string name_;
    std::string value_;
};

class MmsBinaryHeader : public MmsHeader {
public:
    std::string name() const override;
    bool encodeName(MmsPduEncoder& encoder) const override;
    void log(int level) const override;
    // A header of the same class and descriptor with the default value.
    virtual std::unique_ptr<MmsBinaryHeader> createEmpty() const;
    std::unique_ptr<MmsHeader> clone() const override { return cloneBinary(); }
    virtual std::unique_ptr<MmsBinaryHeader> cloneBinary() const = 0;

    const MmsHeaderDescriptor* descriptor() const { return descriptor_; }
    void setDescriptor(const MmsHeaderDescriptor* d) { descriptor_ = d; }
    void setPrototype(bool p) { prototype_ = p; }

protected:
    const MmsHeaderDescriptor* descriptor_ = nullptr;
    bool prototype_ = false;
};

template <class Derived, class Base>
class MmsHeaderKind : public Base {
public:
    using Base::Base;
    std::unique_ptr<MmsBinaryHeader> cloneBinary() const override {
        return std::make_unique<Derived>(static_cast<const Derived&>(*this));
    }
};

class MmsIntegerHeaderBase : public MmsBinaryHeader {
public:
    bool setValue(const std::string& text) override;
    bool decode(MmsPduDecoder& decoder) override;
    bool encodeValue(MmsPduEncoder& encoder) const override;
    bool valueString(std::string& out) const override;
    const char* kindName() const override { return "integer"; }
    bool integerValue(uint32_t& v) const override {
        v = value_;
        return true;
    }
    uint32_t value() const { return value_; }
    void set(uint32_t v) { value_ = v; }

protected:
    uint32_t value_ = 0;
};
class MmsIntegerHeader : public MmsHeaderKind<MmsIntegerHeader, MmsIntegerHeaderBase> {};

class MmsVersionHeader : public MmsHeaderKind<MmsVersionHeader, MmsIntegerHeaderBase> {
public:
    bool setValue(const std::string& text) override;
    bool valueString(std::string& out) const override;
};

class MmsDateHeader : public MmsHeaderKind<MmsDateHeader, MmsIntegerHeaderBase> {
public:
    bool setValue(const std::string& text) override;
    bool valueString(std::string& out) const override;
    const char* kindName() const override { return "date"; }
};

class MmsCharsetHeader : public MmsHeaderKind<MmsCharsetHeader, MmsIntegerHeaderBase> {
public:
    bool setValue(const std::string& text) override;
    bool valueString(std::string& out) const override;
    const char* kindName() const override { return "charset"; }
};

using MmsValueNames = std::vector<std::pair<std::string, uint8_t>>;

class MmsEnumerationHeaderBase : public MmsBinaryHeader {
public:
    bool setValue(const std::string& text) override;
    bool decode(MmsPduDecoder& decoder) override;
    bool encodeValue(MmsPduEncoder& encoder) const override;
    bool valueString(std::string& out) const override;
    const char* kindName() const override { return "enum"; }
    bool byteValue(uint8_t& v) const override {
        v = value_;
        return true;
    }
    uint8_t value() const { return value_; }
    void set(uint8_t v) { value_ = v; }
    void setNames(std::shared_ptr<const MmsValueNames> names) { names_ = std::move(names); }

protected:
    bool nameToByte(const std::string& text, uint8_t& out) const;
    std::string byteName(uint8_t b) const;
    uint8_t value_ = 0;
    std::shared_ptr<const MmsValueNames> names_;
};
class MmsEnumerationHeader : public MmsHeaderKind<MmsEnumerationHeader, MmsEnumerationHeaderBase> {};
class MmsYesNoHeader : public MmsHeaderKind<MmsYesNoHeader, MmsEnumerationHeaderBase> {};

class MmsMessageClassHeader : public MmsHeaderKind<MmsMessageClassHeader, MmsEnumerationHeaderBase> {
public:
    bool setValue(const std::string& text) override;
    bool decode(MmsPduDecoder& decoder) override;
    bool encodeValue(MmsPduEncoder& encoder) const override;
    bool valueString(std::string& out) const override;
    const char* kindName() const override { return "message-class"; }

private:
    std::string text_;
};

class MmsStringHeaderBase : public MmsBinaryHeader {
public:
    bool setValue(const std::string& text) override {
        value_ = text;
        return true;
    }
    bool valueString(std::string& out) const override {
        out = value_;
        return true;
    }
    const std::string* textValue() const override { return &value_; }
    const std::string& value() const { return value_; }

protected:
    std::string value_;
};

class MmsTextStringHeader : public MmsHeaderKind<MmsTextStringHeader, MmsStringHeaderBase> {
public:
    bool decode(MmsPduDecoder& decoder) override { return decoder.readTextString(value_); }
    bool encodeValue(MmsPduEncoder& encoder) const override {
        encoder.writeTextString(value_);
        return true;
    }
    const char* kindName() const override { return "text-string"; }
};

class MmsQuotedStringHeader : public MmsHeaderKind<MmsQuotedStringHeader, MmsStringHeaderBase> {
public:
    bool decode(MmsPduDecoder& decoder) override;
    bool encodeValue(MmsPduEncoder& encoder) const override;
    const char* kindName() const override { return "quoted-string"; }
};

class MmsEncodedStringHeaderBase : public MmsStringHeaderBase {
public:
    bool setValue(const std::string& text) override;
    bool decode(MmsPduDecoder& decoder) override;
    bool encodeValue(MmsPduEncoder& encoder) const override;
    const char* kindName() const override { return "encoded-string"; }
    int32_t charset() const { return charset_; }

protected:
    int32_t charset_ = 0;
};
class MmsEncodedStringHeader : public MmsHeaderKind<MmsEncodedStringHeader, MmsEncodedStringHeaderBase> {};

class MmsFromHeader : public MmsHeaderKind<MmsFromHeader, MmsEncodedStringHeaderBase> {
public:
    bool setValue(const std::string& text) override;
    bool decode(MmsPduDecoder& decoder) override;
    bool encodeValue(MmsPduEncoder& encoder) const override;
    bool valueString(std::string& out) const override;
    const char* kindName() const override { return "from"; }
};

class MmsSubjectHeader : public MmsHeaderKind<MmsSubjectHeader, MmsEncodedStringHeaderBase> {
public:
    bool decode(MmsPduDecoder& decoder) override;
    bool encodeValue(MmsPduEncoder& encoder) const override;
};

class MmsIndexedEncodedStringHeader
    : public MmsHeaderKind<MmsIndexedEncodedStringHeader, MmsEncodedStringHeaderBase> {
public:
    bool setValue(const std::string& text) override;
    bool decode(MmsPduDecoder& decoder) override;
    bool encodeValue(MmsPduEncoder& encoder) const override;
    const char* kindName() const override { return "indexed-encoded-string"; }

private:
    uint32_t index_ = 0;
};

class MmsEmptyHeader : public MmsHeaderKind<MmsEmptyHeader, MmsBinaryHeader> {
public:
    bool setValue(const std::string&) override { return true; }
    bool decode(MmsPduDecoder&) override { return true; }
    bool encodeValue(MmsPduEncoder&) const override { return true; }
    bool valueString(std::string& out) const override {
        out.clear();
        return true;
    }
    const char* kindName() const override { return "empty"; }
};

class MmsConstrainedHeader : public MmsHeaderKind<MmsConstrainedHeader, MmsBinaryHeader> {
public:
    bool setValue(const std::string& text) override;
    bool decode(MmsPduDecoder& decoder) override;
    bool encodeValue(MmsPduEncoder& encoder) const override;
    bool valueString(std::string& out) const override;
    const char* kindName() const override { return "constrained"; }
    const std::string* textValue() const override { return hasCode_ ? nullptr : &text_; }

private:
    bool hasCode_ = false;
    uint8_t code_ = 0;
    std::string text_;
};

class MmsMMFlagsHeader : public MmsHeaderKind<MmsMMFlagsHeader, MmsBinaryHeader> {
public:
    bool setValue(const std::string& text) override;
    bool decode(MmsPduDecoder& decoder) override;
    bool encodeValue(MmsPduEncoder& encoder) const override;
    bool valueString(std::string& out) const override;
    const char* kindName() const override { return "mmflags"; }

private:
    uint8_t token_ = 128;
    std::string flag_;
    int32_t charset_ = 0;
};

class MmsExpiryHeader : public MmsHeaderKind<MmsExpiryHeader, MmsBinaryHeader> {
public:
    bool setValue(const std::string&) override { return false; }
    bool decode(MmsPduDecoder& decoder) override;
    bool encodeValue(MmsPduEncoder& encoder) const override;
    bool valueString(std::string& out) const override;
    const char* kindName() const override { return "date"; }
    bool integerValue(uint32_t& v) const override {
        v = value_;
        return true;
    }
    bool isAbsolute() const { return token_ == 128; }
    int64_t secondsUntil(int64_t now) const { return isAbsolute() ? static_cast<int64_t>(value_) - now : value_; }
    void set(bool absolute, uint32_t value) {
        token_ = absolute ? 128 : 129;
        value_ = value;
    }

private:
    uint8_t token_ = 129;
    uint32_t value_ = 0;
};

class MmsIndexedDateHeader : public MmsHeaderKind<MmsIndexedDateHeader, MmsBinaryHeader> {
public:
    bool setValue(const std::string&) override { return false; }
    bool decode(MmsPduDecoder& decoder) override;
    bool encodeValue(MmsPduEncoder& encoder) const override;
    bool valueString(std::string& out) const override {
        out = std::to_string(date_);
        return true;
    }
    const char* kindName() const override { return "indexed-date"; }

private:
    uint32_t index_ = 0;
    uint32_t date_ = 0;
};

class MmsHeaderContainer {
public:
    MmsHeaderContainer() = default;
    MmsHeaderContainer(const MmsHeaderContainer& other);
    MmsHeaderContainer& operator=(const MmsHeaderContainer& other);
    virtual ~MmsHeaderContainer();

    virtual const MmsHeaderDictionary& dictionary() const = 0;

    MmsHeader* addHeader(std::unique_ptr<MmsHeader> header, bool allowDuplicates);
    std::unique_ptr<MmsHeader> createHeader(const std::string& name) const { return dictionary().createHeader(name); }
    MmsHeader* addHeaderFromText(const std::string& name, const std::string& text, bool allowDuplicates);
    void removeHeader(const std::string& name);
    MmsHeader* findHeader(const std::string& name) const;
    void findAllHeaders(const std::string& name, std::vector<MmsHeader*>& out) const;
    size_t headerCount() const { return headers_.size(); }
    MmsHeader* headerAt(size_t i) const { return i < headers_.size() ? headers_[i].get() : nullptr; }

    bool headerValueString(const std::string& name, std::string& out) const;
    const std::string* headerText(const std::string& name) const;
    uint8_t headerByte(const std::string& name) const;
    uint32_t headerInteger(const std::string& name) const;

    class MmsContentTypeHeader* contentTypeHeader() const;
    MmsContentType* contentType() const;
    bool setContentType(std::unique_ptr<MmsContentType> type);
    bool setContentTypeFromText(const std::string& text);
    void logHeaders(int level) const;

private:
    std::vector<std::unique_ptr<MmsHeader>> headers_;
    std::unordered_map<std::string, MmsHeader*> index_;
};

class MmsParameterContainer : public MmsHeaderContainer {
public:
    const MmsHeaderDictionary& dictionary() const override { return mms::parameterDictionary(); }
    int32_t charset() const;
    void setCharset(int32_t mib);
    bool parseParameters(const std::string& text);
    void renderParameters(std::string& out) const;
    // The parameters on the wire, each its name then its value; false when one fails.
    bool encodeParameters(MmsPduEncoder& encoder) const;
    bool decodeParameters(MmsPduDecoder& decoder);
};

class MmsContentType {
public:
    virtual ~MmsContentType();
    virtual std::string type() const = 0;
    virtual std::string subtype() const = 0;
    virtual std::unique_ptr<MmsContentType> clone() const = 0;
    virtual bool encode(MmsPduEncoder& encoder) const = 0;

    MmsParameterContainer& parameters() { return parameters_; }
    const MmsParameterContainer& parameters() const { return parameters_; }
    // "type/subtype;name=value..."
    std::string text() const;
    bool is(const char* type, const char* subtype) const;  // case-insensitive
    bool isMultipart() const;
    bool isAlternative() const;

    // A content type from its text form (never null).
    static std::unique_ptr<MmsContentType> fromText(const std::string& text);

protected:
    MmsParameterContainer parameters_;
};

class MmsEncodedContentType : public MmsContentType {
public:
    explicit MmsEncodedContentType(uint32_t code) : code_(mms::wellKnownContentType(code) ? code : 0) {}
    std::string type() const override;
    std::string subtype() const override;
    std::unique_ptr<MmsContentType> clone() const override { return std::make_unique<MmsEncodedContentType>(*this); }
    bool encode(MmsPduEncoder& encoder) const override;
    uint32_t code() const { return code_; }

private:
    uint32_t code_;
};

class MmsGeneralContentType : public MmsContentType {
public:
    MmsGeneralContentType(std::string type, std::string subtype);
    std::string type() const override { return type_; }
    std::string subtype() const override { return subtype_; }
    std::unique_ptr<MmsContentType> clone() const override { return std::make_unique<MmsGeneralContentType>(*this); }
    bool encode(MmsPduEncoder& encoder) const override;

private:
    std::string type_;
    std::string subtype_;
};

class MmsContentTypeHeader : public MmsHeaderKind<MmsContentTypeHeader, MmsBinaryHeader> {
public:
    MmsContentTypeHeader() = default;
    MmsContentTypeHeader(const MmsContentTypeHeader& other);
    bool setValue(const std::string& text) override;
    bool decode(MmsPduDecoder& decoder) override;
    bool encodeValue(MmsPduEncoder& encoder) const override;
    bool valueString(std::string& out) const override;
    const char* kindName() const override { return "content-type"; }
    MmsContentType* contentType() const { return type_.get(); }
    void setContentType(std::unique_ptr<MmsContentType> t) { type_ = std::move(t); }

private:
    std::unique_ptr<MmsContentType> type_;
};

class MmsContentDispositionHeader : public MmsHeaderKind<MmsContentDispositionHeader, MmsEnumerationHeaderBase> {
public:
    explicit MmsContentDispositionHeader(bool variant = false) : variant_(variant) {}
    bool setValue(const std::string& text) override;
    bool decode(MmsPduDecoder& decoder) override;
    bool encodeName(MmsPduEncoder& encoder) const override;
    bool encodeValue(MmsPduEncoder& encoder) const override;
    bool valueString(std::string& out) const override;
    const char* kindName() const override { return "content-disposition"; }
    MmsParameterContainer& parameters() { return parameters_; }

private:
    MmsParameterContainer parameters_;
    bool variant_;
};

class MmsMimePart : public MmsHeaderContainer {
public:
    MmsMimePart() = default;
    MmsMimePart(const uint8_t* bytes, size_t length, const std::string* contentTypeText);
    MmsMimePart(const MmsMimePart& other) = default;
    const MmsHeaderDictionary& dictionary() const override { return mms::partDictionary(); }

    void setBody(const uint8_t* bytes, size_t length);
    void setBody(const std::string& text) { setBody(reinterpret_cast<const uint8_t*>(text.data()), text.size()); }
    const uint8_t* body() const { return body_.data(); }
    size_t bodyLength() const { return body_.empty() ? 0 : body_.size() - 1; }
    // The body up to its first NUL.
    std::string bodyText() const;
    std::string bodyBytes() const { return std::string(reinterpret_cast<const char*>(body_.data()), bodyLength()); }
    void log(int level) const;

private:
    std::vector<uint8_t> body_;  // with one trailing NUL when set
};

class MmsMessage : public MmsHeaderContainer {
public:
    MmsMessage() = default;
    MmsMessage(const MmsMessage& other);
    const MmsHeaderDictionary& dictionary() const override { return mms::pduDictionary(); }

    bool addPart(std::unique_ptr<MmsMimePart>& part);
    MmsMimePart* addPartFromData(const uint8_t* bytes, size_t length, const std::string& contentType);
    size_t partCount() const { return parts_.size(); }
    MmsMimePart* partAt(size_t i) const { return i < parts_.size() ? parts_[i].get() : nullptr; }

    bool addTo(const std::string& address, bool allowDuplicates);
    bool setFrom(const std::string& address);
    bool setSubject(const std::string& text);
    bool setMessageType(uint8_t type);
    uint8_t messageType() const;
    bool isSendRequest() const { return messageType() == mms::type::kSendReq; }
    bool hasEmptyBody() const;
    static bool isTransientStatus(uint8_t status) { return status >= 0xC0 && status <= 0xCF; }

    bool ensureContentType();
    bool prepareForSending();
    void log(int level) const;

private:
    std::vector<std::unique_ptr<MmsMimePart>> parts_;
};

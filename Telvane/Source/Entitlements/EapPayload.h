#pragma once
// EAP packets (RFC 3748) and EAP-AKA packets (RFC 4187) as bytes and fields: decode, encode and
// the printable form for logs. Failures are logic errors; deserialize() turns them into nothing.
#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace EAP {

using Bytes = std::vector<uint8_t>;

class Payload {
public:
    Payload() = default;
    Payload(uint8_t code, uint8_t identifier) : code_(code), identifier_(identifier) {}
    virtual ~Payload() = default;

    virtual std::string print() const;
    // Returns the declared length.
    virtual size_t decode(const Bytes& bytes);
    virtual void encode(size_t size);
    virtual size_t minimumSize() const { return 4; }

    // Encodes first when nothing is held yet; a decoded payload gives back its bytes.
    Bytes serialize();
    void decodeFrom(const std::shared_ptr<Payload>& other);

    uint8_t code() const { return code_; }
    uint8_t identifier() const { return identifier_; }
    const Bytes& bytes() const { return buffer_; }

protected:
    void writeLength();
    uint8_t code_ = 0;
    uint8_t identifier_ = 0;
    Bytes buffer_;
    size_t position_ = 0;
};

class ReqRespPayload : public Payload {
public:
    ReqRespPayload() = default;
    // Code 1 (Request) when isRequest, else 2 (Response).
    ReqRespPayload(bool isRequest, uint8_t type, uint8_t identifier, Bytes typeData)
        : Payload(isRequest ? 1 : 2, identifier), type_(type), typeData_(std::move(typeData)) {}

    std::string print() const override;
    size_t decode(const Bytes& bytes) override;
    void encode(size_t size) override;
    size_t minimumSize() const override { return 5; }
    uint8_t type() const { return type_; }

protected:
    uint8_t type_ = 0;
    Bytes typeData_;
};

namespace AKA {

enum Attribute : uint8_t {
    AT_RAND = 1,
    AT_AUTN = 2,
    AT_RES = 3,
    AT_AUTS = 4,
    AT_PADDING = 6,
    AT_NONCE_MT = 7,
    AT_PERMANENT_ID_REQ = 10,
    AT_ZEZ = 11,
    AT_NOTIFICATION = 12,
    AT_ANY_ID_REQ = 13,
    AT_IDENTITY = 14,
    AT_VERSION_LIST = 15,
    AT_SELECTED_VERSION = 16,
    AT_FULLAUTH_ID_REQ = 17,
    AT_COUNTER = 19,
    AT_COUNTER_TOO_SMALL = 20,
    AT_NONCE_S = 21,
    AT_CLIENT_ERROR_CODE = 22,
    AT_MAX_NON_SKIPPABLE = 127,
    AT_IV = 129,
    AT_ENCR_DATA = 130,
    AT_NEXT_PSEUDONYM = 132,
    AT_NEXT_REAUTH_ID = 133,
    AT_CHECKCODE = 134,
    AT_RESULT_IND = 135,
    AT_MAX = 255,
};
const char* attributeName(uint8_t type);

class AttributeOutOfRange : public std::out_of_range {
public:
    explicit AttributeOutOfRange(uint8_t type);
};

class Payload : public ReqRespPayload {
public:
    Payload() = default;
    Payload(bool isRequest, uint8_t identifier, uint8_t subtype)
        : ReqRespPayload(isRequest, 23, identifier, {}), subtype_(subtype) {}

    std::string print() const override;
    size_t decode(const Bytes& bytes) override;
    void encode(size_t size) override;
    size_t minimumSize() const override { return 8; }

    uint8_t subtype() const { return subtype_; }
    const std::map<uint8_t, Bytes>& attributes() const { return attributes_; }
    void setAttribute(uint8_t type, Bytes value) { attributes_[type] = std::move(value); }

private:
    uint8_t subtype_ = 0;
    std::map<uint8_t, Bytes> attributes_;
};

}  // namespace AKA

// The most specific payload of the bytes, or nothing for a malformed packet.
std::shared_ptr<Payload> deserialize(const Bytes& bytes);

}  // namespace EAP

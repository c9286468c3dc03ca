#include "Telvane/Source/Entitlements/EapPayload.h"

namespace EAP {

namespace {

const char* codeName(uint8_t code) {
    switch (code) {
        case 1: return "Request";
        case 2: return "Response";
        case 3: return "Success";
        case 4: return "Failure";
        default: return "????";
    }
}

const char* typeName(uint8_t type) {
    switch (type) {
        case 1: return "Identity";
        case 2: return "Notification";
        case 3: return "NAK";
        case 4: return "MD5Challenge";
        case 5: return "OTP";
        case 6: return "GTC";
        case 23: return "EAP-AKA";
        case 254: return "Expanded";
        case 255: return "Experimental";
        default: return "????";
    }
}

const char* subtypeName(uint8_t subtype) {
    switch (subtype) {
        case 1: return "Challenge";
        case 2: return "Auth Reject";
        case 4: return "Sync Fail";
        case 5: return "Identity";
        case 10: return "SIM Start";
        case 11: return "SIM Challenge";
        case 12: return "SIM Notification";
        case 13: return "SIM Reauth";
        case 14: return "Client Error";
        default: return "????";
    }
}

struct AttributeRule {
    int fixedUnits;  // 0: free size
    bool reserved;
};

AttributeRule ruleFor(uint8_t type) {
    switch (type) {
        case AKA::AT_RAND: case AKA::AT_AUTN: case AKA::AT_ZEZ: case AKA::AT_NONCE_S: return {5, true};
        case AKA::AT_AUTS: return {4, false};
        case AKA::AT_IV: return {5, false};
        case AKA::AT_NONCE_MT: case AKA::AT_PERMANENT_ID_REQ: case AKA::AT_ANY_ID_REQ:
        case AKA::AT_COUNTER_TOO_SMALL: return {1, true};
        case AKA::AT_NOTIFICATION: case AKA::AT_SELECTED_VERSION: case AKA::AT_FULLAUTH_ID_REQ:
        case AKA::AT_COUNTER: case AKA::AT_CLIENT_ERROR_CODE: return {1, false};
        case AKA::AT_ENCR_DATA: case AKA::AT_CHECKCODE: case AKA::AT_RESULT_IND: return {0, true};
        default: return {0, false};
    }
}

}  // namespace

namespace AKA {

const char* attributeName(uint8_t type) {
    switch (type) {
        case AT_RAND: return "RAND";
        case AT_AUTN: return "AUTN";
        case AT_RES: return "RES";
        case AT_AUTS: return "AUTS";
        case AT_PADDING: return "PADDING";
        case AT_NONCE_MT: return "NONCE_MT";
        case AT_PERMANENT_ID_REQ: return "PERMANENT ID REQ";
        case AT_ZEZ: return "ZEZ";
        case AT_NOTIFICATION: return "NOTIFICATION";
        case AT_ANY_ID_REQ: return "ANY ID REQ";
        case AT_IDENTITY: return "IDENTITY";
        case AT_VERSION_LIST: return "VERSION LIST";
        case AT_SELECTED_VERSION: return "SELECTED VERSION";
        case AT_FULLAUTH_ID_REQ: return "ID REQ";
        case AT_COUNTER: return "COUNTER";
        case AT_COUNTER_TOO_SMALL: return "COUNTER TOO SMALL";
        case AT_NONCE_S: return "NONCE S";
        case AT_CLIENT_ERROR_CODE: return "CLIENT ERROR CODE";
        case AT_MAX_NON_SKIPPABLE: return "MAX NON-SKIPPABLE";
        case AT_IV: return "IV";
        case AT_ENCR_DATA: return "ENCR DATA";
        case AT_NEXT_PSEUDONYM: return "NEXT PSEUDONYM";
        case AT_NEXT_REAUTH_ID: return "NEXT REAUTH ID";
        case AT_CHECKCODE: return "CHECKCODE";
        case AT_RESULT_IND: return "RESULT IND";
        case AT_MAX: return "MAX";
        default: return "????";
    }
}

AttributeOutOfRange::AttributeOutOfRange(uint8_t type)
    : std::out_of_range(std::string("Invalid Attribute Size for Type ") + attributeName(type)) {}

}  // namespace AKA

std::string Payload::print() const {
    std::string text = std::string("Code: ") + codeName(code_) + "\n";
    text += "Ident: ";
    text.push_back(static_cast<char>(identifier_));
    text += "\n";
    return text;
}

size_t Payload::decode(const Bytes& bytes) {
    if (bytes.size() < 4) throw std::out_of_range("Invalid Payload");
    buffer_ = bytes;
    code_ = buffer_[0];
    identifier_ = buffer_[1];
    const size_t length = (size_t(buffer_[2]) << 8) | buffer_[3];
    // The length counts the 4-byte header itself: a smaller one would leave no packet at all.
    if (length < 4 || length > buffer_.size()) throw std::out_of_range("Invalid Payload Length");
    buffer_.resize(length);
    position_ = 4;
    return length;
}

void Payload::writeLength() {
    buffer_[2] = static_cast<uint8_t>(buffer_.size() >> 8);
    buffer_[3] = static_cast<uint8_t>(buffer_.size());
}

void Payload::encode(size_t size) {
    if (size < Payload::minimumSize()) throw std::invalid_argument("Invalid Minimum Size");
    if (code_ == 0 || code_ > 4) throw std::out_of_range("Invalid Code");
    buffer_.assign(size, 0);
    if (buffer_.size() < 4) throw std::out_of_range("Invalid data length");
    buffer_[0] = code_;
    buffer_[1] = identifier_;
    writeLength();
}

Bytes Payload::serialize() {
    if (buffer_.empty()) encode(minimumSize());
    return buffer_;
}

void Payload::decodeFrom(const std::shared_ptr<Payload>& other) {
    if (!other) throw std::invalid_argument("Invalid Payload");
    decode(other->buffer_);
}

std::string ReqRespPayload::print() const { return Payload::print() + "Type: " + typeName(type_) + "\n"; }

size_t ReqRespPayload::decode(const Bytes& bytes) {
    const size_t length = Payload::decode(bytes);
    if (buffer_.size() < 5) throw std::out_of_range("Invalid Request/Response Payload");
    type_ = buffer_[4];
    position_ = 5;
    return length;
}

void ReqRespPayload::encode(size_t size) {
    if (size < ReqRespPayload::minimumSize()) throw std::invalid_argument("Invalid Size");
    Payload::encode(size);
    if (type_ == 0) throw std::out_of_range("Invalid Type");
    buffer_[4] = type_;
    buffer_.insert(buffer_.end(), typeData_.begin(), typeData_.end());
    if (buffer_.size() > 0xffff) throw std::out_of_range("Invalid data length");
    writeLength();
}

namespace AKA {

std::string Payload::print() const {
    std::string text = ReqRespPayload::print() + "Sub-Type: " + subtypeName(subtype_) + "\nAttributes: \n";
    for (const auto& [type, value] : attributes_)
        text += std::string(attributeName(type)) + " Length: " + std::to_string(value.size()) + "\n";
    return text;
}

size_t Payload::decode(const Bytes& bytes) {
    const size_t length = ReqRespPayload::decode(bytes);
    if (buffer_.size() < 8) throw std::out_of_range("Invalid AKA Payload");
    subtype_ = buffer_[5];
    size_t p = 8;
    std::map<uint8_t, Bytes> attributes;
    while (p < buffer_.size()) {
        const uint8_t type = buffer_[p++];
        if (p >= buffer_.size()) throw AttributeOutOfRange(type);
        const uint8_t units = buffer_[p++];
        const AttributeRule rule = ruleFor(type);
        if (rule.fixedUnits != 0 && units != rule.fixedUnits) throw AttributeOutOfRange(type);
        const size_t total = size_t(units) * 4;
        if (units == 0 || buffer_.size() - p < total - 2) throw AttributeOutOfRange(type);
        if (type != AT_MAX_NON_SKIPPABLE && type != AT_MAX) {
            if (rule.reserved) {
                if (total < 4) throw AttributeOutOfRange(type);
                attributes[type] = Bytes(buffer_.begin() + p + 2, buffer_.begin() + p + (total - 2));
            } else {
                attributes[type] = Bytes(buffer_.begin() + p, buffer_.begin() + p + (total - 2));
            }
        }
        p += total - 2;
    }
    attributes_ = std::move(attributes);
    position_ = p;
    return length;
}

void Payload::encode(size_t size) {
    if (size < Payload::minimumSize()) throw std::invalid_argument("Invalid size");
    ReqRespPayload::encode(size);
    if (type_ != 23) throw std::invalid_argument("Invalid Type");
    if (subtype_ < 1 || subtype_ > 14) throw std::out_of_range("Invalid AKA SubType");
    buffer_[5] = subtype_;
    buffer_[6] = 0;
    buffer_[7] = 0;
    for (const auto& [type, value] : attributes_) {
        if (type == 0) throw std::out_of_range("Invalid Attribute Type");
        Bytes attribute{type, 0};
        if (type == AT_RES) {
            const size_t bits = value.size() * 8;
            attribute.push_back(static_cast<uint8_t>(bits >> 8));
            attribute.push_back(static_cast<uint8_t>(bits));
            attribute.insert(attribute.end(), value.begin(), value.end());
            while (attribute.size() % 4) attribute.push_back(0);
        } else if (type == AT_ZEZ) {
            if (value.size() != 16) throw AttributeOutOfRange(AT_ZEZ);
            attribute.push_back(0);
            attribute.push_back(0);
            attribute.insert(attribute.end(), value.begin(), value.end());
        } else {
            attribute.insert(attribute.end(), value.begin(), value.end());
        }
        if (attribute.size() / 4 > 255) throw AttributeOutOfRange(type);
        attribute[1] = type == AT_RES || type == AT_ZEZ ? static_cast<uint8_t>(attribute.size() / 4)
                                                        : static_cast<uint8_t>((value.size() + 5) / 4);
        buffer_.insert(buffer_.end(), attribute.begin(), attribute.end());
    }
    if (buffer_.size() > 0xffff) throw std::out_of_range("Invalid data length");
    writeLength();
}

}  // namespace AKA

std::shared_ptr<Payload> deserialize(const Bytes& bytes) {
    try {
        auto plain = std::make_shared<Payload>();
        plain->decode(bytes);
        if (plain->code() != 1 && plain->code() != 2) return plain;
        auto reqResp = std::make_shared<ReqRespPayload>();
        reqResp->decode(bytes);
        if (reqResp->type() != 23) return reqResp;
        auto aka = std::make_shared<AKA::Payload>();
        aka->decode(bytes);
        return aka;
    } catch (const std::exception&) {
        return nullptr;
    }
}

}  // namespace EAP

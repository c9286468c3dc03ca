/*
 * Gives received bytes a form that can be asked for TLVs, and turns typed request values into
 * bytes. A failed parse is not reported at once but kept in error_, and ResponseBase puts the
 * modem's own result into the same field. In the other direction the wrappers of a request write
 * their TLVs one after another into a body, which QMIServiceMsg::create parses into the list that
 * the client sends.
 */
#include "kestros/qmi/MessageBase.h"

#include "kestros/log/Log.h"
#include "kestros/qmi/Client.h"

namespace kestros::qmi {

std::string asString(int32_t error) { return qmiErrorName(error); }

MessageBase::ParsingErrorHandler MessageBase::sParsingErrorHandler;

MessageBase::MessageBase(std::span<const uint8_t> bytes) {
    auto parsed = parseMessage(bytes);
    if (!parsed) {
        error_ = kQmiErrMalformedMsg;
        return;
    }
    id_ = parsed->id;
    tlvs_ = std::move(parsed->tlvs);
}

MessageBase::MessageBase(uint16_t messageId, int32_t error) : id_(messageId), error_(error) {}

// The first TLV of that type wins. The pointer leads into tlvs_, so it is valid only while the
// message lives and validateMsgId has not cleared it.
const uint8_t* MessageBase::findTlvValue(uint16_t tlvId, size_t& length) const {
    length = 0;
    if (tlvId > 0xff) return nullptr;
    for (const Tlv& t : tlvs_) {
        if (t.type != tlvId) continue;
        length = t.value.size();
        // An empty value still exists: point at something that is not null.
        static const uint8_t kNothing = 0;
        return t.value.empty() ? &kNothing : t.value.data();
    }
    return nullptr;
}

// A message with a foreign id is emptied, so nobody reads its TLVs as those of the expected one.
// An error that was already set is kept.
void MessageBase::validateMsgId(uint16_t expected) {
    if (id_ == expected) return;
    KESTROS_LOG(log::kErr, "qmi: message 0x{:04x} where 0x{:04x} was expected", id_, expected);
    id_ = expected;
    tlvs_.clear();
    if (error_ == 0) error_ = kQmiErrMalformedMsg;
}

// The handler's return value becomes the result of the read that failed, so a handler can declare
// a misfit dealt with.
bool MessageBase::parsingError(uint16_t messageId, uint16_t tlvId, const uint8_t* value, size_t length) {
    if (sParsingErrorHandler) return sParsingErrorHandler(messageId, tlvId, value, length);
    KESTROS_LOG(log::kErr, "qmi: message 0x{:04x}: TLV 0x{:02x} of {} bytes does not hold its record", messageId,
                tlvId, length);
    return false;
}

// Status and code are little-endian: 01 00 30 00 is status 1 with code 48, so error_ becomes 48,
// while 01 00 00 00 gives kQmiErrInternal.
ResponseBase::ResponseBase(std::span<const uint8_t> bytes) : MessageBase(bytes) {
    if (error_ != 0) return;
    size_t length = 0;
    const uint8_t* result = findTlvValue(0x02, length);
    if (!result || length < 4) {
        error_ = kQmiErrMalformedMsg;
        return;
    }
    const uint16_t status = static_cast<uint16_t>(result[0] | (result[1] << 8));
    const uint16_t code = static_cast<uint16_t>(result[2] | (result[3] << 8));
    // A failed result without a code is still a failure.
    error_ = status == 0 ? 0 : (code != 0 ? int32_t{code} : static_cast<int32_t>(kQmiErrInternal));
}

MutableMessageBase::MutableMessageBase(const MutableMessageBase& other) : id_(other.id_) {
    tlvs_.reserve(other.tlvs_.size());
    // Cloning gives the copy its own values; changing one request leaves the other alone.
    for (const auto& w : other.tlvs_) tlvs_.push_back(w->clone());
}

MutableMessageBase& MutableMessageBase::operator=(const MutableMessageBase& other) {
    if (this != &other) *this = MutableMessageBase(other);
    return *this;
}

Bytes MutableMessageBase::body() const {
    size_t total = 0;
    for (const auto& w : tlvs_) total += w->getSize();
    Bytes out(total);
    uint8_t* cursor = out.data();
    // Each write moves the shared cursor past its own TLV. The check below holds only if getSize
    // and write agree for every wrapper.
    for (const auto& w : tlvs_) w->write(cursor);
    KESTROS_ASSERT(static_cast<size_t>(cursor - out.data()) == total);
    return out;
}

std::unique_ptr<QMIServiceMsg> QMIServiceMsg::create(const MutableMessageBase& request) {
    auto msg = std::unique_ptr<QMIServiceMsg>(new QMIServiceMsg);
    msg->message_.id = request.messageId();
    auto tlvs = parseTlvs(request.body());
    // The wrappers wrote this run themselves, so it always parses.
    KESTROS_ASSERT(tlvs.ok());
    msg->message_.tlvs = std::move(*tlvs);
    return msg;
}

std::unique_ptr<QMIServiceMsg> QMIServiceMsg::received(Message message) {
    auto msg = std::unique_ptr<QMIServiceMsg>(new QMIServiceMsg);
    msg->message_ = std::move(message);
    return msg;
}

std::unique_ptr<QMIServiceMsg> QMIServiceMsg::failed(uint16_t messageId, int32_t error) {
    auto msg = std::unique_ptr<QMIServiceMsg>(new QMIServiceMsg);
    msg->message_.id = messageId;
    // Zero would read as no error, so a failure reported without a code gets one.
    msg->transportError_ = error != 0 ? error : kQmiErrInternal;
    return msg;
}

}  // namespace kestros::qmi

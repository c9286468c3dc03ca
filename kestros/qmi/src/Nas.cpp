/*
 * Writes the values of request TLVs and reads signal records from received messages. Encoders put
 * out only the value, low byte first, and advance the caller's cursor without checking for room,
 * so the buffer must be sized beforehand. Reading finds the record's TLV, takes its fields in wire
 * order and runs the caller's block only if the value is exactly as long as the record.
 */
#include "kestros/qmi/Nas.h"

namespace kestros::qmi::nas {
namespace tlv {
namespace {

void put8(uint8_t*& cursor, uint8_t v) { *cursor++ = v; }
void put16(uint8_t*& cursor, uint16_t v) {
    *cursor++ = static_cast<uint8_t>(v & 0xff);
    *cursor++ = static_cast<uint8_t>(v >> 8);
}

}  // namespace

void Switch::encode(uint8_t*& cursor) const { put8(cursor, on ? 1 : 0); }

bool ThresholdList::append(int16_t v) {
    if (values.size() >= kMaxValues) return false;
    values.push_back(v);
    return true;
}

void ThresholdList::encode(uint8_t*& cursor) const {
    // The count is one byte; a list is never let past it (append refuses).
    KESTROS_ASSERT(values.size() <= kMaxValues);
    put8(cursor, static_cast<uint8_t>(values.size()));
    // The cast keeps the bit pattern: -1000 is 0xfc18 and goes out as 18 fc.
    for (int16_t v : values) put16(cursor, static_cast<uint16_t>(v));
}

void Indicator::encode(uint8_t*& cursor) const {
    put8(cursor, report);
    put8(cursor, delta);
}

void WideIndicator::encode(uint8_t*& cursor) const {
    put8(cursor, report);
    put16(cursor, delta);
}

}  // namespace tlv

namespace {

// Takes fields in order while the value has room for them, counting what they used.
class FieldReader {
public:
    FieldReader(const uint8_t* value, size_t length) : value_(value), length_(length) {}
    bool i8(int8_t& out) {
        // used_ never passes length_, so this unsigned subtraction cannot wrap.
        if (length_ - used_ < 1) return false;
        out = static_cast<int8_t>(value_[used_]);
        used_ += 1;
        return true;
    }
    bool i16(int16_t& out) {
        if (length_ - used_ < 2) return false;
        // Joined as unsigned and then reinterpreted: a6 ff becomes 0xffa6, which is -90.
        out = static_cast<int16_t>(static_cast<uint16_t>(value_[used_] | (value_[used_ + 1] << 8)));
        used_ += 2;
        return true;
    }
    size_t used() const { return used_; }

private:
    const uint8_t* value_;
    size_t length_;
    size_t used_ = 0;
};

// A missing TLV gives false without consulting parsingError. A misfit returns whatever
// parsingError says, and the block is not run even if that is true.
template <class Record, class Decode>
bool readRecord(const MessageBase& message, Decode decode, const std::function<void(const Record&)>& block) {
    size_t length = 0;
    const uint8_t* value = message.findTlvValue(Record::kTlvId, length);
    if (!value) return false;
    Record record{};
    FieldReader reader(value, length);
    decode(reader, record);
    // Shorter and longer values alike fail: an empty one too, although no field overran it.
    if (reader.used() != length || length != Record::kLength) return MessageBase::parsingError(message.messageId(), Record::kTlvId, value, length);
    if (block) block(record);
    return true;
}

}  // namespace

bool readLteSigInfo(const MessageBase& message, const std::function<void(const tlv::LteSigInfo&)>& block) {
    // The chain stops at the first field without room. Five bytes give rssi, rsrq and rsrp, then
    // snr finds one byte left, so 4 of 5 are used and the read fails.
    return readRecord<tlv::LteSigInfo>(
        message,
        [](FieldReader& r, tlv::LteSigInfo& s) { (void)(r.i8(s.rssi) && r.i8(s.rsrq) && r.i16(s.rsrp) && r.i16(s.snr)); },
        block);
}

bool readWcdmaSigInfo(const MessageBase& message, const std::function<void(const tlv::WcdmaSigInfo&)>& block) {
    return readRecord<tlv::WcdmaSigInfo>(
        message, [](FieldReader& r, tlv::WcdmaSigInfo& s) { (void)(r.i8(s.rssi) && r.i16(s.ecio)); }, block);
}

}  // namespace kestros::qmi::nas

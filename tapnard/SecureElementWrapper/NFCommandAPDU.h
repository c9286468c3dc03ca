#pragma once

// A command APDU as it arrives from a reader or a client: the header, Lc and the command data,
// and Le. Byte 4 always opens an Lc field (0x00 for the two-byte extended form), so a header
// alone or a header with only Le is not a command this daemon accepts.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tapnard {

class NFCommandAPDU {
public:
    // Nothing when the bytes are not a well-formed command.
    static std::optional<NFCommandAPDU> initWithBytes(std::span<const uint8_t> bytes);
    static std::optional<NFCommandAPDU> initWithBytes(const uint8_t* bytes, uint32_t length) {
        return initWithBytes(std::span<const uint8_t>(bytes, bytes ? length : 0));
    }

    uint8_t clss() const { return class_; }
    uint8_t instruction() const { return instruction_; }
    uint8_t p1() const { return p1_; }
    uint8_t p2() const { return p2_; }
    // Lc: the number of command data bytes, 0 when there are none.
    int32_t payloadLength() const { return payloadLength_; }
    // Le: the number of response bytes expected, 0 when the command carries no Le.
    int32_t lengthExpected() const { return lengthExpected_; }
    const std::vector<uint8_t>& payload() const { return data_; }
    const uint8_t* payloadBytes() const { return data_.data(); }

    // Only CLA and INS are looked at; CLA is tested first.
    bool isOseSelectCommand() const { return class_ == 0x00 && instruction_ == 0xA4; }
    bool isSendCertificateCommand() const { return class_ == 0x80 && instruction_ == 0xD8; }
    bool isGetVasDataCommand() const { return class_ == 0x80 && instruction_ == 0xCA; }
    bool isGetMoreVasDataCommand() const { return class_ == 0x80 && instruction_ == 0xC0; }

private:
    NFCommandAPDU() = default;

    uint8_t class_ = 0;
    uint8_t instruction_ = 0;
    uint8_t p1_ = 0;
    uint8_t p2_ = 0;
    int32_t payloadLength_ = 0;
    int32_t lengthExpected_ = 0;
    std::vector<uint8_t> data_;
};

}  // namespace tapnard

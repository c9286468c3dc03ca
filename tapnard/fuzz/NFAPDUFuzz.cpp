// Command APDUs come from any reader in the field and from clients; responses from the secure
// element. Whatever the bytes, parsing must not crash, and what it accepts must agree with the
// bytes it was made from.
#include "FuzzSupport.h"
#include "tapnard/SecureElementWrapper/NFCommandAPDU.h"
#include "tapnard/SecureElementWrapper/NFResponseAPDU.h"

using namespace kestros;
using namespace tapnard;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    fuzz::temporaryRoot();
    std::span<const uint8_t> in(data, size);

    if (auto cmd = NFCommandAPDU::initWithBytes(in)) {
        if (size < 5) fuzz::fail("accepted a command shorter than five bytes");
        if (cmd->clss() != data[0] || cmd->instruction() != data[1] || cmd->p1() != data[2] || cmd->p2() != data[3])
            fuzz::fail("header differs from the bytes");
        if (cmd->payloadLength() < 0 || size_t(cmd->payloadLength()) != cmd->payload().size())
            fuzz::fail("payload length differs from the payload");
        size_t header = data[4] ? 5 : 7;
        if (header + cmd->payload().size() > size) fuzz::fail("payload runs past the input");
        if (!std::equal(cmd->payload().begin(), cmd->payload().end(), data + header))
            fuzz::fail("payload is not the bytes after the header");
        if (cmd->lengthExpected() < 0 || cmd->lengthExpected() > 0xFFFF) fuzz::fail("Le out of range");
        (void)cmd->isOseSelectCommand();
        (void)cmd->isGetVasDataCommand();
    }

    auto response = NFResponseAPDU::initWithData(in);
    if (response.has_value() != (size >= 2)) fuzz::fail("response accepted or refused by the wrong length");
    if (response) {
        if (response->status() != (uint32_t(data[size - 2]) << 8 | data[size - 1])) fuzz::fail("wrong status word");
        if (response->response().size() != size - 2) fuzz::fail("body is not the bytes before the status word");
        if (response->data().size() != size) fuzz::fail("data is not the whole response");
    }
    return 0;
}

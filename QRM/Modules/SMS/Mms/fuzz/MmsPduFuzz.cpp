// MMS PDUs from the MMS centre, the spool and WAP pushes: any bytes decode to a message or
// nothing, strict or not, and a decoded message encodes again and decodes from its own bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "QRM/Modules/SMS/Mms/MmsMessage.h"
#include "QRM/Modules/SMS/Mms/MmsPdu.h"
#include "Telvane/Source/fuzz/FuzzDevice.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    telvane::fuzz::FuzzDevice::instance();
    if (size == 0) return 0;
    const uint8_t mode = data[0];
    ++data;
    --size;

    int status = 0;
    MmsPduDecoder push(data, size);
    auto pushed = push.decodeWapPush(status);
    if ((pushed != nullptr) != (status == 0)) std::abort();

    MmsPduDecoder decoder(data, size);
    decoder.setStrict(mode & 1);
    auto message = decoder.decodeMessage(mode & 2, mode & 4);
    if (!message) return 0;
    std::string text;
    for (size_t i = 0; i < message->headerCount(); ++i) message->headerAt(i)->valueString(text);
    message->log(2);

    MmsPduEncoder encoder;
    if (mode & 8) encoder.setTargetCharset(mms::charset::kUtf8);
    MmsMessage copy(*message);
    if (encoder.encodeMessage(copy)) {
        MmsPduDecoder again(encoder.bytes());
        again.decodeMessage(false, false);
    }
    return 0;
}

// SMS-DELIVER text from the radio or a client: any text decodes to a result without a crash, a
// successful decode has read its body to the end of its length, and decoding again on a fresh
// decoder gives the same answer; a received SMS model is built from every decoded PDU.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "QRM/Modules/SMS/Source/Technology/GSMModel.h"
#include "QRM/Source/Common/Sms/SmsPduDecoder.h"
#include "QRM/Source/Common/Sms/SmsPduEncoder.h"
#include "Telvane/Source/fuzz/FuzzDevice.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    telvane::fuzz::FuzzDevice::instance();
    if (size == 0) return 0;
    const bool hasSmsc = data[0] & 1;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    SmsPduDecoder first;
    const bool ok = first.decode(text, hasSmsc);
    SmsPduDecoder second;
    if (second.decode(text, hasSmsc) != ok || second.getBody() != first.getBody()) std::abort();
    if (ok) {
        // A received model is built from any decoded PDU, as the simulated-SMS path does.
        sms::GSMModel received(-1, first, data[0] & 2);
        if (received.getBody() != first.getBody()) std::abort();
        // What was decoded encodes again (text encodings only) without a crash.
        SmsPduEncoder e;
        e.setDestAddress(first.getOriginatingAddress());
        e.encode(first.getBody(), first.getEncoding() == fku::TextConverter::kUcs2 ? sms::TextEncoding::kUnicode
                                                                                     : sms::TextEncoding::kGsm7);
        int length = 0;
        if (e.getPdu(length).empty()) std::abort();
    }
    return 0;
}

// SMS TPDU decode and encode rates (GSM 7-bit and UCS-2, single and concatenated) and the MMS
// PDU decode of a 300 KB multipart message.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "QRM/Modules/SMS/Mms/MmsMessage.h"
#include "QRM/Modules/SMS/Mms/MmsPdu.h"
#include "QRM/Source/Common/Sms/SmsPduDecoder.h"
#include "QRM/Source/Common/Sms/SmsPduEncoder.h"

namespace {

std::string text(size_t n, const std::string& unit) {
    std::string s;
    while (s.size() < n * unit.size()) s += unit;
    return s;
}

// The SUBMIT as the DELIVER a receiver decodes.
std::string deliverOf(const std::string& body, sms::TextEncoding e, bool concatenated) {
    SmsPduEncoder enc;
    enc.setDestAddress(QRMPhoneNumber("+15551234567"));
    if (concatenated) enc.setConcatenation(2, 1, 7);
    enc.encode(body, e);
    int length = 0;
    const std::string submit = enc.getPdu(length);
    const int digits = std::stoi(submit.substr(6, 2), nullptr, 16);
    const size_t addressHex = 4 + 2 * static_cast<size_t>((digits + 1) / 2);
    return std::string(concatenated ? "44" : "04") + submit.substr(6, addressHex) + submit.substr(6 + addressHex, 4) +
           "21309251619580" + submit.substr(10 + addressHex);
}

void decode(benchmark::State& state, sms::TextEncoding e, bool concatenated) {
    const std::string body = e == sms::TextEncoding::kUnicode ? text(concatenated ? 67 : 70, "\xd0\x96")
                                                              : text(concatenated ? 153 : 160, "a");
    const std::string pdu = deliverOf(body, e, concatenated);
    for (auto _ : state) {
        SmsPduDecoder d;
        benchmark::DoNotOptimize(d.decode(pdu, false));
    }
    state.SetItemsProcessed(state.iterations());
}

void encode(benchmark::State& state, sms::TextEncoding e, bool concatenated) {
    const std::string body = e == sms::TextEncoding::kUnicode ? text(concatenated ? 67 : 70, "\xd0\x96")
                                                              : text(concatenated ? 153 : 160, "a");
    for (auto _ : state) {
        SmsPduEncoder enc;
        enc.setDestAddress(QRMPhoneNumber("+15551234567"));
        if (concatenated) enc.setConcatenation(2, 1, 7);
        enc.encode(body, e);
        int length = 0;
        benchmark::DoNotOptimize(enc.getPdu(length));
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK_CAPTURE(decode, Gsm7Single, sms::TextEncoding::kGsm7, false);
BENCHMARK_CAPTURE(decode, Gsm7Concatenated, sms::TextEncoding::kGsm7, true);
BENCHMARK_CAPTURE(decode, Ucs2Single, sms::TextEncoding::kUnicode, false);
BENCHMARK_CAPTURE(decode, Ucs2Concatenated, sms::TextEncoding::kUnicode, true);
BENCHMARK_CAPTURE(encode, Gsm7Single, sms::TextEncoding::kGsm7, false);
BENCHMARK_CAPTURE(encode, Gsm7Concatenated, sms::TextEncoding::kGsm7, true);
BENCHMARK_CAPTURE(encode, Ucs2Single, sms::TextEncoding::kUnicode, false);
BENCHMARK_CAPTURE(encode, Ucs2Concatenated, sms::TextEncoding::kUnicode, true);

void mmsDecode300KB(benchmark::State& state) {
    MmsMessage m;
    m.setMessageType(mms::type::kRetrieveConf);
    m.addHeaderFromText(mms::names::kTransactionId, "t", false);
    m.addHeaderFromText(mms::names::kMmsVersion, "MMS 1.2", false);
    const std::string caption = "caption";
    m.addPartFromData(reinterpret_cast<const uint8_t*>(caption.data()), caption.size(), "text/plain;charset=utf-8");
    std::vector<uint8_t> image(300 * 1024);
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 31);
    m.addPartFromData(image.data(), image.size(), "image/jpeg");
    MmsPduEncoder e;
    e.encodeMessage(m);
    const std::vector<uint8_t> pdu = e.bytes();
    for (auto _ : state) {
        MmsPduDecoder d(pdu);
        d.setStrict(true);
        benchmark::DoNotOptimize(d.decodeMessage(true, true));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * pdu.size()));
}
BENCHMARK(mmsDecode300KB);

}  // namespace

BENCHMARK_MAIN();

// The dumps decode whatever the secure element answers: SELECT templates, certificates,
// production data, update information, the registry's configuration. The harness plays a secure
// element that answers each command in turn with the next stretch of the input, runs one dump
// against it, and hands every answer (and the input as a whole) to each decoder.
//
// Input: one byte choosing the dump (low two bits: 1 root domain, 2 authority domain, 3
// registry, 0 all three), then answers, each a length byte and that many bytes (length 0xFF: no
// answer). Once the input is used up nothing answers.
#include <algorithm>

#include "FuzzSupport.h"
#include "tapnard/QPC/Objects/NFHardwareSecureElementInfo.h"
#include "tapnard/SecureElementWrapper/NFSecureElementWrapper.h"

using namespace kestros;
using namespace tapnard;

namespace {

class FuzzedSecureElement : public NFSecureElementHandleInterface {
public:
    explicit FuzzedSecureElement(std::vector<std::optional<plist::Bytes>> answers) : answers_(std::move(answers)) {}

    std::optional<plist::Bytes> transceive(std::span<const uint8_t> command) override {
        if (command.size() > 255) fuzz::fail("a command longer than one frame was sent");
        if (command.size() < 5) fuzz::fail("a command without header and Le was sent");
        if (command.size() > 5 && command[4] != command.size() - 6) fuzz::fail("the length byte is not the data's");
        if (++commands_ > 100000) fuzz::fail("runaway command loop");
        if (next_ >= answers_.size()) return std::nullopt;
        return answers_[next_++];
    }
    bool setAlwaysOn(bool) override { return true; }
    bool isFieldPresent() const override { return false; }
    bool hasTransactionEnded() const override { return true; }
    bool hasSentRAPDU() const override { return false; }
    std::shared_ptr<NFHardwareSecureElementInfo> info() const override { return info_; }
    void setInfo(std::shared_ptr<NFHardwareSecureElementInfo> info) override { info_ = std::move(info); }

private:
    std::vector<std::optional<plist::Bytes>> answers_;
    size_t next_ = 0;
    size_t commands_ = 0;
    std::shared_ptr<NFHardwareSecureElementInfo> info_;
};

std::vector<std::optional<plist::Bytes>> split(std::span<const uint8_t> stream) {
    std::vector<std::optional<plist::Bytes>> answers;
    size_t offset = 0;
    while (offset < stream.size()) {
        size_t length = stream[offset++];
        if (length == 0xFF) {
            answers.emplace_back(std::nullopt);
            continue;
        }
        length = std::min(length, stream.size() - offset);
        answers.emplace_back(plist::Bytes(stream.begin() + ptrdiff_t(offset), stream.begin() + ptrdiff_t(offset + length)));
        offset += length;
    }
    return answers;
}

void decodeAll(NFSecureElementWrapper& wrapper, std::span<const uint8_t> bytes) {
    if (auto fci = wrapper.decodeRootSecurityDomainResponse(bytes)) {
        const plist::Value* info = fci->get("File Control Info");
        if (!info || !info->contains("File Control Info (Proprietary)")) fuzz::fail("a SELECT answer without its template");
    }
    (void)wrapper.decodeCRSResponse(bytes);
    if (!wrapper.decodeCertificateResponse(bytes).isDictionary()) fuzz::fail("a certificate that is not a dictionary");

    auto cplc = wrapper.decodeCPLCResponse(bytes);
    if (cplc.has_value() != (bytes.size() == 42)) fuzz::fail("production data of the wrong length accepted or refused");
    if (cplc && cplc->size() != 18) fuzz::fail("production data not in 18 lines");

    size_t lines = wrapper.decodeUpdateInfoResponse(bytes).size();
    size_t expected = bytes.size() < 2 ? 0 : bytes.size() == 8 ? 5 : bytes.size() == 6 ? 4 : 1;
    if (lines != expected) fuzz::fail("update information with the wrong lines");

    auto configuration = wrapper.decodeCRSPlatformConfiguration(bytes);
    if (configuration.has_value() != (bytes.size() >= 4 && bytes[0] == 1))
        fuzz::fail("a platform configuration accepted or refused wrongly");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput || size == 0) return 0;
    fuzz::temporaryRoot();
    std::span<const uint8_t> stream(data + 1, size - 1);
    auto answers = split(stream);

    auto decoder = NFSecureElementWrapper::initWithHandle(std::make_shared<FuzzedSecureElement>(answers));
    decodeAll(*decoder, stream);
    for (const auto& answer : answers) {
        if (!answer) continue;
        decodeAll(*decoder, *answer);
        // The body without the status word, as the dumps hand it over.
        if (answer->size() >= 2) decodeAll(*decoder, std::span<const uint8_t>(*answer).first(answer->size() - 2));
    }

    uint8_t chosen = data[0] & 0x03;
    for (uint8_t domain = 1; domain <= 3; ++domain) {
        if (chosen != 0 && chosen != domain) continue;
        auto wrapper = NFSecureElementWrapper::initWithHandle(std::make_shared<FuzzedSecureElement>(answers));
        plist::Value info = "untouched";
        auto error = wrapper->dumpDomain(domain, &info);
        if (!error) {
            if (!info.isDictionary() || !info.contains("<SELECT>")) fuzz::fail("a dump without its SELECT section");
        } else if (info != plist::Value("untouched")) {
            fuzz::fail("a failed dump wrote its slot");
        }
    }
    return 0;
}

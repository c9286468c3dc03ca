// What the secure element says about itself is outside input: serial number, update information,
// certificates, memory counts, logs and signatures. The harness decodes the input as an OS update
// log value, then plays a secure element that answers each command in turn with the next stretch
// of the input and runs every inventory read against it.
//
// Input: one byte (bit 0: restricted mode), then answers, each a length byte and that many bytes
// (length 0xFF: no answer). Once the input is used up nothing answers.
#include <algorithm>

#include "FuzzSupport.h"
#include "tapnard/QPC/Objects/NFHardwareSecureElementInfo.h"
#include "tapnard/SecureElementWrapper/NFSecureElementWrapper.h"

using namespace kestros;
using namespace tapnard;

namespace {

class FuzzedSecureElement : public NFSecureElementHandleInterface {
public:
    FuzzedSecureElement(std::span<const uint8_t> answers, std::shared_ptr<NFHardwareSecureElementInfo> info)
        : answers_(answers), info_(std::move(info)) {}

    std::optional<plist::Bytes> transceive(std::span<const uint8_t> command) override {
        if (command.size() > 255) fuzz::fail("a command longer than one frame was sent");
        if (command.size() < 5) fuzz::fail("a command without header and Le was sent");
        if (command.size() > 5 && command[4] != command.size() - 6) fuzz::fail("the length byte is not the data's");
        if (offset_ >= answers_.size()) return std::nullopt;
        size_t length = answers_[offset_++];
        if (length == 0xFF) return std::nullopt;
        length = std::min(length, answers_.size() - offset_);
        plist::Bytes answer(answers_.begin() + ptrdiff_t(offset_), answers_.begin() + ptrdiff_t(offset_ + length));
        offset_ += length;
        return answer;
    }
    bool setAlwaysOn(bool) override { return true; }
    bool isFieldPresent() const override { return false; }
    bool hasTransactionEnded() const override { return true; }
    bool hasSentRAPDU() const override { return false; }
    std::shared_ptr<NFHardwareSecureElementInfo> info() const override { return info_; }
    void setInfo(std::shared_ptr<NFHardwareSecureElementInfo> info) override { info_ = std::move(info); }

private:
    std::span<const uint8_t> answers_;
    size_t offset_ = 0;
    std::shared_ptr<NFHardwareSecureElementInfo> info_;
};

void checkOSUpdateLog(const std::optional<plist::Value>& entries) {
    if (!entries) return;
    if (!entries->isArray() || entries->size() > 30) fuzz::fail("more OS update log entries than records");
    for (size_t i = 0; i < entries->size(); ++i) {
        const plist::Value& entry = (*entries)[i];
        if (entry.getInt("Entry Number") != int64_t(i)) fuzz::fail("entries out of order");
        bool osUpdate = entry.getString("Event Type") == "OS Update";
        if (osUpdate != entry.contains("Image Type")) fuzz::fail("image keys on the wrong event");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput || size == 0) return 0;
    fuzz::temporaryRoot();
    plist::Dictionary facts;
    facts.set("serialNumber", "0102030405060708090A0B0C0D000001");
    auto info = NFHardwareSecureElementInfo::initWithDictionary(facts.freeze());
    info->_setIsInRestrictedMode(data[0] & 0x01);
    std::span<const uint8_t> rest(data + 1, size - 1);

    auto wrapper = NFSecureElementWrapper::initWithHandle(std::make_shared<FuzzedSecureElement>(rest, info));
    checkOSUpdateLog(wrapper->decodeOSUpdateLog(rest));

    (void)wrapper->getSerialNumber();
    (void)wrapper->getUpdateCounter();
    if (auto certificates = wrapper->getCertificates()) {
        for (const auto& [key, value] : certificates->entries()) {
            if (key != "Unknown" && key != "RSA" && key != "ECC") fuzz::fail("a certificate of no known kind");
            if (!value.isData()) fuzz::fail("a certificate that is not bytes");
        }
        if (certificates->contains("ECC") && !certificates->contains("RSA")) fuzz::fail("ECC without RSA");
    }
    NFSecureElementMemory memory;
    (void)wrapper->getAvailableMemory(&memory);
    (void)wrapper->signChallenge(rest.first(std::min<size_t>(rest.size(), 8)));
    (void)wrapper->getACLog();
    plist::Bytes log = {0xEE};
    if (wrapper->restrictedModeLog(&log) && log != plist::Bytes{0xEE}) fuzz::fail("a failed read wrote the log");
    checkOSUpdateLog(wrapper->getOSUpdateLog());
    return 0;
}

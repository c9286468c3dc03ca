// Everything the secure element answers is outside input: registry templates, security domain
// data, key templates, the authenticated platform report. The harness plays a secure element that
// answers each command in turn with the next stretch of the input and runs the registry listing and
// the state report against it.
//
// Input: one byte choosing the OS version and migration state, then answers, each a length byte
// and that many bytes (length 0xFF: no answer). Once the input is used up nothing answers.
#include <algorithm>

#include "FuzzSupport.h"
#include "kestros/nfc/NFTLV.h"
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
        if (++commands_ > 100000) fuzz::fail("runaway command loop");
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
    size_t commands_ = 0;
    std::shared_ptr<NFHardwareSecureElementInfo> info_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput || size == 0) return 0;
    fuzz::temporaryRoot();
    static constexpr uint32_t kOSCounters[] = {0, 0x058E, 0x05A0, 0x0600};
    plist::Dictionary facts;
    facts.set("serialNumber", "0102030405060708090A0B0C0D000001");
    facts.set("rsaCertificate", "0C0D");
    facts.set("eccCertificate", "0A0B");
    facts.set("sequenceCounter", kOSCounters[data[0] & 0x03]);
    facts.set("migrationState", uint32_t((data[0] >> 2) & 0x07));
    auto info = NFHardwareSecureElementInfo::initWithDictionary(facts.freeze());
    std::span<const uint8_t> answers(data + 1, size - 1);

    // The template decoder on the bytes themselves.
    auto wrapper = NFSecureElementWrapper::initWithHandle(std::make_shared<FuzzedSecureElement>(answers, info));
    for (const auto& tlv : nfc::NFTLV::TLVsWithData(answers)) (void)wrapper->crs_applicationsFromTLV(tlv);

    NFAppletList applets;
    if (wrapper->getApplications(&applets) == NFSecureElementResultSuccess) {
        for (const auto& applet : applets) {
            if (applet->lifecycleState() == NFAppletLifecycleStateTerminated || applet->isContainer() ||
                applet->isProxy())
                fuzz::fail("a hidden applet was handed out");
        }
        if (wrapper->cachedApplets().size() != applets.size()) fuzz::fail("the cache is not the list handed out");
    }

    // The state report against a fresh secure element reading the same answers.
    wrapper = NFSecureElementWrapper::initWithHandle(std::make_shared<FuzzedSecureElement>(answers, info));
    plist::Value state;
    if (wrapper->remoteAdminState(&state) == NFSecureElementResultSuccess) {
        if (!state.isDictionary() || !state.contains("seId")) fuzz::fail("a report without the serial number");
        if (state.contains("restrictedMode")) {
            for (const auto& [key, value] : state.entries()) {
                static constexpr std::string_view kAllowed[] = {"kVersion", "seId", "isdSequenceCounter",
                                                                "restrictedMode", "acLog"};
                if (std::find(std::begin(kAllowed), std::end(kAllowed), key) == std::end(kAllowed))
                    fuzz::fail("the restricted report holds more than it may");
            }
        }
    }
    return 0;
}

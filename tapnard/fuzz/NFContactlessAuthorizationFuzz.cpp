// What the secure element answers while the registry is armed and disarmed is outside input. The
// harness plays a secure element that answers each command in turn with the next stretch of the
// input, and a user-authentication service that answers with fixed, well-formed values.
//
// Input: one byte (bit 0: local validation; bits 1-2: the validation value the service writes),
// then answers, each a length byte and that many bytes (length 0xFF: no answer).
#include <algorithm>

#include "FuzzSupport.h"
#include "tapnard/HardwareManager/NFHardwareManagerError.h"
#include "tapnard/QPC/Objects/NFHardwareSecureElementInfo.h"
#include "tapnard/SecureElementWrapper/NFSecureElementWrapper.h"
#include "tapnard/SecureElementWrapper/NFUserAuthenticationClient.h"

using namespace kestros;
using namespace tapnard;

namespace {

// Replays the input as a secure element and checks the traffic on the way. The read position, the
// command count and the authenticate state belong to one instance, so a new instance starts the
// answers from the beginning. It views the input without copying it, so the bytes must outlive it.
class FuzzedSecureElement : public NFSecureElementHandleInterface {
public:
    FuzzedSecureElement(std::span<const uint8_t> answers, std::shared_ptr<NFHardwareSecureElementInfo> info)
        : answers_(answers), info_(std::move(info)) {}

    std::optional<plist::Bytes> transceive(std::span<const uint8_t> command) override {
        if (command.size() < 5 || command.size() > 255) fuzz::fail("a malformed command was sent");
        // A longer command is four header bytes, the length byte, the data and one Le byte, so 7
        // data bytes make 13, and 13 - 6 = 7.
        if (command.size() > 5 && command[4] != command.size() - 6) fuzz::fail("the length byte is not the data's");
        // 0xF4 is accepted without a prior handshake only when P2 is 0x81.
        if (command[1] == 0xF4 && command[3] != 0x81 && !authenticated_)
            fuzz::fail("an authorize command without a 16-byte authenticate answer");
        if (++commands_ > 16) fuzz::fail("runaway command loop");
        if (offset_ >= answers_.size()) return std::nullopt;
        size_t length = answers_[offset_++];
        if (length == 0xFF) return std::nullopt;
        // A length beyond the input is cut to what is left: 0x10 with 4 bytes remaining gives a
        // 4-byte answer. A length of 0 gives an empty answer, which is not the same as no answer.
        length = std::min(length, answers_.size() - offset_);
        plist::Bytes answer(answers_.begin() + ptrdiff_t(offset_), answers_.begin() + ptrdiff_t(offset_ + length));
        offset_ += length;
        // An answer to 0xF8 sets the state anew, so a short one, or one with another status word,
        // withdraws an earlier success. Success means 16 bytes followed by 90 00, 18 in all.
        if (command[1] == 0xF8)
            authenticated_ = answer.size() == 18 && answer[16] == 0x90 && answer[17] == 0x00;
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
    bool authenticated_ = false;
    std::shared_ptr<NFHardwareSecureElementInfo> info_;
};

class FixedService final : public NFUserAuthenticationClient {
public:
    explicit FixedService(uint8_t validation) : validation_(validation) {}
    std::optional<Bytes> hostChallenge() override { return Bytes{1, 2, 3, 4, 5, 6, 7, 8}; }
    std::optional<Bytes> authorize(int32_t, const Bytes&, const Bytes&, const Bytes& challenge, const Bytes& response,
                                   uint8_t* validation, std::optional<Bytes>*) override {
        // Holds the wrapper to the sizes of a finished handshake: the 8 bytes hostChallenge gave
        // and the 16 bytes before the status word.
        if (challenge.size() != 8 || response.size() != 16) fuzz::fail("the service got a bad handshake");
        if (validation) *validation = validation_;
        return Bytes{9, 9, 9, 9, 9, 9, 9, 9};
    }

private:
    uint8_t validation_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput || size == 0) return 0;
    fuzz::temporaryRoot();
    plist::Dictionary facts;
    facts.set("serialNumber", "0102030405060708090A0B0C0D000001");
    auto info = NFHardwareSecureElementInfo::initWithDictionary(facts.freeze());
    const bool local = data[0] & 0x01;
    // For 0x05, bit 0 asks for local validation and (5 >> 1) & 3 makes the service write 2. The
    // service has to be installed before the wrapper runs.
    NFUserAuthenticationClient::setCurrent(std::make_shared<FixedService>(uint8_t((data[0] >> 1) & 0x03)));
    std::span<const uint8_t> answers(data + 1, size - 1);

    auto wrapper = NFSecureElementWrapper::initWithHandle(std::make_shared<FuzzedSecureElement>(answers, info));
    uint32_t code = wrapper->authorizeContactlessPayment(plist::Bytes{0xCA, 0xFE}, local);
    // Outside bytes may make arming fail, but only with one of these codes; disarming below is
    // held to a narrower set of three.
    static constexpr uint32_t kArming[] = {kNFResultSuccess,           kNFResultPending,
                                           kNFResultUnknownError,      kNFResultSecurityViolation,
                                           kNFResultUnexpectedResult,  kNFResultCommandError,
                                           kNFResultRestrictedMode};
    if (std::find(std::begin(kArming), std::end(kArming), code) == std::end(kArming)) fuzz::fail("an unexpected code");

    // A fresh element replays the same answers from the first byte, with no authenticate state
    // left from arming.
    wrapper = NFSecureElementWrapper::initWithHandle(std::make_shared<FuzzedSecureElement>(answers, info));
    code = wrapper->deauthorizeContactlessPayment();
    if (code != kNFResultSuccess && code != kNFResultCommandError && code != kNFResultRestrictedMode)
        fuzz::fail("disarming answered an unexpected code");
    NFUserAuthenticationClient::setCurrent(nullptr);
    return 0;
}

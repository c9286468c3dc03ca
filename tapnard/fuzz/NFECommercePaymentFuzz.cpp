// An in-app payment brings outside input twice: the client's request and answer records (keyed
// archives, and the decimal amount inside), and the contactless registry's answer to the payment
// command. Any bytes must decode to a record or an error, and any answer must end in a result
// code; never a crash, a command longer than a frame, or a success without a transaction.
//
// Input: one byte choosing what the rest is: 0 a request archive, 1 an answer archive, 2 decimal
// text, 3 the registry's answers to the payment command and its GET RESPONSE rounds (each a
// length byte and that many bytes; 0xFF no answer).
#include <algorithm>

#include "FuzzSupport.h"
#include "kestros/nfc/NFTLV.h"
#include "tapnard/QPC/Objects/NFECommercePaymentRequest.h"
#include "tapnard/QPC/Objects/NFHardwareSecureElementInfo.h"
#include "tapnard/SecureElementWrapper/NFECommercePaymentRequestEncoder.h"
#include "tapnard/SecureElementWrapper/NFQVTWrapper.h"
#include "tapnard/SecureElementWrapper/NFSecureElementWrapper.h"

using namespace kestros;
using namespace tapnard;

// The user-authentication service always agrees: a challenge, validation 1 and a cryptogram.
namespace tapnard {
// Defines the class's members here in place of the real service, so this program must not also
// link another definition of them. The values are fixed, which leaves the input as the thing that
// varies.
std::optional<NFQVTWrapper::Bytes> NFQVTWrapper::qvtGetHostChallenge() { return Bytes(8, 0xC0); }
std::optional<NFQVTWrapper::Bytes> NFQVTWrapper::qvtAuthorize(int32_t, const Bytes&, const Bytes&, const Bytes&,
                                                              const Bytes&, uint8_t* validation,
                                                              std::optional<Bytes>* encryptedPIN) {
    if (validation) *validation = 1;
    // Clears whatever the caller's optional held, so no encrypted PIN comes back and an old value
    // cannot be taken for one.
    if (encryptedPIN) encryptedPIN->reset();
    return Bytes(8, 0xA1);
}
bool NFQVTWrapper::qvtGetAuthorizationTimeout(const Bytes&, const Bytes&, const Bytes&, uint16_t*, Bytes*) { return false; }
bool NFQVTWrapper::qvtResetAuthRandom(const Bytes&, Bytes*, Bytes*) { return false; }
uint8_t NFQVTWrapper::kvqGetZmeraType(const Bytes&) { return 1; }
}  // namespace tapnard

namespace {

// Selection and the handshake succeed; the payment command and what follows take the input.
class FuzzedRegistry : public NFSecureElementHandleInterface {
public:
    FuzzedRegistry(std::span<const uint8_t> answers, std::shared_ptr<NFHardwareSecureElementInfo> info)
        : answers_(answers), info_(std::move(info)) {}

    // Checks the frame first, then answers by instruction byte. Selection (0xA4) and the handshake
    // (0xF8) are answered before the read position is touched, so the input's first length byte
    // belongs to the first other command.
    std::optional<plist::Bytes> transceive(std::span<const uint8_t> command) override {
        if (command.size() > 255) fuzz::fail("a command longer than one frame was sent");
        if (command.size() < 5) fuzz::fail("a command without header and Le was sent");
        // Header, length byte, data, Le: 20 data bytes make a 26-byte command, and 26 - 6 = 20.
        if (command.size() > 5 && command[4] != command.size() - 6) fuzz::fail("the length byte is not the data's");
        // Answers that keep asking for more can prolong the exchange while input remains; the
        // count turns an endless one into a failure.
        if (++commands_ > 1000) fuzz::fail("runaway command loop");
        if (command[1] == 0xA4) return plist::Bytes{0x90, 0x00};
        if (command[1] == 0xF8) {
            plist::Bytes answer(16, 0x11);
            answer.push_back(0x90);
            answer.push_back(0x00);
            return answer;
        }
        if (offset_ >= answers_.size()) return std::nullopt;
        size_t length = answers_[offset_++];
        // 0xFF uses up one byte and leaves only this command without an answer; the next command
        // reads on from the following byte.
        if (length == 0xFF) return std::nullopt;
        // The longest answer is 254 bytes, since 0xFF is taken, and one running past the input is
        // cut to what remains.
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

// A constant request, so the outcome in registry depends on the answers alone.
std::shared_ptr<NFECommercePaymentRequest> goodRequest() {
    auto r = std::make_shared<NFECommercePaymentRequest>();
    r->setAppletIdentifier("A0000000031010");
    r->setMerchantData(plist::Bytes{0x6D, 0x65, 0x72});
    r->setCountryCode("DE");
    r->setTransactionDate(478872000.0);
    r->setCurrencyCode("EUR");
    r->setTransactionAmount(DecimalNumber::fromString("12.34"));
    r->setMerchantCapabilities(3);
    return r;
}

void request(std::span<const uint8_t> in) {
    auto record = NFECommercePaymentRequest::unarchive(in);
    // An error and an empty record both end the run quietly; only a decoded record has promises to
    // keep.
    if (!record || !*record) return;
    auto once = plist::archivedData(std::static_pointer_cast<const plist::Archivable>(*record));
    if (!once) fuzz::fail("a decoded request does not archive", once.error().description());
    auto again = NFECommercePaymentRequest::unarchive(*once);
    if (!again || !*again) fuzz::fail("own archive does not decode");
    (void)(*record)->description();
    // Runs with no PIN and with a 16-byte one, because the PIN adds one child to the 0xE2
    // template: 6 without, 7 with.
    for (const auto& pin : {std::optional<plist::Bytes>(), std::optional<plist::Bytes>(plist::Bytes(16, 0x99))}) {
        auto encoded = NFECommercePaymentRequestEncoder::encodeRequest(**record, pin);
        // A refusal is fine here, as a request can decode and still not be encodable.
        if (!encoded) continue;
        auto items = nfc::NFTLV::TLVsWithData(*encoded);
        if (items.size() != 3 || items[0].tag() != 0x4F || items[1].tag() != 0x9F16 || items[2].tag() != 0xE2)
            fuzz::fail("an encoded request does not read back as its three data objects");
        if (items[2].children().size() != (pin ? 7u : 6u)) fuzz::fail("the template lost a child");
    }
}

void response(std::span<const uint8_t> in) {
    auto record = NFECommercePaymentResponse::unarchive(in);
    if (!record || !*record) return;
    auto once = plist::archivedData(std::static_pointer_cast<const plist::Archivable>(*record));
    if (!once) fuzz::fail("a decoded answer does not archive", once.error().description());
}

void decimal(std::span<const uint8_t> in) {
    // The view carries its own length, as the input has no terminator and may hold zero bytes.
    std::string_view text(reinterpret_cast<const char*>(in.data()), in.size());
    auto d = DecimalNumber::fromString(text);
    if (!d) return;
    auto back = DecimalNumber::fromString(d->stringValue());
    if (!back || !(*back == *d)) fuzz::fail("a decimal does not read back from its own text", d->stringValue());
    for (int digits : {0, 2, 3}) {
        auto units = d->rounded(digits).scaledInteger(digits, 12);
        // Twelve nines is the largest number of twelve digits, the width asked of scaledInteger.
        // Larger amounts must come back empty, not cut.
        if (units && *units > 999999999999ull) fuzz::fail("an amount over twelve digits passed");
        if (units) NFECommercePaymentRequestEncoder::_tlvForAmount(*d, digits);
    }
}

// Uses the bytes twice: as length-prefixed answers during a whole payment, then as they are,
// length bytes included, in crs_decodeResponseTLV.
void registry(std::span<const uint8_t> in) {
    plist::Dictionary facts;
    facts.set("serialNumber", "0102030405060708090A0B0C0D000001");
    auto handle = std::make_shared<FuzzedRegistry>(in, NFHardwareSecureElementInfo::initWithDictionary(facts.freeze()));
    auto wrapper = NFSecureElementWrapper::initWithHandle(handle);
    std::shared_ptr<NFECommercePaymentResponse> response;
    const uint32_t code = wrapper->authorizeEcommerceTransaction(plist::Bytes{0x4A}, goodRequest(), &response);
    if (code == 0 && (!response || !response->transactionIdentifier())) fuzz::fail("success without a transaction");
    // response starts null, so a write on a failing path shows here.
    if (code != 0 && response) fuzz::fail("a failure wrote the response");
    // code is unsigned, so one upper bound covers the range 0 to 27.
    if (code > 27) fuzz::fail("a code outside the table");
    (void)wrapper->crs_decodeResponseTLV(in);
}

}  // namespace

// The remainder lets any first byte choose a target: 0x07 gives 7 % 4 = 3, the registry. A single
// byte is enough input, as the target then gets an empty span.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput || size == 0) return 0;
    fuzz::temporaryRoot();
    std::span<const uint8_t> in(data + 1, size - 1);
    switch (data[0] % 4) {
        case 0: request(in); break;
        case 1: response(in); break;
        case 2: decimal(in); break;
        case 3: registry(in); break;
    }
    return 0;
}

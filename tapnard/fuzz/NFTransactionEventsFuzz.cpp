// The secure element's transaction payloads come from the applets through the controller: any
// length, any type, any template. The harness delivers one as the controller would and checks
// what reaches the delegate: nothing for a payload shorter than its header, and records that
// hold only what the payload had room for.
//
// Input: one byte of applet identifier length (0xFF: no identifier), that many identifier bytes,
// then the payload (none when the input ends before it).
#include <algorithm>

#include "FuzzSupport.h"
#include "kestros/nfc/NFMTXLogger.h"
#include "tapnard/HardwareManager/NFDriverWrapper.h"
#include "tapnard/QPC/Objects/NFContactlessPaymentEndEvent.h"
#include "tapnard/QPC/Objects/NFContactlessPaymentStartEvent.h"

using namespace kestros;
using namespace tapnard;

namespace {

size_t gPayloadSize = 0;

void requireHeader(size_t needed, const char* what) {
    if (gPayloadSize < needed) fuzz::fail(what, "delivered from a payload shorter than its header");
}

class CheckingDelegate : public NFDriverWrapperDelegate {
public:
    void handleHardwareReset() override {}
    void handleSecureElementEnteredRestrictedMode() override {}
    void handleFieldChanged(bool) override {}
    void handleTechnologyDetected(std::shared_ptr<NFTechnologyEvent>) override {}
    void handleFieldReset() override {}
    void handleSelectEvent(const std::string&) override {}
    void handleButtonActivationEvent(const std::string& aid) override {
        requireHeader(4, "button activation");
        if (aid.size() % 2 || aid.size() > 2 * gPayloadSize) fuzz::fail("button applet not from the payload");
    }
    void handleTimerExpiredEvent(const std::string& aid) override {
        requireHeader(4, "timer expiry");
        if (aid.size() % 2 || aid.size() > 2 * gPayloadSize) fuzz::fail("timer applet not from the payload");
    }
    void handleTransactionStartEvent(std::shared_ptr<NFContactlessPaymentStartEvent> event) override {
        requireHeader(4, "start");
        if (!event || !event->appletIdentifier()) fuzz::fail("start without an applet");
    }
    void handleTransactionEndEvent(std::shared_ptr<NFContactlessPaymentEndEvent> event) override {
        requireHeader(42, "end");
        if (!event || !event->appletIdentifier()) fuzz::fail("end without an applet");
        if (event->transactionIdentifier().value_or("").size() != 64) fuzz::fail("transaction identifier not 32 bytes");
        if (event->tlv() && event->tlv()->size() != gPayloadSize - 42) fuzz::fail("tlv is not the rest of the payload");
        (void)event->description();
        (void)event->asDictionary();
    }
    void handleHostCardReaderDetected(std::shared_ptr<NFHostCardEmulationDeviceHandle>) override {}
    void handleSecureElementEndOfOperation() override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput || size == 0) return 0;
    fuzz::temporaryRoot();
    static auto delegate = std::make_shared<CheckingDelegate>();
    static auto wrapper = [] {
        auto w = NFDriverWrapper::init();
        w->setDelegate(delegate);
        return w;
    }();

    std::span<const uint8_t> in(data + 1, size - 1);
    std::optional<plist::Bytes> aid;
    if (data[0] != 0xFF) {
        size_t n = std::min<size_t>(data[0], in.size());
        aid = plist::Bytes(in.begin(), in.begin() + ptrdiff_t(n));
        in = in.subspan(n);
    }
    std::optional<plist::Bytes> payload;
    if (!in.empty() || data[0] == 0xFF) payload = plist::Bytes(in.begin(), in.end());
    gPayloadSize = payload ? payload->size() : 0;
    wrapper->driverSecureElementTransaction(aid, payload);
    nfc::NFMTXLogger::resetForTests();
    return 0;
}

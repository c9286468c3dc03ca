// A terminal's commands reach the loyalty agent as they came over the air. Any sequence must get
// answers that end in a status word (or no answer), never a crash, and a finished exchange must
// make a record.
//
// Input: one flag byte (bit 0: the agent has cards, bit 1: payment is supported, bit 2: the
// commands go through handleSelect when they are selects), then commands, each one length byte
// and that many bytes.
#include "FuzzSupport.h"
#include "tapnard/HardwareManager/NFLoyaltyAgent.h"

using namespace kestros;
using namespace tapnard;

namespace {

std::shared_ptr<NFValueAddedServiceCard> card(uint8_t fill, int32_t type, size_t passLength, bool intervention) {
    auto c = NFValueAddedServiceCard::init();
    c->setIdentifier(Bytes(32, fill));
    c->setType(type);
    c->setToken(Bytes{0x7A, 0x7B, 0x7C});
    c->setData(Bytes(passLength, 0x50));
    c->setUserInterventionRequired(intervention);
    return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput || size == 0) return 0;
    fuzz::temporaryRoot();
    const uint8_t flags = data[0];
    auto agent = NFLoyaltyAgent::init();
    if (flags & 0x01) agent->setHostCards({card(0x11, 1, 100, false), card(0x22, 6, 300, false), card(0x33, 2, 0, true)});
    agent->supportPayment(flags & 0x02);

    size_t at = 1;
    while (at < size) {
        size_t length = data[at++];
        length = std::min(length, size - at);
        auto command = NFCommandAPDU::initWithBytes(std::span<const uint8_t>(data + at, length));
        at += length;
        if (!command) continue;
        auto response = (flags & 0x04) ? agent->handleSelect(*command) : agent->handleAPDU(*command);
        if (!response && (flags & 0x04)) response = agent->handleAPDU(*command);
        if (response && response->data().size() < 2) fuzz::fail("an answer without a status word");
        if (agent->state() > kNFLoyaltyAgentStateFailed) fuzz::fail("an exchange state out of range");
        if (agent->isComplete() || agent->hasError()) {
            auto event = agent->getTransactionEvent();
            if (!event) fuzz::fail("a finished exchange made no record");
            (void)event->description();
            if (agent->hasError() && (!event->error() || event->error()->code() != agent->lastStatus()))
                fuzz::fail("a failed exchange's record lacks its status word");
        }
    }
    agent->handleDeselect();
    return 0;
}

#pragma once

// A payment terminal in front of the simulated controller: what a reader does to the device (its
// field, the selection of a secure element applet, the transaction the applet reports at its
// start and end) as the controller reports it, step by step, with pauses between. Scripts are
// text, one step a line:
//   field on|off | technology ... | select AID | transaction AID|- PAYLOAD|- | event ...
//   reader HEX... | reader leave          the same as the control commands
//   wait MS                               a pause on the process clock
//   wait reader [MS]                      until the reader has left (default 5000 ms at most)
//   pay AID MINOR CURRENCY [key=HEX]...   a whole contactless payment (see PaymentScript)
// Blank lines and lines starting with '#' are skipped.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kestros/base/Error.h"
#include "kestros/nfc/DriverSimulator.h"

namespace kestros::nfc {

inline constexpr size_t kMaxTerminalSteps = 512;
inline constexpr std::chrono::milliseconds kMaxTerminalWait{30000};  // all pauses of one script
inline constexpr size_t kMaxAmountDigits = 12;                       // the terminal's amount field
inline constexpr std::chrono::milliseconds kDefaultReaderWait{5000};

struct TerminalStep {
    enum class Kind { Event, ReaderLeaves, Wait, WaitReader };
    Kind kind = Kind::Event;
    DriverEvent event;                  // Event
    std::chrono::milliseconds wait{0};  // Wait; WaitReader: the most it waits
};

// One contactless payment with an applet of the embedded secure element.
struct PaymentScript {
    Bytes aid;
    uint64_t amount = 0;     // minor units of the currency, at most kMaxAmountDigits digits
    uint16_t currency = 0;   // ISO 4217 numeric code, at most 999
    uint8_t type = 0x00;     // transaction type (0x00 purchase, 0x20 refund); "type=none" leaves it out
    bool hasType = true;
    uint16_t selectStatus = 0x9000;
    uint16_t status = 0x9000;  // the transaction's status word
    uint16_t command = 0x0001;
    uint16_t result = 0x0040;  // offline approved
    uint16_t informative = 0x0100;
    Bytes transactionIdentifier = Bytes(32, 0x5A);
    bool leavesField = true;  // "stay": the field stays on after the end
};

// The controller's payloads: start (type 1, version 1, the select status) and end (type 2: the
// 42-byte header, then an E1 template with the amount, currency and type).
Bytes transactionStartPayload(uint16_t selectStatus);
Bytes transactionEndPayload(const PaymentScript& payment);

// Field on, type A, select, start, last response sent, end, end of operation, field off; short
// pauses where a terminal takes its time.
std::vector<TerminalStep> paymentSteps(const PaymentScript& payment);

// "AID MINOR CURRENCY [type=HH|none] [select=HHHH] [status=HHHH] [command=HHHH] [result=HHHH]
// [informative=HHHH] [id=HEX32] [stay]", the words after "pay".
Result<PaymentScript> parsePaymentArguments(std::span<const std::string> words);

// A whole script; refused with the line number of the first bad line.
Result<std::vector<TerminalStep>> parseTerminalScript(std::string_view text);

// Runs the steps on this process's controller in order, each event delivered before the next
// step; an error once no stack is loaded, or when a reader waited for has not left in time.
Status runTerminalSteps(const std::vector<TerminalStep>& steps);

}  // namespace kestros::nfc

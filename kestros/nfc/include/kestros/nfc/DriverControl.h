#pragma once

// The control socket of a process's simulated controller, so that `kestrosctl nfc` can drive the
// controller inside a running daemon. A Unix seqpacket socket in the abstract namespace, named
// after the device root; only processes of the same user are served.
//
// One request per connection: a text command line, for "load" followed by a line feed and the
// scenario bytes. One reply: "ok" and a line feed, then the command's output; or "error: " and
// the reason.
//   field on|off
//   technology A B F VAS [HEX]          four flags 0/1, then the event bytes
//   select AID                          a secure element applet selected by a reader
//   transaction AID|- PAYLOAD|-         a transaction event ("-": none)
//   event reset|restricted|end|rapdu|pll
//   reader HEX...                       a reader that sends these commands, then leaves
//   reader leave
//   restricted on|off
//   load                                (then the scenario)
//   pay AID MINOR CURRENCY [key=HEX]... a terminal's whole contactless payment
//   script                              (then a terminal script, TerminalSimulator.h)
//   trace | configurations | counts

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "kestros/base/Error.h"
#include "kestros/nfc/DriverScenario.h"
#include "kestros/nfc/DriverSimulator.h"
#include "kestros/nfc/TerminalSimulator.h"

namespace kestros::nfc {

inline constexpr size_t kMaxControlMessage = kMaxScenarioBytes + 64;

struct ControlCommand {
    enum class Kind { Event, ReaderLeaves, Restricted, Load, Trace, Configurations, Counts, Script };
    Kind kind = Kind::Trace;
    DriverEvent event;        // Event
    bool on = false;          // Restricted
    DriverScenario scenario;  // Load
    std::vector<TerminalStep> steps;  // Script
};

Result<ControlCommand> parseControlCommand(std::span<const uint8_t> message);
// Applies a command to this process's controller; the reply text.
std::string runControlCommand(const ControlCommand& command);

// The socket's abstract name (leading NUL included) for the current device root.
std::string driverControlSocketName();
// Sends one request to the controller of the daemon running under the current device root.
Result<std::string> sendDriverControlRequest(std::span<const uint8_t> request);

// Starts or stops this process's control socket (the driver starts it at the first open).
Status startDriverControl();
void stopDriverControlForTests();

}  // namespace kestros::nfc

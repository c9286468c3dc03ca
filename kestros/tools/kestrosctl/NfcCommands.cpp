// kestrosctl nfc: drives the simulated NFC controller inside the running daemon through its
// control socket: load a scenario, bring a reader's field or events, print the driver's trace.

#include <fstream>
#include <iostream>
#include <iterator>

#include "Commands.h"
#include "kestros/nfc/DriverControl.h"

namespace kestrosctl {

namespace nfc = kestros::nfc;

namespace {

constexpr const char* kUsage =
    "usage: kestrosctl nfc load FILE              (a scenario property list)\n"
    "       kestrosctl nfc field on|off\n"
    "       kestrosctl nfc technology A B F VAS [HEX]\n"
    "       kestrosctl nfc select AID | transaction AID|- PAYLOAD|-\n"
    "       kestrosctl nfc event reset|restricted|end|rapdu|pll\n"
    "       kestrosctl nfc reader HEX... | reader leave\n"
    "       kestrosctl nfc reader FILE | script FILE  (a terminal script)\n"
    "       kestrosctl nfc pay AID MINOR CURRENCY [type=HH|none] [select=|status=|result=|informative=HHHH] [stay]\n"
    "       kestrosctl nfc restricted on|off\n"
    "       kestrosctl nfc trace|configurations|counts\n";

int usage(const std::string& message) {
    std::cerr << kUsage;
    return fail(message);
}

}  // namespace

int runNfc(const Args& args) {
    if (args.empty()) return usage("nfc needs a command");
    std::string request;
    // A reader given one argument that is not hex is a script file.
    const bool readerScript = args[0] == "reader" && args.size() == 2 && args[1] != "leave" &&
                              !nfc::bytesFromHex(args[1]);
    if (args[0] == "load" || args[0] == "script" || readerScript) {
        if (args.size() != 2) return usage("nfc " + args[0] + " takes one file");
        std::ifstream in(args[1], std::ios::binary);
        if (!in) return fail("cannot read " + args[1]);
        std::string body;
        body.reserve(4096);
        char buffer[4096];
        while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
            body.append(buffer, size_t(in.gcount()));
            if (body.size() > nfc::kMaxScenarioBytes) return fail(args[1] + " is larger than a scenario may be");
        }
        request = (args[0] == "load" ? "load\n" : "script\n") + body;
    } else {
        for (auto& a : args) {
            if (a.find('\n') != std::string::npos) return usage("an argument holds a line feed");
            request += (request.empty() ? "" : " ") + a;
        }
    }
    auto bytes = std::span(reinterpret_cast<const uint8_t*>(request.data()), request.size());
    // Checked here too, so a mistyped command needs no running daemon to be told.
    if (auto parsed = nfc::parseControlCommand(bytes); !parsed.ok())
        return usage(parsed.error().localizedDescription());
    auto reply = nfc::sendDriverControlRequest(bytes);
    if (!reply.ok()) return fail(reply.error().localizedDescription());
    const std::string& text = *reply;
    if (text.rfind("ok\n", 0) == 0) {
        std::cout << text.substr(3);
        return 0;
    }
    if (text.rfind("error: ", 0) == 0) return fail(text.substr(7));
    return fail("unexpected reply from the controller");
}

}  // namespace kestrosctl

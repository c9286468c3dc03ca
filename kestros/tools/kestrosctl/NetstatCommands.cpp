// kestrosctl netstat: delivers the kernel's system-information counters to every program of the
// device that listens for them, as the kernel would.

#include <charconv>
#include <iostream>
#include <string>
#include <string_view>

#include "Commands.h"
#include "kestros/net/NetworkStatistics.h"

namespace kestrosctl {

namespace {

const char* kNetstatUsage = "usage: kestrosctl netstat sysinfo NUMBER=COUNT...\n";

// Decimal, or hexadecimal after "0x", and nothing after the digits.
template <typename T>
bool parseWhole(std::string_view text, T& out) {
    int base = 10;
    if (text.size() > 2 && text.substr(0, 2) == "0x") {
        text.remove_prefix(2);
        base = 16;
    }
    if (text.empty()) return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out, base);
    return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

int runNetstat(const Args& args) {
    if (args.size() < 2 || args[0] != "sysinfo") {
        std::cerr << kNetstatUsage;
        return 1;
    }
    kestros::net::SystemInformation counters;
    for (size_t i = 1; i < args.size(); ++i) {
        const auto eq = args[i].find('=');
        int64_t number = 0;
        uint64_t count = 0;
        if (eq == std::string::npos || !parseWhole(std::string_view(args[i]).substr(0, eq), number) ||
            !parseWhole(std::string_view(args[i]).substr(eq + 1), count))
            return fail("netstat sysinfo: not NUMBER=COUNT: " + args[i]);
        counters[number] = count;
    }
    if (!kestros::net::postSystemInformation(counters)) return fail("cannot write the system information");
    std::cout << counters.size() << " counter(s) delivered\n";
    return 0;
}

}  // namespace kestrosctl

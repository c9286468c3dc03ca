// kestrosctl netstat and noi: the kernel's system-information counters, delivered to every program
// of the device that listens for them as the kernel would, and the device's networks of interest
// with their advice and predictions, as the network-symptom service keeps them.

#include <charconv>
#include <cstdlib>
#include <functional>
#include <optional>
#include <vector>
#include <iostream>
#include <string>
#include <string_view>

#include "Commands.h"
#include "kestros/net/NetworkOfInterest.h"
#include "kestros/net/NetworkStatistics.h"

namespace kestrosctl {

namespace {

// Parses counters or network properties from the command line and passes them to the kestros::net
// functions that deliver or store them. The netstat command gathers its pairs in one table and
// posts that once. The noi command turns its arguments into a function that edits the stored
// networks, and hands that function to changeNetworksOfInterest. In both, all arguments are parsed
// before the one write, so a bad argument late in the line leaves everything as it was.
const char* kNetstatUsage = "usage: kestrosctl netstat sysinfo NUMBER=COUNT...\n";
const char* kNoiUsage =
    "usage: kestrosctl noi set wifi|cellular [alternate=LEVEL] [invites=0|1] [invited=0|1]\n"
    "       kestrosctl noi predict wifi|cellular GENERATED_NS [AT_NS:QUALITY:CONFIDENCE:SECONDS]...\n"
    "       kestrosctl noi remove wifi|cellular | noi show\n";

// Decimal, or hexadecimal after "0x", and nothing after the digits.
template <typename T>
bool parseWhole(std::string_view text, T& out) {
    // "0x1F" loses its prefix and is read in base 16 as 31. A bare "0x" is too short for that
    // branch, stays decimal and fails because parsing stops at the x.
    int base = 10;
    if (text.size() > 2 && text.substr(0, 2) == "0x") {
        text.remove_prefix(2);
        base = 16;
    }
    if (text.empty()) return false;
    // from_chars needs no terminating zero, so it can read a view into the middle of an argument.
    // It reports overflow through ec and takes a minus sign only for a signed T, so -1 is refused
    // for the unsigned levels and counts. With trailing junk, out may already be written when
    // false is returned, so callers must not use it then.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out, base);
    return ec == std::errc() && end == text.data() + text.size();
}

std::optional<int32_t> interfaceType(const std::string& word) {
    if (word == "wifi") return kestros::net::kNOIInterfaceWiFi;
    if (word == "cellular") return kestros::net::kNOIInterfaceCellular;
    return std::nullopt;
}

// Leaves out untouched unless the text is exactly 0 or 1.
bool parseFlag(std::string_view text, bool& out) {
    if (text != "0" && text != "1") return false;
    out = text == "1";
    return true;
}

// AT_NS:QUALITY:CONFIDENCE:SECONDS, AT_NS empty for a prediction without a change point.
bool parsePrediction(const std::string& text, kestros::net::NetworkPrediction& out) {
    std::vector<std::string> parts;
    size_t start = 0;
    // Empty parts are kept, because the position tells the fields apart: ":2:0.5:60" gives an
    // empty part, 2, 0.5 and 60, which is a prediction without a change point.
    for (size_t colon; (colon = text.find(':', start)) != std::string::npos; start = colon + 1)
        parts.push_back(text.substr(start, colon - start));
    parts.push_back(text.substr(start));
    if (parts.size() != 4) return false;
    if (!parts[0].empty()) {
        int64_t at = 0;
        if (!parseWhole(parts[0], at)) return false;
        out.changePointAt = at;
    }
    char* end = nullptr;
    out.confidence = std::strtod(parts[2].c_str(), &end);
    // For an empty confidence strtod leaves end at the start, which is also the end of the text,
    // so emptiness needs its own test. The fields of out are filled in before these checks finish;
    // the caller drops the prediction on false.
    return parseWhole(parts[1], out.toQuality) && !parts[2].empty() && end == parts[2].c_str() + parts[2].size() &&
           parseWhole(parts[3], out.resolutionSeconds);
}

}  // namespace

int runNoi(const Args& args) {
    namespace net = kestros::net;
    auto refuse = [] {
        std::cerr << kNoiUsage;
        return 1;
    };
    if (args.size() == 1 && args[0] == "show") {
        for (auto& [type, r] : net::readNetworksOfInterest()) {
            std::cout << (type == net::kNOIInterfaceWiFi ? "wifi" : "cellular") << " alternate=" << r.considerAlternate
                      << " invites=" << r.willGetDiscretionaryTrafficInvites << " invited=" << r.discretionaryTrafficInvited
                      << " predictions=" << r.predictions.size() << "\n";
        }
        return 0;
    }
    if (args.size() < 2) return refuse();
    auto type = interfaceType(args[1]);
    if (!type) return refuse();
    // Holds the edit until the arguments are known to be good. It runs after the branches below
    // have ended, so their lambdas capture by value; references to the branches' locals would
    // dangle.
    std::function<void(net::DeviceNetworksOfInterest&)> change;
    if (args[0] == "remove" && args.size() == 2) {
        change = [t = *type](net::DeviceNetworksOfInterest& n) { n.erase(t); };
    } else if (args[0] == "set") {
        // Empty means the property was not named, which differs from one set to 0: "noi set wifi
        // invites=0" changes invites and leaves the other two alone.
        std::optional<uint32_t> alternate;
        std::optional<bool> invites, invited;
        for (size_t i = 2; i < args.size(); ++i) {
            const auto eq = args[i].find('=');
            const std::string key = eq == std::string::npos ? args[i] : args[i].substr(0, eq);
            // Without an equals sign the value is empty, which both parsers refuse, so the
            // argument ends in the error below. A known key with a bad value ends there too.
            const std::string_view value = eq == std::string::npos ? std::string_view() : std::string_view(args[i]).substr(eq + 1);
            uint32_t level = 0;
            bool flag = false;
            if (key == "alternate" && parseWhole(value, level)) alternate = level;
            else if (key == "invites" && parseFlag(value, flag)) invites = flag;
            else if (key == "invited" && parseFlag(value, flag)) invited = flag;
            else return fail("noi set: not a property: " + args[i]);
        }
        change = [t = *type, alternate, invites, invited](net::DeviceNetworksOfInterest& n) {
            auto& r = n[t];
            if (alternate) r.considerAlternate = *alternate;
            if (invites) r.willGetDiscretionaryTrafficInvites = *invites;
            if (invited) r.discretionaryTrafficInvited = *invited;
        };
    } else if (args[0] == "predict" && args.size() >= 3) {
        int64_t generatedAt = 0;
        if (!parseWhole(std::string_view(args[2]), generatedAt)) return fail("noi predict: not a time: " + args[2]);
        std::vector<net::NetworkPrediction> predictions;
        for (size_t i = 3; i < args.size(); ++i) {
            net::NetworkPrediction p;
            if (!parsePrediction(args[i], p)) return fail("noi predict: not AT_NS:QUALITY:CONFIDENCE:SECONDS: " + args[i]);
            predictions.push_back(p);
        }
        change = [t = *type, generatedAt, predictions](net::DeviceNetworksOfInterest& n) {
            // The new list replaces the old one instead of adding to it, so a predict command with
            // a time and no predictions empties the list.
            auto& r = n[t];
            r.predictionsGeneratedAt = generatedAt;
            r.predictions = predictions;
        };
    } else {
        return refuse();
    }
    if (!net::changeNetworksOfInterest(change)) return fail("cannot write the networks of interest");
    return 0;
}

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
        // The test for a missing equals sign must come first: npos + 1 wraps to 0, and the count
        // would then be read from the start of the argument.
        if (eq == std::string::npos || !parseWhole(std::string_view(args[i]).substr(0, eq), number) ||
            !parseWhole(std::string_view(args[i]).substr(eq + 1), count))
            return fail("netstat sysinfo: not NUMBER=COUNT: " + args[i]);
        // A number given twice keeps its last count, so "5=1 5=2" is delivered and reported as one
        // counter.
        counters[number] = count;
    }
    if (!kestros::net::postSystemInformation(counters)) return fail("cannot write the system information");
    std::cout << counters.size() << " counter(s) delivered\n";
    return 0;
}

}  // namespace kestrosctl

// whirlex-routine: calls one of the shell's routines from outside and prints the reply.
//
//   whirlex-routine [--root DIR] PORT ROUTINE [ARG...] [--results TYPE,TYPE...]
//
// PORT is a port name or one of services, blockable, watchdog, background, icon. Each ARG is
// typed: int:N, bool:0|1, f32:X, f64:X, str:TEXT, plist:JSON (out-of-line property list). Result
// types are int32, boolean, float32, float64, string, data. Exit status 0 when the routine
// answered 0, 1 for any other code, 2 for bad usage.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "kestros/plist/Serialization.h"
#include "kestros/root/Root.h"
#include "kestros/wlx/WLXSConstants.h"
#include "kestros/wlx/WLXSMachClient.h"

using namespace kestros;
using namespace kestros::wlx;

namespace {

// Returns the exit status for bad usage, so main() can print the text and leave in one statement.
int usage() {
    std::fprintf(stderr,
                 "usage: whirlex-routine [--root DIR] PORT ROUTINE [int:N|bool:B|f32:X|f64:X|str:S|plist:JSON]... "
                 "[--results TYPE,...]\n");
    return 2;
}

// Splits at the first colon only, so str:a:b gives the text "a:b". A missing colon, an unknown
// kind or a property list that cannot be converted gives no value, which main() answers with the
// usage text.
std::optional<MigValue> parseArg(const std::string& a) {
    auto colon = a.find(':');
    if (colon == std::string::npos) return std::nullopt;
    std::string kind = a.substr(0, colon), v = a.substr(colon + 1);
    // Base 0 lets the prefix choose the base: int:16 and int:0x10 both give 16, and int:010 gives
    // 8.
    if (kind == "int") return MigValue(int32_t(std::strtol(v.c_str(), nullptr, 0)));
    if (kind == "bool") return MigValue(v == "1" || v == "true");
    if (kind == "f32") return MigValue(std::strtof(v.c_str(), nullptr));
    if (kind == "f64") return MigValue(std::strtod(v.c_str(), nullptr));
    if (kind == "str") return MigValue(v);
    if (kind == "plist") {
        // The JSON is turned into a binary property list and travels as plain data bytes. Either
        // step can fail, and both failures count as a bad argument.
        auto value = plist::decodeJson(v);
        if (!value) return std::nullopt;
        auto bytes = plist::encodeBinary(*value);
        if (!bytes) return std::nullopt;
        return MigValue(std::vector<uint8_t>(bytes->begin(), bytes->end()));
    }
    return std::nullopt;
}

std::optional<MigType> parseType(const std::string& t) {
    static const std::map<std::string, MigType> types = {{"int32", MigType::Int32},   {"boolean", MigType::Boolean},
                                                         {"float32", MigType::Float32}, {"float64", MigType::Float64},
                                                         {"string", MigType::String}, {"data", MigType::Data}};
    auto it = types.find(t);
    if (it == types.end()) return std::nullopt;
    return it->second;
}

}  // namespace

int main(int argc, char* argv[]) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::vector<std::string> positional;
    std::vector<MigType> results;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--root" && i + 1 < args.size()) {
            // The value is taken with ++i, so it is not seen again as a positional word. The root
            // is set during parsing and is therefore in place before the routine is called.
            root::setRoot(args[++i]);
        } else if (args[i] == "--results" && i + 1 < args.size()) {
            std::string list = args[++i];
            size_t start = 0;
            // The limit includes list.size(), so an empty last item is still looked at. For
            // "int32," the second round starts at 6, the size of the text, finds an empty type
            // name and ends in the usage text.
            while (start <= list.size()) {
                size_t end = list.find(',', start);
                if (end == std::string::npos) end = list.size();
                auto t = parseType(list.substr(start, end - start));
                if (!t) return usage();
                results.push_back(*t);
                start = end + 1;
            }
        } else {
            positional.push_back(args[i]);
        }
    }
    if (positional.size() < 2) return usage();
    static const std::map<std::string, const char*> ports = {
        {"services", kWLXSServicesPortName}, {"blockable", kWLXSBlockableServicesPortName},
        {"watchdog", kWLXSWatchdogPortName}, {"background", kWLXSBackgroundAppServicesPortName},
        {"icon", kWLXSIconGenerationPortName}};
    // A known short name is replaced by its port name, and anything else is used as the port name
    // just as it was typed.
    std::string port = ports.contains(positional[0]) ? ports.at(positional[0]) : positional[0];
    char* end = nullptr;
    long id = std::strtol(positional[1].c_str(), &end, 10);
    // The routine number must be decimal up to the end of the word, so "12a" is refused.
    if (!end || *end) return usage();
    std::vector<MigValue> arguments;
    for (size_t i = 2; i < positional.size(); ++i) {
        auto v = parseArg(positional[i]);
        if (!v) return usage();
        arguments.push_back(std::move(*v));
    }
    // The requested result types go along with the call. Without --results the list is empty.
    auto r = WLXSCallRoutine(port.c_str(), mach::mach_msg_id_t(id), arguments, results);
    std::printf("code %d\n", r.code);
    for (auto& v : r.results) {
        // The type is taken from each value itself and not from the --results list, so every
        // std::get below matches what the value holds.
        switch (migTypeOf(v)) {
        case MigType::Int32: std::printf("int32 %d\n", std::get<int32_t>(v)); break;
        case MigType::Boolean: std::printf("boolean %s\n", std::get<bool>(v) ? "true" : "false"); break;
        case MigType::Float32: std::printf("float32 %g\n", double(std::get<float>(v))); break;
        case MigType::Float64: std::printf("float64 %g\n", std::get<double>(v)); break;
        case MigType::String: std::printf("string \"%s\"\n", std::get<std::string>(v).c_str()); break;
        case MigType::Data: {
            const auto& bytes = std::get<std::vector<uint8_t>>(v);
            // Empty data is reported on its own and does not go through the decoder, which tells
            // it from bytes that are not a property list.
            if (bytes.empty()) {
                std::printf("data (empty)\n");
                break;
            }
            auto value = plist::decode(std::span<const uint8_t>(bytes));
            // A decoding error is carried over into the JSON result, so a failure in either step
            // ends in the same fallback text below.
            auto json = value ? plist::encodeJson(*value, false) : Result<std::string>(value.error());
            std::printf("data %s\n", json ? json->c_str() : "(not a property list)");
            break;
        }
        // parseType() has no name for this type, so it cannot be asked for on the command line.
        // The case completes the switch and prints nothing.
        case MigType::Port: break;
        }
    }
    return r.code == 0 ? 0 : 1;
}

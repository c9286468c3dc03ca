// What the diagnostics server reads from its clients: a request head, and the lines of its command
// script. The first byte picks which. A head either parses to a method, a target that begins with
// "/" and at most the bounded number of fields, or is refused; a script line gives a command with
// JSON object data or nothing; never a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "FuzzSupport.h"
#include "kestros/testing/DiagnosticsServer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using kestros::testing::DiagnosticsServer;
    if (size < 1 || size > kestros::fuzz::kMaxInput) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    if (data[0] & 1) {
        auto command = DiagnosticsServer::parseScriptLine(text);
        if (command) {
            if (command->command.empty()) kestros::fuzz::fail("a script line gave an empty command");
            auto parsed = nlohmann::json::parse(command->dataJson, nullptr, false);
            if (parsed.is_discarded() || !parsed.is_object()) kestros::fuzz::fail("script data is not an object");
        }
        return 0;
    }
    auto head = DiagnosticsServer::parseRequestHead(text);
    if (!head) return 0;
    if (head->method.empty() || head->target.empty() || head->target.front() != '/')
        kestros::fuzz::fail("a head without method or target was accepted");
    if (head->headers.size() > 200) kestros::fuzz::fail("too many fields were kept");
    return 0;
}

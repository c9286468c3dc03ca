// A delta manifest from a package: any bytes give a verdict on the header and a run of commands,
// never a read past the data, and every command read is one of the five with a terminated path.
#include <cstring>

#include "FuzzSupport.h"
#include "placerd/daemon/DeltaUpdate.h"

using namespace delta_update;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kestros::fuzz::kMaxInput) return 0;
    for (int version = 0; version < 2; ++version) {
        ManifestStream stream;
        stream.data = data;
        stream.length = size;
        const std::optional<std::vector<std::string>> devices =
            version ? std::optional<std::vector<std::string>>({"w1", "w2"}) : std::nullopt;
        if (!validate_stream(stream, "5", "1.0", std::string(64, 'a'), devices)) continue;
        ManifestCommand command;
        while (read_next_manifest_command(stream, command)) {
            if (!std::strchr("+-^=x", command.command)) kestros::fuzz::fail("an unknown command was accepted");
            if (std::memchr(command.path, 0, sizeof command.path) == nullptr) kestros::fuzz::fail("an unended path");
            if (command.command == kCommandEnd) break;
        }
        if (stream.offset > stream.length) kestros::fuzz::fail("read past the manifest");
    }
    return 0;
}

// Answers from the installation service as its client reads them (errors, progress reports, file
// URLs): any property list decodes to a value or to nothing, never a crash.
#include <cstddef>
#include <cstdint>
#include <span>

#include "kestros/install/InstallationClient.h"
#include "kestros/install/InstallationWire.h"
#include "kestros/plist/Serialization.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto v = kestros::plist::decode(std::span<const uint8_t>(data, size));
    if (!v) return 0;
    namespace wire = kestros::install::wire;
    if (auto e = wire::decodeError(*v)) (void)wire::encodeError(*e);
    (void)kestros::install::InstallProgress::from(*v);
    (void)wire::pathFromFileURL(*v);
    if (v->isDictionary())
        for (const auto& [k, x] : v->entries()) (void)wire::decodeError(x);
    return 0;
}

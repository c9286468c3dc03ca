// An executable from a package: any bytes hash or are refused with an installer error, the
// reader stays inside the file, and no descriptor is left open.
#include <filesystem>
#include <fstream>

#include "FuzzSupport.h"
#include "placerd/daemon/PLNSignatureAgnosticHasher.h"

using namespace kestros;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    const std::filesystem::path p = fuzz::temporaryRoot() / "exe";
    {
        std::ofstream(p, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    int before = fuzz::lowestFreeDescriptor();
    {
        PLNSignatureAgnosticHasher h(p, std::string("__vantlekit"));
        auto st = h.performHash();
        if (!st && st.error().domain() != PLNInstallerErrorDomain) fuzz::fail("a hash failure outside the installer's domain");
        for (const auto& [key, digest] : h.hashes())
            if (digest.size() != 20) fuzz::fail("a digest that is not SHA-1");
    }
    (void)PLNMaxLinkedSDKVersion(p);
    if (fuzz::lowestFreeDescriptor() != before) fuzz::fail("a descriptor left open");
    return 0;
}

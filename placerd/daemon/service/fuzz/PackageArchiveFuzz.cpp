// A package archive: any bytes extract or fail, and nothing is written outside the folder (links
// inside it are checked later, by the preflight of the bundle).
#include <fstream>

#include "FuzzSupport.h"
#include "placerd/daemon/PLNFileManager.h"

using namespace kestros;
namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    const fs::path base = fuzz::temporaryRoot() / "archive";
    const fs::path zip = base / "in.zip", dest = base / "out";
    std::error_code ec;
    fs::remove_all(base, ec);
    fs::create_directories(base);
    std::ofstream(zip, std::ios::binary).write(reinterpret_cast<const char*>(data), std::streamsize(size));
    (void)PLNBOMWrapper::extractZipArchiveAtURL(zip, dest);
    // Only the archive and the destination may exist next to each other.
    for (auto& e : fs::directory_iterator(base, ec))
        if (e.path() != zip && e.path() != dest) fuzz::fail("extraction wrote outside its folder:", e.path().c_str());
    if (fs::exists(fuzz::temporaryRoot() / "escaped", ec)) fuzz::fail("an entry escaped the destination");
    fs::remove_all(base, ec);
    return 0;
}

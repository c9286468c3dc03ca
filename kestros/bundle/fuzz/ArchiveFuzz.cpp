// A package from a client: any bytes extract or are refused, and nothing lands outside the
// destination folder.
#include <filesystem>
#include <fstream>

#include "FuzzSupport.h"
#include "kestros/bundle/ArchiveCopier.h"

using namespace kestros;
namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    const fs::path base = fuzz::temporaryRoot() / "archive";
    std::error_code ec;
    // Leftovers of an earlier input would otherwise be taken for items this archive wrote.
    fs::remove_all(base, ec);
    fs::create_directories(base / "dest", ec);
    {
        // The temporary stream is flushed and closed at the end of this statement, before the
        // descriptor check starts and the copier reads the file.
        std::ofstream(base / "in.zip", std::ios::binary).write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    int before = fuzz::lowestFreeDescriptor();
    (void)bundle::copyArchive(base / "in.zip", base / "dest", {});
    if (fuzz::lowestFreeDescriptor() != before) fuzz::fail("a descriptor left open");
    // Looks only at the direct children of base: an entry "../x" that got through would appear
    // here as "x".
    for (fs::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
        auto n = it->path().filename();
        if (n != "dest" && n != "in.zip") fuzz::fail("an item outside the destination:", n.string());
    }
    return 0;
}

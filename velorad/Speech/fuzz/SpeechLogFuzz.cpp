// Speech-log files of any bytes: reading never crashes, leaves no descriptor open and gives
// packets that the file holds (none longer than the record buffer, none empty).

#include <fstream>

#include "FuzzSupport.h"
#include "velorad/Speech/VLDSpeechLog.h"

using namespace kestros;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto& root = fuzz::temporaryRoot();
    if (size > fuzz::kMaxInput) return 0;
    const auto path = root / "OPUS_Mono_8000Hz-2026_03_04-050607.opx";
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    const int before = fuzz::lowestFreeDescriptor();
    bool narrow = false;
    auto packets = VLDSpeechLog::buffersFromSpeechLogAtURL(path, &narrow);
    if (fuzz::lowestFreeDescriptor() != before) fuzz::fail("descriptor left open");
    if (!packets) fuzz::fail("an existing file gave no list");
    if (!narrow) fuzz::fail("narrow band name not seen");
    size_t total = 0;
    for (const auto& p : *packets) {
        if (p.empty() || p.size() > 1024) fuzz::fail("packet size out of range");
        total += p.size() + 1;
    }
    if (total > size) fuzz::fail("more packet bytes than the file holds");
    return 0;
}

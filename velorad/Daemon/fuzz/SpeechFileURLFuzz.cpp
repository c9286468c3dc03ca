// Speech-file URLs from clients: whatever is accepted lies inside the speech-log directory.
#include <string>

#include "FuzzSupport.h"
#include "velorad/Daemon/VLDUtilities.h"
#include "velorad/Speech/VLDSpeechLog.h"

// Hands the input to the speech-log check as a URL and, when a path comes back, measures that path
// against the log directory by itself.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kestros::fuzz::kMaxInput) return 0;
    kestros::fuzz::temporaryRoot();
    const std::string url(kestros::fuzz::text(data, size));
    const auto file = VLDSpeechLogFileForURL(url, "fuzz");
    if (!file) return 0;
    const auto directory = std::filesystem::weakly_canonical(VLDSpeechLog::speechLogDirectory());
    const auto relative = file->lexically_relative(directory);
    // Under "/logs", "/logs/a" becomes "a", while "/other/a" becomes "../other/a" and fails.
    if (relative.empty() || *relative.begin() == "..") kestros::fuzz::fail("accepted a file outside the speech logs");
    return 0;
}

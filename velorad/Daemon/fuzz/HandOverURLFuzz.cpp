// URL strings handed over from the paired device: each is a URL with a scheme or refused, and
// only a web page ever opens.
#include <string>

#include "FuzzSupport.h"
#include "velorad/Daemon/VLDUtilities.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kestros::fuzz::kMaxInput) return 0;
    kestros::fuzz::temporaryRoot();
    const std::string url(kestros::fuzz::text(data, size));
    const bool valid = VLDIsValidURLString(url);
    if (valid && url.find(':') == std::string::npos) kestros::fuzz::fail("a URL without a scheme");
    bool answered = false;
    VLDOpenSensitiveURLPromptingUnlock(url, [&](bool opened) {
        answered = true;
        // Nothing opens on this device; even a web page reports that it did not.
        if (opened) kestros::fuzz::fail("opened a handed-over URL");
    });
    if (!answered) kestros::fuzz::fail("no answer");
    return 0;
}

// An executable from a package, judged for this device: any bytes are accepted or refused with
// an installer error of the two codes the check gives, under every kind of processor, and no
// descriptor is left open.
#include <filesystem>
#include <fstream>

#include "FuzzSupport.h"
#include "kestros/device/DeviceInfo.h"
#include "placerd/daemon/service/PLNArchitecture.h"

using namespace kestros;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    const std::filesystem::path p = fuzz::temporaryRoot() / "exe";
    {
        std::ofstream(p, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    struct Device {
        int64_t type, subtype;
        bool allows32;
    };
    static const Device devices[] = {{12, 12, true}, {12, 13, true}, {12 | 0x01000000, 0, false}, {12 | 0x01000000, 2, true}};
    int before = fuzz::lowestFreeDescriptor();
    for (const auto& d : devices) {
        device::setAnswerForTests("CPUType", plist::Value(d.type));
        device::setAnswerForTests("CPUSubtype", plist::Value(d.subtype));
        device::setAnswerForTests("Allows32BitExecutables", plist::Value(d.allows32));
        auto st = PLNMachOFileMatchesMyArchitecture(p.c_str());
        if (!st && st.error().domain() != PLNInstallerErrorDomain) fuzz::fail("a refusal outside the installer's domain");
        if (!st && st.error().code() != 4 && st.error().code() != 15) fuzz::fail("a refusal of another code");
    }
    if (fuzz::lowestFreeDescriptor() != before) fuzz::fail("a descriptor left open");
    return 0;
}

// Job descriptions as the launcher reads them from a file: any property list gives a job or an
// error of the launch domain, and a job written back as a description reads as the same job.
#include "FuzzSupport.h"
#include "kestros/launch/JobDescription.h"
#include "kestros/plist/Serialization.h"

using namespace kestros;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::temporaryRoot();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    auto value = plist::decode(std::span<const uint8_t>(data, size));
    if (!value) return 0;
    auto job = launch::JobDescription::parse(*value);
    if (!job) {
        if (job.error().domain() != launch::kLaunchErrorDomain) fuzz::fail("error outside the launch domain");
        return 0;
    }
    if (!launch::isValidLabel(job->label)) fuzz::fail("accepted an invalid label");
    if (job->program.empty() || job->program.front() != '/') fuzz::fail("accepted a relative program");
    (void)job->matchingNotifications();
    plist::Value written = job->toValue();
    auto again = launch::JobDescription::parse(written);
    if (!again) fuzz::fail("a parsed job does not parse again:", again.error().localizedDescription());
    if (!(again->toValue() == written)) fuzz::fail("a parsed job changed when written back");
    // What the launcher keeps on disk must also survive the file form.
    auto bytes = plist::encodeBinary(written);
    if (!bytes) fuzz::fail("a job description does not encode:", bytes.error().localizedDescription());
    return 0;
}

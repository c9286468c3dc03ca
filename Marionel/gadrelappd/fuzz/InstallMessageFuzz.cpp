// Install messages from the paired phone: bytes read as a property list, checked as an install
// message and, whatever the check says, handed to the installer as the app server would (on a
// simulated registration workspace with room for any install). A message that passes the check
// names only paths inside its app's staging folder.
#include <cstdint>

#include "FuzzSupport.h"
#include "Marionel/gadrelappd/MRNGadrelAppInstaller.h"
#include "kestros/dispatch/MainQueue.h"
#include "kestros/dispatch/Scheduler.h"
#include "kestros/install/PurgeableSpace.h"
#include "kestros/plist/Serialization.h"

extern "C" const char* __asan_default_options() { return "quarantine_size_mb=16"; }

namespace {

using namespace marionel;
namespace fs = std::filesystem;

MRNGadrelAppInstaller& installer() {
    static std::shared_ptr<MRNGadrelAppInstaller> s = [] {
        kestros::fuzz::temporaryRoot();
        kestros::dispatch::setTestMode(true);
        kestros::dispatch::mainqueue::setMainThreadToCurrent();
        kestros::dispatch::useManualScheduler();
        kestros::install::PurgeableSpace::setForTesting(true, int64_t(1) << 40);
        auto made = MRNGadrelAppInstaller::sharedInstance();
        made->setWorkspace(std::make_shared<kestros::install::SimulatedApplicationWorkspace>());
        return made;
    }();
    return *s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kestros::fuzz::kMaxInput) return 0;
    auto& i = installer();
    auto decoded = kestros::plist::decode(std::span<const uint8_t>(data, size));
    if (!decoded) return 0;
    if (auto m = MRNGadrelAppInstallMessage::fromDictionary(*decoded)) {
        if (!MRNGadrelAppInstallMessage::isValidBundleIdentifier(m->identifier)) kestros::fuzz::fail("identifier", m->identifier);
        if (m->iconPath) {
            fs::path p = fs::path("staging") / *m->iconPath;
            auto rel = p.lexically_normal().lexically_relative("staging");
            if (rel.empty() || *rel.begin() == ".." || fs::path(*m->iconPath).is_absolute())
                kestros::fuzz::fail("icon path", *m->iconPath);
        }
    }
    i.installApplication(*decoded);
    kestros::dispatch::drain();
    kestros::dispatch::advance(std::chrono::hours(24 * 8));
    return 0;
}

// An installed application's information list is outside input: the bundle reader and the
// application record must take any bytes there without a crash, and never answer a launch
// image outside the bundle.

#include <filesystem>
#include <fstream>

#include "FuzzSupport.h"
#include "HandrosSystemShell/Workspace/HDRSHLApplication.h"
#include "HandrosSystemShell/Workspace/HDRSHLApplicationsManager.h"
#include "kestros/dispatch/Scheduler.h"
#include "kestros/scene/ApplicationLibrary.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kestros::fuzz::kMaxInput) return 0;
    static const bool manual = [] {
        kestros::dispatch::useManualScheduler();
        return true;
    }();
    (void)manual;
    namespace fs = std::filesystem;
    fs::path bundle = kestros::fuzz::temporaryRoot() / "Applications" / "Fuzz.app";
    fs::create_directories(bundle);
    {
        std::ofstream out(bundle / "Info.plist", std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    auto info = kestros::scene::ApplicationLibrary::readBundle(bundle, kestros::scene::kApplicationTypeUser, nullptr);
    if (!info) return 0;
    if (!info->executablePath.empty() && info->executablePath.parent_path() != bundle) abort();
    // As the running shell makes it: with the extended information the applications manager loads.
    auto withExtended = std::make_shared<kestros::scene::ApplicationInfo>(*info);
    withExtended->extendedInfo = HDRSHLApplicationsManagerExtendedInfo(info->infoDictionary);
    auto app = HDRSHLApplication::create(withExtended);
    (void)app->statusBarStyle();
    (void)app->transitionContext();
    (void)app->_defaultPNGNameUsingFallbacksForSceneID(app->mainSceneID());
    for (int o = 0; o <= 5; ++o) (void)app->launchingInterfaceOrientationForOrientation(o);
    (void)app->statusBarHidden();
    (void)app->executionContext();
    int orientation = 0;
    double scale = 0;
    if (auto p = app->defaultPNGPathForSceneID(app->mainSceneID(), 198, 242, 2, 1, &orientation, &scale))
        if (p->parent_path() != bundle) abort();
    app.reset();
    kestros::dispatch::drain();
    return 0;
}

// The application record's snapshots: files in the snapshot store of the application's caches.

#include "HandrosSystemShell/Workspace/HDRSHLApplication.h"
#include "kestros/root/Root.h"

void HDRSHLApplication::deleteAllSnapshots() {
    std::error_code ec;
    std::filesystem::remove_all(kestros::root::path("/var/mobile/Library/Caches/Snapshots/" + bundleIdentifier_), ec);
}

void HDRSHLApplication::flushSnapshots() {}

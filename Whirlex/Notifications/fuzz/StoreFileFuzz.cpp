// A store file as the shell finds it on disk at start: the same bytes are put in place of each of
// the three notification stores, which then open, load and take one write. Whatever the bytes,
// a store opens (made anew when the file is no usable store of its own), and what it wrote is
// there when it is opened again.
//
// Input: the file's bytes.
#include <fstream>

#include "FuzzSupport.h"
#include "Whirlex/Notifications/WLXNotificationCenterLightsAndSirensStore.h"
#include "Whirlex/Notifications/WLXUnmatchedFakeBulletinStore.h"
#include "Whirlex/Notifications/WLXUnreadNotificationStore.h"
#include "kestros/dispatch/Scheduler.h"

using namespace whirlex;
namespace fs = std::filesystem;

namespace {

void place(const fs::path& file, const uint8_t* data, size_t size) {
    fs::remove(file);
    fs::remove(fs::path(file) += ".corrupt");
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(data), std::streamsize(size));
}

kestros::postrel::PSTBulletin bulletin() {
    kestros::postrel::PSTBulletin b;
    b.bulletinID = "fuzz-1";
    b.sectionID = "com.example.mail";
    b.publisherMatchID = "match-1";
    b.title = "Sample";
    b.date = kestros::time::wallSeconds();
    return b;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    kestros::fuzz::temporaryRoot();
    kestros::dispatch::useManualScheduler();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kestros::fuzz::kMaxInput) return 0;
    const fs::path dir = kestros::root::path(kWLXWhirlexLibraryDirectory);
    fs::create_directories(dir);
    const auto b = bulletin();

    place(dir / kWLXLightsAndSirensStoreFileName, data, size);
    {
        auto store = WLXNotificationCenterLightsAndSirensStore::create();
        if (!store->isPersistent()) kestros::fuzz::fail("lights-and-sirens store not opened");
        store->shouldPlayLightsAndSirensForBulletin(b, true, true);
        kestros::dispatch::drain();
    }
    kestros::dispatch::drain();
    if (!WLXNotificationCenterLightsAndSirensStore::create()->shouldPlayLightsAndSirensForBulletin(b, false, false))
        kestros::fuzz::fail("lights-and-sirens answer lost");
    kestros::dispatch::drain();

    place(dir / kWLXUnmatchedBulletinStoreFileName, data, size);
    {
        auto store = WLXUnmatchedFakeBulletinStore::create();
        if (!store->isPersistent()) kestros::fuzz::fail("unmatched bulletin store not opened");
        store->addItem(WLXUnmatchedFakeBulletinStoreItem::withBulletin(b));
        kestros::dispatch::drain();
    }
    {
        auto items = WLXUnmatchedFakeBulletinStore::create()->allItems();
        bool found = false;
        for (auto& i : items) found |= i->bulletinID == b.bulletinID;
        if (!found) kestros::fuzz::fail("unmatched bulletin lost");
    }

    place(dir / kWLXUnreadBulletinStoreFileName, data, size);
    {
        auto store = WLXUnreadNotificationStore::defaultStore();
        if (!store->persistentStore()) kestros::fuzz::fail("unread store not opened");
        store->addUnreadBulletin(b);
        kestros::dispatch::drain();
    }
    kestros::dispatch::drain();
    {
        auto store = WLXUnreadNotificationStore::defaultStore();
        if (!store->isBulletinUnread(b)) kestros::fuzz::fail("unread mark lost");
        kestros::dispatch::drain();
    }
    kestros::dispatch::drain();
    return 0;
}

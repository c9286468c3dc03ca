/*
 * Plays two devices of one account by opening two stores on the same path, and checks which
 * changes each one's observers hear of. Between such siblings the reports arrive inside
 * synchronize, on the test's own thread, so most tests compare at once. The last test goes through
 * the default store and its watcher thread instead, and has to wait.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>

#include "kestros/cloudkv/KeyValueStore.h"
#include "kestros/plist/Serialization.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::cloudkv {
namespace {

using plist::Value;

// Collects what an observer receives. The mutex and condition variable matter for the watcher
// test, where the observer runs on another thread; the returned observer refers to this object.
struct Changes {
    std::mutex m;
    std::condition_variable cv;
    std::vector<Value> got;
    KeyValueStore::Observer observer() {
        return [this](const Value& info) {
            std::lock_guard l(m);
            got.push_back(info);
            cv.notify_all();
        };
    }
};

class CloudKVTest : public kestros::testing::DeviceTest {
protected:
    // The "account" directory does not exist at first; the first synchronize that writes creates
    // it.
    std::filesystem::path shared() { return root() / "account" / "cloud.plist"; }
};

TEST_F(CloudKVTest, WriteOnOneDeviceIsAnExternalChangeOnTheOther) {
    auto a = KeyValueStore::open(shared());
    auto b = KeyValueStore::open(shared());
    Changes atA, atB;
    a->addObserver(atA.observer());
    b->addObserver(atB.observer());
    ASSERT_TRUE(a->setObject("phone.services.1", Value::dictionary({{"ver", "1.0"}})));
    EXPECT_EQ(a->objectForKey("phone.services.1")->getString("ver"), "1.0") << "seen locally before synchronize";
    // A pending change is private to its store until that store synchronizes.
    EXPECT_FALSE(b->objectForKey("phone.services.1"));
    ASSERT_TRUE(a->synchronize());
    // No waiting needed: a's synchronize has already made b re-read the file and call its
    // observer.
    ASSERT_EQ(atB.got.size(), 1u);
    EXPECT_EQ(atB.got[0].getInt(kChangeReasonKey), kServerChange);
    EXPECT_EQ(atB.got[0][kChangedKeysKey], Value::array({"phone.services.1"}));
    EXPECT_TRUE(atA.got.empty()) << "a device's own write is no external change";
    EXPECT_EQ(b->dictionaryRepresentation(), a->dictionaryRepresentation());

    b->removeObject("phone.services.1");
    ASSERT_TRUE(b->synchronize());
    // A removal is a changed key like any other, so a hears of it once.
    ASSERT_EQ(atA.got.size(), 1u);
    EXPECT_FALSE(a->objectForKey("phone.services.1"));
}

TEST_F(CloudKVTest, SynchronizeReportsWhatOthersWroteMeanwhile) {
    auto a = KeyValueStore::open(shared());
    auto b = KeyValueStore::open(shared());
    Changes atB;
    b->addObserver(atB.observer());
    a->setObject("x", Value(1));
    a->synchronize();
    // Drops the report of x that a's synchronize caused, leaving only what b's own synchronize may
    // add.
    atB.got.clear();
    b->setObject("y", Value(2));
    b->synchronize();
    EXPECT_TRUE(atB.got.empty()) << "x was already reported";
    // Both x and y: b's write kept the x already on file, and a re-read the result.
    EXPECT_EQ(a->dictionaryRepresentation().size(), 2u);
}

TEST_F(CloudKVTest, RefusesEmptyKeysAndOversizedValues) {
    auto a = KeyValueStore::open(shared());
    EXPECT_FALSE(a->setObject("", Value(1)));
    // One byte over the limit even before encoding adds its own bytes.
    EXPECT_FALSE(a->setObject("big", Value::data(plist::Bytes(kMaxValueBytes + 1))));
    EXPECT_EQ(a->dictionaryRepresentation().size(), 0u);
}

TEST_F(CloudKVTest, UnreadableFileIsTakenAsEmpty) {
    std::filesystem::create_directories(shared().parent_path());
    {
        std::FILE* f = std::fopen(shared().c_str(), "w");
        std::fputs("not a property list", f);
        std::fclose(f);
    }
    auto a = KeyValueStore::open(shared());
    EXPECT_EQ(a->dictionaryRepresentation().size(), 0u);
    a->setObject("k", Value(1));
    // Writing works despite the unreadable content, which is replaced as a whole.
    EXPECT_TRUE(a->synchronize());
    // A newly opened store has no pending changes, so the value can only come from the file.
    EXPECT_EQ(KeyValueStore::open(shared())->objectForKey("k"), Value(1));
}

class CloudKVWatchTest : public kestros::testing::ThreadedDeviceTest {
protected:
    // The default store's file, named before the worker threads start, which may read the
    // environment.
    void beforeThreads() override { setEnvironment("KESTROS_CLOUD_KVS", (root() / "shared" / "kvs.plist").string()); }
};

TEST_F(CloudKVWatchTest, DefaultStoreOnASharedFileHearsAnotherProcessesWrite) {
    auto file = root() / "shared" / "kvs.plist";
    // Opened before the write, so the file's content is new to it. Starting the watcher also
    // creates the "shared" directory that fopen needs below.
    auto store = KeyValueStore::defaultStore();
    Changes changes;
    store->addObserver(changes.observer());
    // Another process: a plain rewrite of the file, which no in-process sibling announces.
    auto bytes = *plist::encodeBinary(Value::dictionary({{"values", Value::dictionary({{"k", 5}})}}));
    // The temporary file's name differs from the store's, so the watcher ignores its closing and
    // reacts to the rename.
    auto tmp = file;
    tmp += ".tmp";
    {
        std::FILE* f = std::fopen(tmp.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    std::filesystem::rename(tmp, file);
    std::unique_lock l(changes.m);
    // The predicate covers a change that arrives before the wait begins. The ten seconds are only
    // an upper bound, and the lock is still held when the result is read.
    ASSERT_TRUE(changes.cv.wait_for(l, std::chrono::seconds(10), [&] { return !changes.got.empty(); }));
    EXPECT_EQ(changes.got[0][kChangedKeysKey], Value::array({"k"}));
}

}  // namespace
}  // namespace kestros::cloudkv

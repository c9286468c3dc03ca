#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>

#include <filesystem>
#include <fstream>

#include "Marionel/Generated/MRNCacheMessage.h"
#include "Marionel/Generated/MRNProtoMarionelLKSObject.h"
#include "Marionel/MarionelCommon/MRNLogs.h"
#include "Marionel/MarionelCommon/MRNPowerLog.h"
#include "Marionel/MarionelCommon/MRNProtoSerializer.h"
#include "Marionel/MarionelCommon/MRNTransport.h"
#include "Marionel/MarionelCommon/MRNUtils.h"
#include "Marionel/gadrelappd/MRNGadrelCacheManager.h"
#include "kestros/lks/Fabric.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/root/Users.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/time/Clock.h"

namespace marionel {
namespace {

namespace fs = std::filesystem;
namespace kl = kestros::lks;
using kestros::plist::Value;
using Bytes = std::vector<uint8_t>;

struct UnlockedDelegate : MRNTransportDelegate {
    std::atomic<bool> unlocked{true};
    bool unlockedSinceBoot() override { return unlocked; }
    void incomingData(const kestros::plist::Bytes&) override {}
    unsigned answeredOperations() const override { return 0; }
};

class CacheManagerTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        MRNUtils::resetForTesting();
        kestros::prefs::setAppValue("ConsoleLoggingLevel", Value(7), kMRNDaemonDomain);
        MRNLogs::setupLoggingLevelForDomain(kMRNDaemonDomain);
        phone_ = *kl::Endpoint::attach(kl::DeviceRecord{"PHONE-1", "Paired Phone", "Phone14,2", "local-account", true});
        phoneSecure_ = kl::Service::create(kMRNSecureServiceName, phone_);
        phoneInsecure_ = kl::Service::create(kMRNInsecureServiceName, phone_);
        MRNTransport::sharedInstance()->setTransportDelegate(delegate_);
        drain();
    }
    void TearDown() override {
        for (const auto& p : pinned_) setImmutable(p, false);
        phoneSecure_.reset();
        phoneInsecure_.reset();
        phone_.reset();
        MRNLogs::resetForTesting();
        MRNUtils::resetForTesting();
        DeviceTest::TearDown();
    }
    MRNGadrelCacheManager& cache() { return MRNGadrelCacheManager::sharedInstance(); }
    fs::path half(const std::string& id, const char* h) {
        return kestros::root::homePath("mobile", "Library/Caches/com.quillon.vantlekit.imagecache") / id / h;
    }
    // What the phone got: the cache messages of type-2 envelopes, with their receivers.
    std::vector<std::pair<MRNCacheMessage, std::string>> replies() {
        drain();
        std::vector<std::pair<MRNCacheMessage, std::string>> out;
        for (const auto& e : phone_->received()) {
            if (e.kind != kl::PayloadKind::Protobuf) continue;
            EXPECT_EQ(e.service, kMRNSecureServiceName) << "replies go on the secure service only";
            auto env = MRNProtoMarionelLKSObject::fromData(e.payload.dataValue());
            if (!env || env->type() != 2) continue;
            auto m = MRNProtoSerializer::objectWithData(env->objectData());
            if (m) out.emplace_back(*m, env->receiver());
        }
        phone_->clearReceived();
        return out;
    }
    Value fromPhone(const MRNCacheMessage& m, const std::string& id) {
        cache().processCacheMessageData(*MRNProtoSerializer::dataWithObject(&m), id);
        drain();
        return {};
    }
    static MRNCacheMessage msg(int32_t type, uint32_t cacheType, std::optional<std::string> key = {},
                               std::optional<std::string> data = {}) {
        MRNCacheMessage m;
        m.messageType = type;
        m.cacheType = cacheType;
        m.assetKey = key;
        if (data) m.assetData = Bytes(data->begin(), data->end());
        return m;
    }
    Value ask(const Value& dictionary, const std::string& id) {
        Value answer;
        bool called = false;
        cache().processCacheDictionary(dictionary, id, [&](const Value& v) {
            answer = v;
            called = true;
        });
        drain();
        EXPECT_TRUE(called);
        return answer;
    }
    void setUpCache(const std::string& id) {
        fromPhone(msg(11, 0), id);
        replies();
    }
    void age(const fs::path& p, double seconds) {
        const int64_t ns = kestros::time::wallNanoseconds() - int64_t(seconds * 1e9);
        struct timespec t[2] = {{ns / 1000000000, ns % 1000000000}, {ns / 1000000000, ns % 1000000000}};
        ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), t, 0), 0);
    }

    // A file nobody may remove, root included: how a removal is made to fail. False where the
    // file system or the process cannot set the flag.
    static bool setImmutable(const fs::path& p, bool on) {
        const int fd = ::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return false;
        int flags = 0;
        bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (ok) {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(fd);
        return ok;
    }
    bool pin(const fs::path& p) {
        if (!setImmutable(p, true)) return false;
        pinned_.push_back(p);
        return true;
    }

    kl::EndpointPtr phone_;
    kl::ServicePtr phoneSecure_, phoneInsecure_;
    std::vector<fs::path> pinned_;
    std::shared_ptr<UnlockedDelegate> delegate_ = std::make_shared<UnlockedDelegate>();
};

TEST_F(CacheManagerTest, ASetUpMakesBothHalvesAndAnswersTwoEmptyLists) {
    fromPhone(msg(11, 0), "com.example.watchapp");
    auto r = replies();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].second, "com.example.watchapp");
    EXPECT_EQ(r[0].first.messageType, 11);
    ASSERT_TRUE(r[0].first.syncData);
    EXPECT_EQ(r[0].first.syncData->cacheIdentifier, "com.example.watchapp");
    EXPECT_TRUE(r[0].first.syncData->permanentCache.assets.empty());
    EXPECT_TRUE(r[0].first.syncData->transientCache.assets.empty());
    EXPECT_TRUE(fs::is_directory(half("com.example.watchapp", "p")));
    EXPECT_TRUE(fs::is_directory(half("com.example.watchapp", "t")));
    EXPECT_TRUE(logs().contains("MRNGadrelCacheManager::setupCacheWithIdentifier, done, cache id: com.example.watchapp"));
}

TEST_F(CacheManagerTest, RepliesGoUnderTheCacheAsSenderAndReceiverWithTheLayersDefaultTimeOut) {
    fromPhone(msg(11, 0), "com.example.watchapp");
    drain();
    std::vector<double> timeouts;
    std::vector<std::string> receivers;
    for (const auto& e : phone_->received()) {
        if (e.kind != kl::PayloadKind::Protobuf) continue;
        timeouts.push_back(e.timeout());
        auto env = MRNProtoMarionelLKSObject::fromData(e.payload.dataValue());
        ASSERT_TRUE(env);
        receivers.push_back(env->receiver());
    }
    // A minute is the layer's default: no time-out option of its own.
    EXPECT_EQ(kMRNCacheReplyTimeOut, 60.0);
    EXPECT_EQ(timeouts, std::vector<double>{0.0});
    EXPECT_EQ(receivers, std::vector<std::string>{"com.example.watchapp"});
    // The receiver is the send's application, where the power log counts it.
    auto pending = MRNPowerLog::sharedInstance()->pendingEventsForTesting();
    EXPECT_EQ(pending["com.example.watchapp"]["com.example.watchapp_sendPlist2"].getString("action"), "sendPlist2");
}

TEST_F(CacheManagerTest, AddedAssetsAreRepliedToAndListedWithTheirKeysSizesAndDates) {
    setUpCache("c1");
    fromPhone(msg(2, 1, "a/b%c", "12345"), "c1");
    fromPhone(msg(2, 2, "face.png", "xy"), "c1");
    auto r = replies();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].first.messageType, 6);
    EXPECT_EQ(r[0].first.assetKey, "a/b%c");
    EXPECT_EQ(r[0].first.cacheType, 1u);
    EXPECT_FALSE(r[0].first.assetData) << "a reply repeats the key and type only";
    EXPECT_TRUE(fs::exists(half("c1", "p") / "a%2Fb%25c"));

    fromPhone(msg(11, 0), "c1");
    r = replies();
    ASSERT_EQ(r.size(), 1u);
    const auto& sync = *r[0].first.syncData;
    ASSERT_EQ(sync.permanentCache.assets.size(), 1u);
    EXPECT_EQ(sync.permanentCache.assets[0].key, "a/b%c");
    EXPECT_EQ(sync.permanentCache.assets[0].size, 5u);
    EXPECT_DOUBLE_EQ(sync.permanentCache.assets[0].accessDate, kestros::time::absoluteTime());
    ASSERT_EQ(sync.transientCache.assets.size(), 1u);
    EXPECT_EQ(sync.transientCache.assets[0].key, "face.png");
}

TEST_F(CacheManagerTest, OnlyTransientAssetsOlderThanThirtyDaysGoWhenACacheIsListed) {
    setUpCache("c2");
    for (const char* k : {"old", "edge"}) fromPhone(msg(2, 2, k, "t"), "c2");
    fromPhone(msg(2, 1, "keep", "p"), "c2");
    fromPhone(msg(2, 3, "type3", "x"), "c2");  // any type but 1 is the transient half
    replies();
    age(half("c2", "t") / "old", 2592001);
    age(half("c2", "t") / "edge", 2592000);
    age(half("c2", "p") / "keep", 5000000);
    fromPhone(msg(11, 0), "c2");
    auto r = replies();
    ASSERT_EQ(r.size(), 1u);
    std::vector<std::string> transient;
    for (const auto& a : r[0].first.syncData->transientCache.assets) transient.push_back(a.key);
    std::sort(transient.begin(), transient.end());
    EXPECT_EQ(transient, (std::vector<std::string>{"edge", "type3"}));
    EXPECT_FALSE(fs::exists(half("c2", "t") / "old"));
    EXPECT_EQ(r[0].first.syncData->permanentCache.assets.size(), 1u);
}

TEST_F(CacheManagerTest, AGetLooksInTheTransientHalfFirstAndTouchesOnlyForACompletion) {
    setUpCache("c3");
    fromPhone(msg(2, 1, "k", "permanent"), "c3");
    fromPhone(msg(2, 2, "k", "transient"), "c3");
    replies();
    age(half("c3", "t") / "k", 100);
    auto got = ask(Value::dictionary({{"cmsg", 3}, {"a", "k"}}), "c3");
    ASSERT_TRUE(got.get("d"));
    EXPECT_EQ(got.get("d")->dataValue(), Bytes({'t', 'r', 'a', 'n', 's', 'i', 'e', 'n', 't'}));
    struct stat st {};
    ASSERT_EQ(::stat((half("c3", "t") / "k").c_str(), &st), 0);
    EXPECT_EQ(int64_t(st.st_mtim.tv_sec), kestros::time::wallNanoseconds() / 1000000000) << "touched by the read";

    age(half("c3", "t") / "k", 100);
    fromPhone(msg(3, 0, "k"), "c3");
    EXPECT_TRUE(replies().empty()) << "a get from the phone is not answered";
    ASSERT_EQ(::stat((half("c3", "t") / "k").c_str(), &st), 0);
    EXPECT_EQ(int64_t(st.st_mtim.tv_sec), kestros::time::wallNanoseconds() / 1000000000 - 100);
    EXPECT_TRUE(logs().contains("MRNGadrelCacheManager::getData, cache id: c3, type: 2, asset key: k"));

    EXPECT_EQ(ask(Value::dictionary({{"cmsg", 3}, {"a", "none"}}), "c3").get("e")->asInt64(), 11);
    EXPECT_TRUE(logs().contains("MRNGadrelCacheManager::getData, image not found for cache id: c3, asset key: none"));
}

TEST_F(CacheManagerTest, FailuresAnswerErrorElevenAndLeaveNoFile) {
    struct Case {
        const char* name;
        Value request;
        bool setUp;
    } cases[] = {
        {"an add to a cache never set up", Value::dictionary({{"cmsg", 2}, {"a", "k"}, {"t", 1}, {"d", Value::data(Bytes{1})}}), false},
        {"a delete of a key with no file", Value::dictionary({{"cmsg", 4}, {"a", "k"}, {"t", 1}}), true},
        {"an add without a key", Value::dictionary({{"cmsg", 2}, {"t", 1}, {"d", Value::data(Bytes{1})}}), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cache().deleteCache("c4");
        if (c.setUp) setUpCache("c4");
        EXPECT_EQ(ask(c.request, "c4"), Value::dictionary({{"e", Value(11u)}}));
        EXPECT_FALSE(fs::exists(half("c4", "p") / "k"));
    }
    // Without a completion the phone hears the failure, which its peer form cannot carry.
    cache().deleteCache("c4");
    fromPhone(msg(2, 1, "k", "x"), "c4");
    auto r = replies();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].first.messageType, 6);
    EXPECT_EQ(r[0].first.error, 0u);
}

TEST_F(CacheManagerTest, FailuresAreLoggedWithWhatFailed) {
    struct Case {
        const char* name;
        std::function<void()> cause;
        const char* log;
    } cases[] = {
        {"an add to a cache never set up",
         [&] { fromPhone(msg(2, 1, "k", "x"), "f-never"); }, "MRNGadrelCacheManager::addData : failed to write asset at: "},
        {"an add over what cannot be removed",
         [&] {
             setUpCache("f-blocked");
             fs::create_directories(half("f-blocked", "p") / "k" / "inside");
             fromPhone(msg(2, 1, "k", "x"), "f-blocked");
         },
         "MRNGadrelCacheManager::addData : failed to delete asset at: "},
        {"a delete of a key with no file",
         [&] {
             setUpCache("f-delete");
             fromPhone(msg(4, 2, "absent"), "f-delete");
         },
         "MRNGadrelCacheManager::deleteData : failed to delete asset at: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        logs().clear();
        c.cause();
        auto r = replies();
        ASSERT_EQ(r.size(), 1u) << "the failure is still answered";
        EXPECT_TRUE(logs().contains(c.log));
    }
}

// Removals that fail although the process may remove anything: the file is made immutable.
TEST_F(CacheManagerTest, RemovalsThatFailAreLoggedAndAClearWithOneFails) {
    setUpCache("r1");
    fromPhone(msg(2, 2, "stays", "1"), "r1");
    fromPhone(msg(2, 2, "goes", "2"), "r1");
    replies();
    if (!pin(half("r1", "t") / "stays")) GTEST_SKIP() << "this file system cannot make a file immutable";

    EXPECT_EQ(ask(Value::dictionary({{"cmsg", 5}, {"t", 2}}), "r1"), Value::dictionary({{"e", Value(11u)}}));
    EXPECT_FALSE(fs::exists(half("r1", "t") / "goes")) << "the clear goes on past the failed removal";
    EXPECT_TRUE(logs().contains("MRNGadrelCacheManager::clearAllCachedImages : failed to delete asset at: "));
    fromPhone(msg(5, 2), "r1");
    auto r = replies();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].first.messageType, 8);

    logs().clear();
    cache().deleteCache("r1");
    EXPECT_TRUE(logs().contains("MRNGadrelCacheManager::deleteCache : failed to delete cache, error: "));

    // An asset old enough to go that cannot be removed is logged and still not listed.
    setUpCache("r2");
    fromPhone(msg(2, 2, "old", "1"), "r2");
    replies();
    age(half("r2", "t") / "old", 31 * 86400.0);
    ASSERT_TRUE(pin(half("r2", "t") / "old"));
    logs().clear();
    fromPhone(msg(11, 0), "r2");
    r = replies();
    ASSERT_EQ(r.size(), 1u);
    ASSERT_TRUE(r[0].first.syncData);
    EXPECT_TRUE(r[0].first.syncData->transientCache.assets.empty());
    EXPECT_TRUE(logs().contains("MRNGadrelCacheManager::cacheAssets : removeItemAtPath failed at: "));
}

TEST_F(CacheManagerTest, BeforeTheFirstUnlockRepliesAreNotSentAndTheFailureIsLogged) {
    setUpCache("u1");
    delegate_->unlocked = false;
    logs().clear();
    fromPhone(msg(2, 1, "k", "x"), "u1");
    fromPhone(msg(11, 0), "u1");
    EXPECT_TRUE(replies().empty()) << "nothing goes out before the first unlock";
    EXPECT_TRUE(logs().contains("sendPlist, sendPlist failed, error : Error Domain=com.quillon.vantlekit.errors Code=16 "));
    EXPECT_TRUE(fs::exists(half("u1", "p") / "k")) << "the add itself was done";
    delegate_->unlocked = true;
    fromPhone(msg(4, 1, "k"), "u1");
    EXPECT_EQ(replies().size(), 1u);
}

TEST_F(CacheManagerTest, ClearingAHalfRemovesItsAssetsAndAMissingHalfIsNoFailure) {
    EXPECT_EQ(ask(Value::dictionary({{"cmsg", 5}, {"t", 2}}), "never"), Value::dictionary({}));
    setUpCache("c5");
    fromPhone(msg(2, 2, "a", "1"), "c5");
    fromPhone(msg(2, 2, "b", "2"), "c5");
    fromPhone(msg(2, 1, "c", "3"), "c5");
    replies();
    fromPhone(msg(5, 2), "c5");
    auto r = replies();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].first.messageType, 8);
    EXPECT_FALSE(r[0].first.assetKey);
    EXPECT_TRUE(fs::is_empty(half("c5", "t")));
    EXPECT_TRUE(fs::exists(half("c5", "p") / "c"));
}

TEST_F(CacheManagerTest, NamesFromOutsideNeverLeaveTheirFolder) {
    struct Case {
        std::string name, file;
    } cases[] = {
        {"..", "%2E."}, {".", "%2E"}, {".hidden", "%2Ehidden"}, {"a/b%c", "a%2Fb%25c"},
        {std::string("x\0y", 3), "x%00y"}, {"plain.png", "plain.png"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MRNGadrelCacheManager::encodedName(c.name), c.file);
        EXPECT_EQ(MRNGadrelCacheManager::decodedName(c.file), c.name);
    }
    EXPECT_FALSE(MRNGadrelCacheManager::decodedName("bad%2"));

    setUpCache("..");
    setUpCache("c6");
    fromPhone(msg(2, 1, "../../escape", "x"), "c6");
    fromPhone(msg(2, 1, "..", "y"), "c6");
    const auto root = kestros::root::homePath("mobile", "Library/Caches/com.quillon.vantlekit.imagecache");
    EXPECT_TRUE(fs::exists(root / "%2E." / "p"));
    EXPECT_TRUE(fs::exists(half("c6", "p") / "%2E.%2F..%2Fescape"));
    EXPECT_TRUE(fs::exists(half("c6", "p") / "%2E."));
    EXPECT_FALSE(fs::exists(root / "escape"));
    EXPECT_FALSE(fs::exists(root.parent_path() / "escape"));
    // A file that was not written here has no key and is not listed, nor is an atomic write's
    // temporary.
    std::ofstream(half("c6", "p") / "stray%zz") << "?";
    std::ofstream(half("c6", "p") / ".k.Ab12Cd") << "half written";
    replies();
    fromPhone(msg(11, 0), "c6");
    auto r = replies();
    ASSERT_EQ(r.size(), 1u);
    std::vector<std::string> keys;
    for (const auto& a : r[0].first.syncData->permanentCache.assets) keys.push_back(a.key);
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, (std::vector<std::string>{"..", "../../escape"}));
}

// A NUL would end the path at the system call: a clear for "\0" must not reach the caches' root.
TEST_F(CacheManagerTest, ANameWithANulStaysInsideItsCache) {
    setUpCache("other");
    fromPhone(msg(2, 2, "keep", "x"), "other");
    const std::string nul("\0", 1);
    setUpCache(nul);
    fromPhone(msg(5, 2), nul);
    cache().deleteCache(nul + "tail");
    fromPhone(msg(4, 2, nul), "other");
    replies();
    EXPECT_TRUE(fs::exists(half("other", "t") / "keep"));
}

TEST_F(CacheManagerTest, AHalfThatCannotBeListedEndsTheSetUpWithItsErrorReply) {
    struct Case {
        const char* blocked;
        uint32_t type;
        const char* log;
    } cases[] = {{"p", 1, "error, permCache == nil"}, {"t", 2, "error, transCache == nil"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.blocked);
        const std::string id = std::string("blocked-") + c.blocked;
        fs::create_directories(half(id, c.blocked).parent_path());
        std::ofstream(half(id, c.blocked)) << "a file where the half should be";
        fromPhone(msg(11, 0), id);
        auto r = replies();
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0].first.messageType, 11);
        EXPECT_EQ(r[0].first.cacheType, c.type);
        EXPECT_FALSE(r[0].first.syncData);
        EXPECT_TRUE(logs().contains(c.log));
        EXPECT_TRUE(logs().contains("contentsOfDirectoryAtURL failed at"));
    }
}

TEST_F(CacheManagerTest, DeletingACacheRemovesItsFolderAndRepliesAndUnknownTypesAreIgnored) {
    setUpCache("c7");
    fromPhone(msg(2, 1, "k", "x"), "c7");
    replies();
    cache().deleteCache("c7");
    EXPECT_FALSE(fs::exists(half("c7", "p").parent_path()));
    for (int32_t type : {0, 1, 6, 7, 8, 9, 10, 12}) fromPhone(msg(type, 1, "k", "x"), "c7");
    EXPECT_TRUE(replies().empty());
    cache().processCacheMessageData(Bytes{0xFF, 0x01}, "c7");
    drain();
    EXPECT_TRUE(replies().empty());
    // A set-up asked with a completion never calls it and sends nothing.
    bool called = false;
    cache().processCacheDictionary(Value::dictionary({{"cmsg", 11}}), "c7", [&](const Value&) { called = true; });
    drain();
    EXPECT_FALSE(called);
    EXPECT_TRUE(replies().empty());
    EXPECT_TRUE(logs().contains("MRNGadrelCacheManager::setupCacheWithIdentifier : should not be called with completion"));
}

}  // namespace
}  // namespace marionel

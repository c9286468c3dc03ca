// The relay service-hash key: a setting in a file only root may read, which the privileged helper
// hands to the daemon beside the settings; the daemon tells a missing key from a hash of 0.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "PrivilegedHelper.h"
#include "kestros/plist/Serialization.h"
#include "kestros/qpc/Testing.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"
#include "meshold/Core/meshold_privileged.h"
#include "meshold/Util/siphash.h"
#include "meshold/Util/trelvo_utilities.h"

namespace {

using namespace kestros::qpc;
using kestros::plist::Value;
using kestros::tools::MesholdPrivilegedHelper;

// Sixteen characters, because the test passes these bytes directly to SipHash-2-4, which takes a
// 128-bit key.
constexpr const char* kKey = "Qv7nLp2xWd9sKe4t";

// Runs the helper inside the test process, so one test can write the private file, fetch as the
// daemon does and look at the key state that the fetch left behind.
class ServiceHashKeyTest : public kestros::testing::ThreadedDeviceTest {
protected:
    void SetUp() override {
        ThreadedDeviceTest::SetUp();
        kestros::qpc::testing::useInProcessTransport(true);
        helper = MesholdPrivilegedHelper::start();
        ASSERT_NE(helper, nullptr);
        PeerIdentity id = kestros::qpc::testing::selfIdentity();
        // The identity is that of the test process itself with only its entitlements replaced. It
        // is set before a test makes its first fetch, since it applies to the next client.
        id.entitlements =
            Value::dictionary({{kestros::tools::kMesholdPrivilegedEntitlement, Value(true)}});
        kestros::qpc::testing::setNextClientIdentity(id);
    }
    void TearDown() override {
        helper->stop();
        helper.reset();
        ThreadedDeviceTest::TearDown();
    }
    static void writePrivateSettings(const Value& settings, mode_t mode) {
        auto path = kestros::root::path(kestros::tools::kMesholdPrivateSettingsFile);
        std::filesystem::create_directories(path.parent_path());
        std::filesystem::remove(path);
        ASSERT_TRUE(kestros::plist::writeFile(path, settings, kestros::plist::Format::Xml).ok());
        // chmod sets exactly these bits whatever the umask is, so the 0644 case really is readable
        // by others.
        ASSERT_EQ(chmod(path.c_str(), mode), 0);
    }
    // One settings fetch, as the daemon makes at start, on a file change and on SIGHUP.
    static qpc_object_t fetchSettings() {
        // The reply arrives on a global queue, so this thread polls for up to ten seconds. A fetch
        // that never answers then fails the test instead of hanging it.
        std::atomic<bool> done{false};
        qpc_object_t got;
        EXPECT_TRUE(meshold_privileged_copy_settings_async(kestros::dispatch::Queue::global(),
                                                           [&](qpc_object_t settings, uint64_t) {
                                                               // The object is stored before the flag. The atomic
                                                               // store publishes it, so the waiting thread cannot
                                                               // see done as true and still read an empty got.
                                                               got = settings;
                                                               done = true;
                                                           }));
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_TRUE(done);
        return got;
    }
    std::shared_ptr<MesholdPrivilegedHelper> helper;
};

TEST_F(ServiceHashKeyTest, TheHelperHandsOverTheKeyFromItsPrivateFileOnly) {
    // Computed apart from the daemon's own hash function, from the same key and the 15 characters
    // of the name. Equality below therefore shows that the whole key arrived unchanged.
    const uint64_t expected = siphash_2_4(reinterpret_cast<const uint8_t*>(kKey), "com.example.svc", 15);
    struct Case {
        const char* name;
        Value privateSettings;
        mode_t mode;
        bool written;
        bool keyed;
        const char* log;
    } cases[] = {
        {"root's alone", Value::dictionary({{"pipenel_service_hash_key", Value(kKey)}}), 0600, true, true, nullptr},
        {"readable by others", Value::dictionary({{"pipenel_service_hash_key", Value(kKey)}}), 0644, true, false,
         "refusing the private settings: others may read or change them"},
        {"not 16 characters", Value::dictionary({{"pipenel_service_hash_key", Value("short")}}), 0600, true, false,
         "no usable pipenel_service_hash_key"},
        {"missing", Value::dictionary({}), 0600, false, false, "no private settings"},
    };
    // The keyed case comes first and nothing resets the key between rounds. The three later cases
    // thus also show that a fetch without a usable key clears the one set before.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this the last case, which writes nothing, would find the file left by the case
        // before it.
        std::filesystem::remove(kestros::root::path(kestros::tools::kMesholdPrivateSettingsFile));
        if (c.written) writePrivateSettings(c.privateSettings, c.mode);
        qpc_object_t settings = fetchSettings();
        // A refused or absent key must not cost the daemon its ordinary settings, so the fetch has
        // to give a dictionary in all four cases.
        ASSERT_NE(settings, nullptr);
        // Never inside the settings, which the daemon shows and sends to its clients.
        EXPECT_EQ(qpc_dictionary_get_value(settings, "pipenel_service_hash_key"), nullptr);
        EXPECT_EQ(pipenel_service_hash_key_is_set(), c.keyed);
        if (c.keyed) EXPECT_EQ(pipenel_service_hash("com.example.svc"), expected);
        else EXPECT_EQ(pipenel_service_hash("com.example.svc"), std::nullopt);
        if (c.log) {
            EXPECT_TRUE(logs().contains(c.log)) << c.log;
        }
    }
    // Checked after all the cases, so it covers the accepted key as well as the one refused for
    // its file mode.
    for (const auto& line : logs().lines()) EXPECT_EQ(line.find(kKey), std::string::npos) << line;
}

}  // namespace

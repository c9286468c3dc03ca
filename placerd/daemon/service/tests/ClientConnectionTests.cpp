// The client connection's hand-over of restored containers and the answers it builds itself.
#include "placerd/daemon/service/tests/ServiceTestFixture.h"

namespace {

using namespace servicetest;

std::optional<kestros::Error> restore(PLNClientConnection& c, const std::string& id, int64_t type) {
    std::optional<kestros::Error> out = kestros::Error("test", 1, "no answer");
    c.processRestoredContainer(Value(id), Value(type), Value(), [&](Value e) { out = PLNErrorFromValue(e); });
    return out;
}

TEST_F(ServiceTest, ARestoredContainerGetsItsDefaultStructureBack) {
    auto a = install(appPackage({}));
    ASSERT_FALSE(a.error) << a.error->description();
    fs::path container = (*a.result.getArray("InstalledAppInfoArray"))[size_t(0)].getString("Container").value_or("");
    ASSERT_TRUE(fs::exists(container / "Documents"));
    fs::remove_all(container / "Documents");
    fs::remove_all(container / "Library");

    peer->allowedSPI = Value("ProcessRestoredContainer");
    EXPECT_FALSE(restore(*client, "com.example.watch", 2));
    EXPECT_TRUE(fs::exists(container / "Documents"));
    EXPECT_TRUE(fs::exists(container / "Library/Preferences"));

    // A container that is not there: the container code's error, logged.
    auto e = restore(*client, "com.example.absent", 2);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->code(), 26) << e->description();
    EXPECT_TRUE(logs().contains("Process Restored Container failed: "));
}

TEST_F(ServiceTest, OnlyANumberAsksTheInstalledAppsListToDropTheSigningCache) {
    struct Case {
        const char* what;
        Value rebuild;
        bool cleared;
    };
    const Case cases[] = {{"a string", Value("1"), false}, {"false", Value(int64_t(0)), false}, {"true", Value(int64_t(1)), true}};
    auto& cm = kestros::bundle::ContainerManager::shared();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(cm.setCodeSigningInfo("com.example.kept", Value::dictionary({{"Team", Value("T")}}), Value::dictionary({})));
        Answer a;
        client->fetchInstalledApps(Value::dictionary({{"UserRequestedAppDBRebuild", c.rebuild}}),
                                   [&](Value r, Value e) { a = {r, PLNErrorFromValue(e)}; });
        ASSERT_FALSE(a.error) << a.error->description();
        EXPECT_EQ(!cm.codeSigningInfo("com.example.kept"), c.cleared);
    }
}

}  // namespace

// The container manager stand-in: temporary and live containers, metadata, replacement, the
// signing-information store and the emulated protection classes.
#include <fcntl.h>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "kestros/bundle/ContainerManager.h"
#include "kestros/bundle/DataProtection.h"
#include "kestros/testing/DeviceTest.h"

using namespace kestros;
using namespace kestros::bundle;
namespace fs = std::filesystem;
using plist::Value;

namespace {
// Gives the tests the shared container manager on a fresh device fixture. Completions and
// deletions are queued, so a test calls drain() before it checks their effect.
class ContainerManagerTest : public kestros::testing::DeviceTest {
protected:
    // The lock state lives outside the fixture and some tests end while locked, so it is cleared
    // here for the next one.
    void TearDown() override {
        setDeviceLocked(false);
        DeviceTest::TearDown();
    }
    ContainerManager& cm = ContainerManager::shared();
};
}  // namespace

TEST_F(ContainerManagerTest, TemporaryContainerIsFoundOnlyAfterReplacement) {
    auto t = cm.temporaryContainer(ContentClass::AppData, "com.example.a");
    ASSERT_TRUE(t);
    EXPECT_FALSE(t->existed);
    EXPECT_TRUE(fs::is_directory(t->container->path() / "Library/Caches"));
    // Asking again for the same class and identifier reports the temporary container made by the
    // first call.
    EXPECT_TRUE(cm.temporaryContainer(ContentClass::AppData, "com.example.a")->existed);
    // lookup() covers live containers, and a temporary one is not live until replace() has run.
    auto none = cm.lookup(ContentClass::AppData, "com.example.a");
    ASSERT_FALSE(none);
    EXPECT_TRUE(none.error().is(kContainerErrorDomain, kNoSuchContainer));

    int deleted = 0;
    // With nullptr there is no old container to delete, yet the completion still runs, without an
    // error. The lambda counts just such error-free calls, hence the 1 below.
    ASSERT_TRUE(cm.replace(nullptr, t->container, [&](std::optional<Error> e) { deleted += !e; }));
    drain();
    EXPECT_EQ(deleted, 1);
    auto live = cm.lookup(ContentClass::AppData, "com.example.a");
    ASSERT_TRUE(live);
    EXPECT_EQ((*live)->path(), t->container->path());
    EXPECT_FALSE((*live)->isTemporary());

    // A second generation replaces the first, whose folder goes.
    auto t2 = cm.temporaryContainer(ContentClass::AppData, "com.example.a");
    // The old object keeps its path after its folder is deleted, which is what lets the next check
    // look for that folder.
    ASSERT_TRUE(cm.replace(*live, t2->container, nullptr));
    drain();
    EXPECT_FALSE(fs::exists((*live)->path()));
    EXPECT_EQ(cm.containers(ContentClass::AppData)->size(), 1u);
}

TEST_F(ContainerManagerTest, ANewDirectoryIdMovesTheContentAndKeepsTheMetadata) {
    auto t = cm.temporaryContainer(ContentClass::PluginData, "com.example.a.face");
    ASSERT_TRUE(t);
    ASSERT_TRUE(cm.replace(nullptr, t->container, nullptr));
    drain();
    auto live = *cm.lookup(ContentClass::PluginData, "com.example.a.face");
    // Metadata and a file are both put in place before the move, to show that each of them comes
    // along.
    ASSERT_TRUE(live->setMetadataValue("Parent", Value("com.example.a")));
    std::ofstream(live->path() / "Documents/kept.txt") << "mine";
    auto moved = cm.regenerateDirectoryUUID(live);
    ASSERT_TRUE(moved) << moved.error().description();
    // regenerateDirectoryUUID() gives a new object. The one passed in keeps the old uuid and a
    // path that no longer exists, so callers must go on with the result.
    EXPECT_NE((*moved)->uuid(), live->uuid());
    EXPECT_FALSE(fs::exists(live->path()));
    EXPECT_TRUE(fs::exists((*moved)->path() / "Documents/kept.txt"));
    EXPECT_EQ(*(*moved)->metadataValue("Parent").value(), Value("com.example.a"));
    auto found = cm.lookup(ContentClass::PluginData, "com.example.a.face");
    ASSERT_TRUE(found);
    EXPECT_EQ((*found)->path(), (*moved)->path());
    // The move must not leave a second record for the same identifier.
    EXPECT_EQ(cm.containers(ContentClass::PluginData)->size(), 1u);
    // The old record is gone, so the old object names nothing any more.
    auto again = cm.regenerateDirectoryUUID(live);
    ASSERT_FALSE(again);
    EXPECT_TRUE(again.error().is(kContainerErrorDomain, kNoSuchContainer));
}

TEST_F(ContainerManagerTest, HostileIdentifiersNeverBecomePaths) {
    // These identifiers climb upward, are absolute, hold a separator or hold a line break.
    for (const char* id : {"../../escape", "/etc", "a/b", "x\ny"}) {
        auto t = cm.temporaryContainer(ContentClass::AppBundle, id);
        ASSERT_TRUE(t) << id;
        // The folder sits directly in Bundle/Application whatever the identifier says, while
        // identifier() still returns the text unchanged. The identifier is therefore stored as
        // data and not used as a path.
        EXPECT_EQ(t->container->path().parent_path(), cm.baseDirectory() / "Bundle/Application") << id;
        EXPECT_EQ(t->container->identifier(), id);
    }
    EXPECT_FALSE(fs::exists(root() / "escape"));
}

TEST_F(ContainerManagerTest, MetadataAndSigningInfoRoundTrip) {
    auto t = cm.temporaryContainer(ContentClass::PluginData, "com.example.a.ext");
    auto& c = t->container;
    ASSERT_TRUE(c->setMetadataValue("com.quillon.Placeron.ParentBundleID", Value("com.example.a")));
    EXPECT_EQ(c->metadataValue("com.quillon.Placeron.ParentBundleID").value()->stringValue(), "com.example.a");
    // Setting nullopt removes the key. Reading an absent key afterwards is a success that holds no
    // value, so value() may be called and what it returns is empty.
    ASSERT_TRUE(c->setMetadataValue("com.quillon.Placeron.ParentBundleID", std::nullopt));
    EXPECT_FALSE(c->metadataValue("com.quillon.Placeron.ParentBundleID").value());

    // An identifier without a signing record gives the same error code as a missing container.
    EXPECT_TRUE(cm.codeSigningInfo("com.example.a").error().is(kContainerErrorDomain, kNoSuchContainer));
    ASSERT_TRUE(cm.setCodeSigningInfo("com.example.a", Value::dictionary({{"SignerIdentity", Value("CN=x")}}),
                                      Value::dictionary({})));
    EXPECT_EQ(cm.codeSigningInfo("com.example.a")->getString("SignerIdentity"), "CN=x");
    ASSERT_TRUE(cm.clearCodeSigningCache());
    EXPECT_FALSE(cm.codeSigningInfo("com.example.a"));
}

TEST_F(ContainerManagerTest, WipeKeepsTheStructureAndProtectionClassesHonourTheLock) {
    auto t = cm.temporaryContainer(ContentClass::AppData, "com.example.w");
    // The stream is a temporary, closed at the end of the statement, so the file is complete on
    // disk before wipe() runs.
    std::ofstream(t->container->path() / "Documents/file") << "data";
    ASSERT_TRUE(t->container->wipe());
    EXPECT_FALSE(fs::exists(t->container->path() / "Documents/file"));
    // The wipe removes the content, but the default folders must still be there afterwards.
    EXPECT_TRUE(fs::is_directory(t->container->path() / "Documents"));

    fs::path f = root() / "f";
    std::ofstream(f) << "x";
    int fd = ::open(f.c_str(), O_RDONLY);
    // A new file starts in class 0. A descriptor opened for reading is enough both to read and to
    // change the class.
    EXPECT_EQ(protectionClassOfDescriptor(fd).value(), 0);
    ASSERT_TRUE(setProtectionClassOfDescriptor(fd, 3));
    EXPECT_EQ(protectionClassOfDescriptor(fd).value(), 3);
    // While the device is locked, the change from class 3 to class 1 fails with EPERM, but setting
    // class 3 on a file already in class 3 succeeds.
    setDeviceLocked(true);
    auto st = setProtectionClassOfDescriptor(fd, 1);
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().isPosix(EPERM));
    EXPECT_TRUE(setProtectionClassOfDescriptor(fd, 3));  // no change needs no key
    ::close(fd);
}

TEST_F(ContainerManagerTest, GroupIdentifiersInThePlatformForm) {
    uint64_t err = 0;
    EXPECT_FALSE(cm.copyGroupContainerIdentifiers("", &err));
    EXPECT_EQ(err, uint64_t(kContainerInvalidArgument));
    EXPECT_FALSE(cm.copyGroupContainerIdentifiers(nullptr, &err));
    // An identifier with no groups is not an error: the result is an empty array, and err goes
    // back to 0 from the earlier failure.
    auto none = cm.copyGroupContainerIdentifiers("com.example.g", &err);
    ASSERT_TRUE(none);
    EXPECT_EQ(err, 0u);
    EXPECT_TRUE(none->isArray() && none->elements().empty());
    cm.setGroupContainerIdentifiers("com.example.g", {"group.a", "group.b"});
    EXPECT_EQ(cm.copyGroupContainerIdentifiers("com.example.g", &err)->elements().size(), 2u);
    // The stored answer holds a string and a number. groupContainerIdentifiers() keeps the string
    // alone, while the copy function passes on both elements as they are.
    cm.setGroupContainerIdentifierAnswerForTests("com.example.g", Value::array({Value("group.a"), Value(7)}));
    EXPECT_EQ(cm.groupContainerIdentifiers("com.example.g"), std::vector<std::string>{"group.a"});
    EXPECT_EQ(cm.copyGroupContainerIdentifiers("com.example.g", &err)->elements().size(), 2u);
}

TEST_F(ContainerManagerTest, InjectedFaultsFailOnlyTheirOperation) {
    auto t = cm.temporaryContainer(ContentClass::AppData, "com.example.f");
    auto c = t->container;
    // The hook holds this variable by reference, so assigning to it moves the fault to another
    // operation without installing the hook again.
    ContainerOperation failing{};
    setContainerFaultForTests([&](ContainerOperation op, ContentClass, const std::string& id) -> std::optional<Error> {
        if (op == failing && id == "com.example.f") return Error(kContainerErrorDomain, kContainerIOError, "injected");
        return std::nullopt;
    });
    failing = ContainerOperation::MetadataWrite;
    EXPECT_FALSE(c->setMetadataValue("k", Value(1)));
    // The hook is still active, but set to MetadataWrite, so wiping the same container works.
    EXPECT_TRUE(c->wipe());
    failing = ContainerOperation::Wipe;
    EXPECT_FALSE(c->wipe());
    failing = ContainerOperation::RecreateStructure;
    EXPECT_FALSE(c->recreateDefaultStructure());
    failing = ContainerOperation::DiskUsage;
    std::ofstream(c->path() / "Documents/blob") << std::string(9000, 'x');
    uint64_t counted = 0;
    EXPECT_FALSE(c->diskUsage(&counted));
    // The size counted so far is handed out even though the call fails: the blob alone accounts
    // for 9000 bytes.
    EXPECT_GE(counted, 9000u);
    failing = ContainerOperation::Replace;
    EXPECT_FALSE(cm.replace(nullptr, c, nullptr));
    // After a failed replace the container is still temporary, so the same object can be used for
    // the next attempt.
    EXPECT_TRUE(c->isTemporary());

    failing = ContainerOperation::DeleteAfterReplace;
    std::optional<Error> reported;
    // A failure to delete comes after the switch. replace() itself succeeds, the container is
    // live, and the error arrives through the completion alone.
    ASSERT_TRUE(cm.replace(nullptr, c, [&](std::optional<Error> e) { reported = e; }));
    drain();
    ASSERT_TRUE(reported);
    EXPECT_FALSE(c->isTemporary());

    failing = ContainerOperation::Lookup;
    EXPECT_TRUE(cm.lookup(ContentClass::AppData, "com.example.f").error().is(kContainerErrorDomain, kContainerIOError));
    failing = ContainerOperation::GroupIdentifiers;
    uint64_t err = 0;
    EXPECT_FALSE(cm.copyGroupContainerIdentifiers("com.example.f", &err));
    EXPECT_EQ(err, uint64_t(kContainerIOError));

    // The identifier now has a live container, and this makes a temporary one next to it.
    auto stale = cm.temporaryContainer(ContentClass::AppData, "com.example.f")->container;
    failing = ContainerOperation::Destroy;
    std::optional<Error> destroyed;
    cm.destroy(stale, [&](std::optional<Error> e) { destroyed = e; });
    drain();
    EXPECT_TRUE(destroyed);
    // A destroy that failed leaves the temporary container in place, so the next request finds it
    // again.
    EXPECT_TRUE(cm.temporaryContainer(ContentClass::AppData, "com.example.f")->existed);
    // The hook refers to local variables of this test and has to be removed before they go out of
    // scope.
    setContainerFaultForTests(nullptr);
}

TEST_F(ContainerManagerTest, InjectedProtectionClassFault) {
    fs::path f = root() / "f";
    std::ofstream(f) << "x";
    int fd = ::open(f.c_str(), O_RDONLY);
    // The hook returns an errno value, or 0 to let the change go ahead. Here class 4 is refused
    // with EBADF and class 3 passes.
    setProtectionClassFaultForTests([](int, int cls) { return cls == 4 ? EBADF : 0; });
    EXPECT_TRUE(setProtectionClassOfDescriptor(fd, 3));
    auto st = setProtectionClassOfDescriptor(fd, 4);
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().isPosix(EBADF));
    // The refused change leaves the file in the class set before it.
    EXPECT_EQ(protectionClassOfDescriptor(fd).value(), 3);
    setProtectionClassFaultForTests(nullptr);
    ::close(fd);
}

TEST_F(ContainerManagerTest, LockedProtectionChangeIsRefusedOrMadeAtTheNextUnlock) {
    auto t = cm.temporaryContainer(ContentClass::AppData, "com.example.p");
    ASSERT_TRUE(cm.replace(nullptr, t->container, nullptr));
    // Reads the class of the container folder itself, through a descriptor opened just for that.
    auto classOf = [&] {
        int fd = ::open(t->container->path().c_str(), O_RDONLY);
        int c = protectionClassOfDescriptor(fd).value();
        ::close(fd);
        return c;
    };
    std::vector<uint64_t> results;
    setDeviceLocked(true);
    // The last flag asks for a retry at unlock. Without it the locked device is reported at once;
    // the second call, which sets it, stays silent until setDeviceLocked(false).
    cm.setDataProtection(ContentClass::AppData, "com.example.p", 1, true, false, [&](uint64_t r) { results.push_back(r); });
    cm.setDataProtection(ContentClass::AppData, "com.example.p", 1, true, true, [&](uint64_t r) { results.push_back(r); });
    drain();
    EXPECT_EQ(results, std::vector<uint64_t>{uint64_t(kContainerDeviceLocked)});
    EXPECT_EQ(classOf(), 0);
    setDeviceLocked(false);
    drain();
    // The first result is the refusal from before, and the 1 is the success of the waiting
    // request, which has now changed the folder to class 1.
    EXPECT_EQ(results, (std::vector<uint64_t>{uint64_t(kContainerDeviceLocked), 1}));
    EXPECT_EQ(classOf(), 1);
    cm.setDataProtection(ContentClass::AppData, "com.example.none", 1, true, true, [&](uint64_t r) { results.push_back(r); });
    drain();
    EXPECT_EQ(results.back(), uint64_t(kNoSuchContainer));
}

TEST_F(ContainerManagerTest, ASigningStoreThatCannotBeReadIsAFailureNotAnEmptyStore) {
    // Makes the store file, which the loop then overwrites.
    ASSERT_TRUE(cm.setCodeSigningInfo("com.example.a", Value::dictionary({}), Value::dictionary({})));
    const fs::path store = cm.baseDirectory() / ".signing.plist";
    // The first text is no property list at all; the second is one, but with an array at its root.
    // Both must give an I/O error, since NoSuchContainer would claim that the store was read and
    // had no such entry.
    for (const char* bytes : {"not a property list", "<plist><array/></plist>"}) {
        SCOPED_TRACE(bytes);
        std::ofstream(store, std::ios::trunc) << bytes;
        EXPECT_TRUE(cm.codeSigningInfo("com.example.a").error().is(kContainerErrorDomain, kContainerIOError));
    }
    // Writing starts it again.
    ASSERT_TRUE(cm.setCodeSigningInfo("com.example.b", Value::dictionary({}), Value::dictionary({})));
    EXPECT_TRUE(cm.codeSigningInfo("com.example.b"));
    // The entry for com.example.a went with the damaged store, and the store started anew knows
    // com.example.b alone.
    EXPECT_TRUE(cm.codeSigningInfo("com.example.a").error().is(kContainerErrorDomain, kNoSuchContainer));
}

TEST_F(ContainerManagerTest, ProtectionChangeSkipsPipesAndShowsEachRequest) {
    auto t = cm.temporaryContainer(ContentClass::AppData, "com.example.pipe");
    ASSERT_TRUE(cm.replace(nullptr, t->container, nullptr));
    const fs::path dir = t->container->path();
    // Opening a named pipe for reading normally waits until a writer appears, so the walk over the
    // container has to cope with it.
    ASSERT_EQ(::mkfifo((dir / "Documents/pipe").c_str(), 0644), 0);
    std::ofstream(dir / "Documents/file") << "x";
    struct Request {
        int cls;
        bool userApp, retry;
    };
    std::vector<Request> seen;
    // The observer fills a local vector and is removed after drain(), while that vector still
    // exists.
    setDataProtectionObserverForTests([&](ContentClass c, const std::string& id, int cls, bool userApp, bool retry) {
        EXPECT_EQ(c, ContentClass::AppData);
        EXPECT_EQ(id, "com.example.pipe");
        seen.push_back({cls, userApp, retry});
    });
    std::vector<uint64_t> results;
    // Nobody opens the pipe for writing: a blocking open would never return.
    cm.setDataProtection(ContentClass::AppData, "com.example.pipe", 3, false, true, [&](uint64_t r) { results.push_back(r); });
    drain();
    setDataProtectionObserverForTests(nullptr);
    // A result of 1 is success; the pipe does not turn the request into a failure.
    EXPECT_EQ(results, std::vector<uint64_t>{1});
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].cls, 3);
    EXPECT_FALSE(seen[0].userApp);
    EXPECT_TRUE(seen[0].retry);
    // The regular file beside the pipe must have been changed, so the walk did not stop at the
    // pipe.
    int fd = ::open((dir / "Documents/file").c_str(), O_RDONLY);
    EXPECT_EQ(protectionClassOfDescriptor(fd).value(), 3);
    ::close(fd);
}

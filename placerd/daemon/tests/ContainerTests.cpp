// Containers, data containers and protection classes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include "PlacerdTestSupport.h"
#include "kestros/log/Log.h"
#include "kestros/notify/DistributedCenter.h"
#include "placerd/daemon/PLNContainer.h"
#include "placerd/daemon/PLNDataContainer.h"
#include "placerd/daemon/PLNDataProtection.h"
#include "placerd/daemon/PLNExecutableBundle.h"
#include "kestros/bundle/ExtensionPoints.h"
#include "placerd/daemon/PLNFileManager.h"
#include "placerd/daemon/PLNPluginKitPluginBundle.h"

using namespace placerdtest;
namespace kb = kestros::bundle;

namespace {
// Shared fixture for tests of container lifetime, lookup, metadata, bundle capture and protection
// classes. Tests stage containers through the daemon's own calls, plant faults in the kb layer
// below, then compare returned values, error codes and log texts. Work that the daemon queues is
// run by drain(), so deletions, notifications and protection changes are checked after it.
class ContainerTest : public PlacerdTest {
protected:
    void SetUp() override {
        // The base fixture is set up first and torn down last, so the mask and the fault hooks are
        // changed while its environment stands. setlogmask hands back the mask it replaced, which
        // is kept for TearDown.
        PlacerdTest::SetUp();
        previousMask_ = kestros::log::setlogmask(kestros::log::logUpTo(kestros::log::kDebug));
    }
    // Both fault hooks are process-wide, so they are cleared here even if a test stopped early at
    // a failed ASSERT. Otherwise an injected error could reach the next test that uses the same
    // identifier.
    void TearDown() override {
        kestros::log::setlogmask(previousMask_);
        kb::setContainerFaultForTests(nullptr);
        kb::setProtectionClassFaultForTests(nullptr);
        PlacerdTest::TearDown();
    }
    // A failed read becomes -1, which is none of the classes 0 to 4 expected by the tests, so an
    // unreadable or missing item fails the comparison instead of passing as class 0.
    int classOf(const fs::path& p) { return PLNFileManager::defaultManager().dataProtectionClassOfItemAtURL(p).valueOr(-1); }
    // ASSERT macros need a void function and leave only that function, so a failure here marks the
    // test as failed but the calling test body goes on.
    void setClass(const fs::path& p, int c) { ASSERT_TRUE(PLNFileManager::defaultManager().setDataProtectionClassOfItemAtURL(p, c)); }

    // Makes one operation of the container manager fail for one identifier.
    void failFor(kb::ContainerOperation op, const std::string& id) {
        // The lambda copies op and id because the hook is called long after failFor has returned.
        // The content class is ignored: a fault for "com.example.app" hits its class 1 and class 2
        // containers alike. Returning nullopt lets the operation run as usual.
        kb::setContainerFaultForTests([op, id](kb::ContainerOperation o, kb::ContentClass, const std::string& i) -> std::optional<Error> {
            if (o == op && i == id) return Error(kb::kContainerErrorDomain, kb::kContainerIOError, "injected");
            return std::nullopt;
        });
    }
    // A live container of the class with the given bundle folder inside (none for an empty name).
    std::shared_ptr<PLNContainer> liveContainer(const std::string& id, int cls, const std::string& bundleName = "",
                                                std::vector<kestros::plist::Entry> info = {}) {
        // The bundle folder is put in while the container is still staged, so it is already there
        // when the container goes live. The result has the static type PLNContainer; tests that
        // need data container calls wrap its container() again. EXPECT is used since ASSERT cannot
        // leave a function that returns a value.
        auto t = *PLNContainer::tempContainerWithIdentifier(id, cls);
        if (!bundleName.empty()) makeBundle(t->containerURL(), bundleName, id, std::move(info));
        EXPECT_TRUE(t->makeContainerLive());
        return t;
    }
    // Turns a list into comparable text such as "5:com.example.app.vpn". The order is kept, so
    // comparing the result checks the order of the lookup as well as its members.
    static std::vector<std::string> kinds(const std::vector<std::shared_ptr<PLNContainer>>& all) {
        std::vector<std::string> out;
        for (auto& c : all) out.push_back(std::to_string(c->contentClass()) + ":" + c->identifier());
        return out;
    }

    // Holds the mask found by SetUp until TearDown puts it back, so the debug level does not stay
    // on for later tests in the process.
    int previousMask_ = 0;
};
}  // namespace

// A second request for the same identifier and class does not return the staged container already
// there: it gives another folder and gets rid of the first. The first object still answers
// containerURL(), which is how its old place can be checked.
TEST_F(ContainerTest, StaleTemporaryContainerIsReplacedByAFreshOne) {
    auto first = PLNContainer::tempContainerWithIdentifier(std::string("com.example.a"), 2);
    ASSERT_TRUE(first);
    auto second = PLNContainer::tempContainerWithIdentifier(std::string("com.example.a"), 2);
    ASSERT_TRUE(second);
    EXPECT_NE((*first)->containerURL(), (*second)->containerURL());
    EXPECT_EQ((*second)->status(), PLNContainerTemporary);
    // The old folder may still be waiting for its queued deletion when the second call returns, so
    // its absence is tested after this.
    drain();
    EXPECT_FALSE(fs::exists((*first)->containerURL()));
}

// Follows one identifier from "not there" through created and live to found again. The created
// flag is written on each of the checked paths, including the failed lookup, so callers need not
// preset it.
TEST_F(ContainerTest, FindOrCreateAndMakingLive) {
    // Starts as true so that the false seen after the failed lookup must have been written by the
    // call.
    bool created = true;
    auto none = PLNContainer::containerWithIdentifier(std::string("com.example.b"), 2, false, &created);
    ASSERT_FALSE(none);
    EXPECT_TRUE(none.error().is(kb::kContainerErrorDomain, kb::kNoSuchContainer));
    EXPECT_FALSE(created);
    auto c = PLNContainer::containerWithIdentifier(std::string("com.example.b"), 2, true, &created);
    ASSERT_TRUE(c);
    EXPECT_TRUE(created);
    // Replacing needs a container to replace. A null one gives code 4 and leaves this container
    // usable, as the plain makeContainerLive() just below succeeds on it.
    auto bad = (*c)->makeContainerLiveReplacingContainer(nullptr, PLNReplaceForUpdate);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().code(), 4);
    ASSERT_TRUE((*c)->makeContainerLive());
    EXPECT_EQ((*c)->status(), PLNContainerLive);
    // Removes a standard folder from the live container so that the next makeContainerLive() has
    // something to bring back.
    fs::remove_all((*c)->containerURL() / "Documents");
    ASSERT_TRUE((*c)->makeContainerLive());  // live again: only the structure comes back
    EXPECT_TRUE(fs::is_directory((*c)->containerURL() / "Documents"));
    // Asking with create set still finds the live container: created, left true by the earlier
    // creation, turns false and the URL is the same.
    auto found = PLNContainer::containerWithIdentifier(std::string("com.example.b"), 2, true, &created);
    EXPECT_FALSE(created);
    EXPECT_EQ((*found)->containerURL(), (*c)->containerURL());
    // A content class outside the known ones is refused even with create set, and is logged with
    // its number. A null created pointer is accepted.
    EXPECT_FALSE(PLNContainer::containerWithIdentifier(std::string("x"), 9, true, nullptr));
    EXPECT_TRUE(logs().contains("Unknown KSLContainerContentClass: 9"));
}

// The reason passed with the replacement decides about the notification: PLNReplaceForUpdate posts
// nothing, PLNReplaceForPlaceholder posts one. The chain is old, then update, then placeholder,
// and each step names the container that is live at that moment.
TEST_F(ContainerTest, DemotionToPlaceholderPostsOnceAfterTheOldContainerIsGone) {
    // Atomic so that the observer may count from another thread than the one that reads it here.
    // The observer refers to it, so it must stay alive until the token is removed.
    std::atomic<int> posted{0};
    auto token = kestros::notify::DistributedCenter::defaultCenter().addImmediateObserver(
        PLNDemotionCompleteNotification, std::nullopt, [&](const auto& n) {
            posted++;
            EXPECT_EQ(n.userInfo.getString("CFBundleIdentifier"), "com.example.app");
        });
    ASSERT_TRUE(token);
    auto old = *PLNContainer::tempContainerWithIdentifier(std::string("com.example.app"), 1);
    ASSERT_TRUE(old->makeContainerLive());
    drain();
    auto update = *PLNContainer::tempContainerWithIdentifier(std::string("com.example.app"), 1);
    ASSERT_TRUE(update->makeContainerLiveReplacingContainer(old, PLNReplaceForUpdate));
    // Without this the 0 below would prove little, as a wrongly posted notification could still be
    // queued.
    drain();
    EXPECT_EQ(posted, 0);
    auto placeholder = *PLNContainer::tempContainerWithIdentifier(std::string("com.example.app"), 1);
    ASSERT_TRUE(placeholder->makeContainerLiveReplacingContainer(update, PLNReplaceForPlaceholder));
    // Still 0 when the call returns: the post belongs to the queued work that deletes the replaced
    // container, so listeners are told after the old content has gone.
    EXPECT_EQ(posted, 0);
    drain();
    EXPECT_EQ(posted, 1);
    EXPECT_FALSE(fs::exists(update->containerURL()));
    // The observer holds a reference to a local counter, so it has to go before the test returns.
    kestros::notify::DistributedCenter::defaultCenter().removeObserver(*token);
}

// A container marked as safe harbor needs two calls to become live. The first takes it from
// temporary to safe harbor, the second removes the marker and makes it live.
TEST_F(ContainerTest, SafeHarborBecomesLiveAndBundleContainersCannotBePurged) {
    auto c = *PLNContainer::tempContainerWithIdentifier(std::string("com.example.h"), 2);
    ASSERT_TRUE(c->container()->setMetadataValue(PLNSafeHarborInfoKey, Value(true)));
    ASSERT_TRUE(c->makeContainerLive());
    EXPECT_EQ(c->status(), PLNContainerSafeHarbor);
    ASSERT_TRUE(c->makeContainerLive());
    EXPECT_EQ(c->status(), PLNContainerLive);
    // Two layers are read here: the star takes the successful read, and what must be empty is the
    // optional value inside it. A failed read would therefore not count as "marker gone".
    EXPECT_FALSE(*c->container()->metadataValue(PLNSafeHarborInfoKey));

    // The same identifier is free to have a class 1 container next to its class 2 one. Purging is
    // refused for class 1 with code 4 before anything is deleted, which the file "keep" shows.
    auto b = *PLNContainer::tempContainerWithIdentifier(std::string("com.example.h"), 1);
    std::ofstream(b->containerURL() / "keep") << "x";
    auto st = b->purgeContent();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().code(), 4);
    EXPECT_TRUE(fs::exists(b->containerURL() / "keep"));
}

// A built-in app has its bundle in the system folder and no class 1 container. Its data container
// is still found through the app's identifier, unless the caller insists on a bundle container.
TEST_F(ContainerTest, AllContainersOfABuiltInAppWithoutABundleContainer) {
    makeBundle(config().systemAppsDirectory(), "Clock.app", "com.quillon.clock");
    sign(config().systemAppsDirectory() / "Clock.app", "com.quillon.clock",
         Value::dictionary({{"com.quillon.private.security.container-required", Value(true)}}));
    auto data = PLNContainer::containerWithIdentifier<PLNDataContainer>(std::string("com.quillon.clock"), 2, true, nullptr);
    ASSERT_TRUE((*data)->makeContainerLive());
    auto two = PLNContainer::allContainersForIdentifier("com.quillon.clock", PLNContainerOptionData);
    ASSERT_TRUE(two);
    ASSERT_EQ(two->size(), 1u);
    EXPECT_EQ((*two)[0]->contentClass(), 2);
    // The extra option turns the missing bundle container from something passed over into an
    // error, code 26, although the data container is there.
    auto six = PLNContainer::allContainersForIdentifier("com.quillon.clock", PLNContainerOptionData | PLNContainerOptionRequireBundleContainer);
    ASSERT_FALSE(six);
    EXPECT_EQ(six.error().code(), 26);
    // With no option set the answer is an empty list and not an error.
    EXPECT_TRUE(PLNContainer::allContainersForIdentifier("com.quillon.clock", 0)->empty());
}

// Shows when the data container object trusts its own copy of the metadata and when it asks the
// store. The metadata is written behind its back through container(), so a changed answer means a
// new read.
TEST_F(ContainerTest, DataContainerMetadataIsCachedOnlyWhenRead) {
    auto c = *PLNContainer::tempContainerWithIdentifier<PLNDataContainer>(std::string("com.example.d"), 2);
    // 3 is the answer when nothing is stored. It is not kept, or the 0 stored next would not be
    // seen.
    EXPECT_EQ(c->contentProtectionClass(), 3);
    ASSERT_TRUE(c->container()->setMetadataValue(PLNContentProtectionClassKey, Value(0)));
    EXPECT_EQ(c->contentProtectionClass(), 0);
    ASSERT_TRUE(c->container()->setMetadataValue(PLNContentProtectionClassKey, Value(2)));
    EXPECT_EQ(c->contentProtectionClass(), 2);  // 0 is "not read yet", so it read again
    // The setter replaces the value that was cached by the read before it, so the getter gives 1
    // and not 2.
    c->setContentProtectionClass(1);
    EXPECT_EQ(c->contentProtectionClass(), 1);

    auto p = *PLNContainer::tempContainerWithIdentifier<PLNPluginDataContainer>(std::string("com.example.d.ext"), 4);
    EXPECT_FALSE(p->parentBundleID());
    p->setParentBundleID("com.example.d");
    EXPECT_EQ(p->parentBundleID(), "com.example.d");
    // A group container asked for with create set comes back live, with no makeContainerLive() by
    // the caller.
    auto g = PLNGroupContainer::groupContainerWithIdentifier("group.com.example", true);
    ASSERT_TRUE(g);
    EXPECT_EQ((*g)->status(), PLNContainerLive);
}

// Three rules of the walk are tried on one tree: files can be protected from weakening, items of
// class 2 keep it, and a class 0 change gives files class 3. The runs build on each other, so
// their order matters.
TEST_F(ContainerTest, ProtectionChangeWalkRules) {
    fs::path t = root() / "pkg";
    fs::create_directories(t / "dir");
    // "none" gets no explicit class, so it stands for an item that a change has to protect for the
    // first time.
    for (const char* f : {"c1", "c2", "c4", "none"}) std::ofstream(t / "dir" / f) << "x";
    setClass(t / "dir/c1", 1);
    setClass(t / "dir/c2", 2);
    setClass(t / "dir/c4", 4);
    setClass(t / "dir", 2);

    // Class 3 for files, without weakening: c1 stays 1 since 3 would be weaker, c2 stays 2, and c4
    // goes from 4 to 3. The folders are left alone because only files are asked for.
    auto op = PLNDataProtectionChangeOperation::dataProtectionChangeOperationForURL(t, 3, PLNChangeFiles | PLNNeverWeakenFiles);
    int calls = 0;
    op->setCompletionBlock([&](bool locked, std::optional<Error> e) {
        calls++;
        EXPECT_FALSE(locked);
        EXPECT_FALSE(e);
    });
    op->performChangeOperation();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(classOf(t / "dir/c1"), 1);  // never weakened
    EXPECT_EQ(classOf(t / "dir/c2"), 2);  // class 2 is never touched
    EXPECT_EQ(classOf(t / "dir/c4"), 3);
    EXPECT_EQ(classOf(t / "dir"), 2);     // files only

    // Now with folders too and target 0. The root gets 0, "dir" keeps its 2, and "none" ends at 3,
    // because a file is given 3 where a folder is given 0.
    auto zero = PLNDataProtectionChangeOperation::dataProtectionChangeOperationForURL(t, 0, PLNChangeFiles | PLNChangeDirectories);
    // Starts as true so that a later false must come from the operation.
    bool locked = true;
    std::optional<Error> e;
    ASSERT_TRUE(zero->runChangeOperation(&locked, &e));
    EXPECT_EQ(classOf(t / "dir/none"), 3);
    EXPECT_EQ(classOf(t), 0);
    EXPECT_EQ(classOf(t / "dir"), 2);

    // A locked device is not an error: the run returns true, sets locked and leaves the error
    // empty. Callers must look at the flag to learn that the change was not completed.
    kb::setDeviceLocked(true);
    auto four = PLNDataProtectionChangeOperation::dataProtectionChangeOperationForURL(t, 4, PLNChangeFiles);
    ASSERT_TRUE(four->runChangeOperation(&locked, &e));
    EXPECT_TRUE(locked);
    EXPECT_FALSE(e);

    // Nothing exists at this URL, so the run succeeds. The flag was left true by the run before,
    // so the false below shows that it is written afresh even when the walk finds nothing.
    auto missing = PLNDataProtectionChangeOperation::dataProtectionChangeOperationForURL(root() / "nope", 4, 3);
    ASSERT_TRUE(missing->runChangeOperation(&locked, &e));
    EXPECT_FALSE(locked);
}

// An entitlement value that is not known gives 0 and a log line, so the caller gets "no class
// chosen" and not an error.
TEST_F(ContainerTest, EntitlementValuesMapToClasses) {
    EXPECT_EQ(PLNGetDataProtectionClass("FileProtectionNone"), 4);
    EXPECT_EQ(PLNGetDataProtectionClass("FileProtectionComplete"), 1);
    EXPECT_EQ(PLNGetDataProtectionClass("FileProtectionWriteOnly"), 2);
    EXPECT_EQ(PLNGetDataProtectionClass("Sometimes"), 0);
    EXPECT_TRUE(logs().contains("Unknown value for DataProtectionClass entitlement: Sometimes"));
}

// The stale container must be destroyed before a new one may take its place. If that fails, no
// container is handed out, since two staged ones for the same class and identifier would otherwise
// be possible.
TEST_F(ContainerTest, TemporaryContainerThatCannotBeDestroyedFailsWithCode4) {
    auto stale = PLNContainer::tempContainerWithIdentifier(std::string("com.example.s"), 2);
    ASSERT_TRUE(stale);
    failFor(kb::ContainerOperation::Destroy, "com.example.s");
    auto again = PLNContainer::tempContainerWithIdentifier(std::string("com.example.s"), 2);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().code(), 4);
    EXPECT_TRUE(logs().contains("Unable to get a fresh temporary container with class 2 for identifier com.example.s."));
    // The text about the final failure is there when the call returns; the one about the failed
    // destruction is looked for after the queued work has run.
    drain();
    EXPECT_TRUE(logs().contains("Failed to destroy already existing temp container"));
}

// The answer is optional, so "could not be learned" (nullopt) differs from a list with no groups.
// A failed call, a bare string and a list with a number in it all give nullopt.
TEST_F(ContainerTest, GroupIdentifiersOfAFailedOrMalformedAnswerAreNone) {
    auto& cm = kb::ContainerManager::shared();
    struct Case {
        const char* name;
        // Kept as a function and run inside the loop, so that each case sets up its answer after
        // the previous case has been cleared away.
        std::function<void()> arrange;
        std::optional<std::vector<std::string>> expected;
        const char* logged;
    } cases[] = {
        {"well formed", [&] { cm.setGroupContainerIdentifiers("com.example.g", {"group.a"}); }, std::vector<std::string>{"group.a"},
         nullptr},
        {"no answer", [&] { failFor(kb::ContainerOperation::GroupIdentifiers, "com.example.g"); }, std::nullopt,
         "Error fetching group container identifiers for com.example.g : 5"},
        {"a string", [&] { cm.setGroupContainerIdentifierAnswerForTests("com.example.g", Value("group.a")); }, std::nullopt,
         "Got a non-array group container identifier list for com.example.g"},
        {"a number inside", [&] { cm.setGroupContainerIdentifierAnswerForTests("com.example.g", Value::array({Value("g"), Value(3)})); },
         std::nullopt, "Got a non-array group container identifier list for com.example.g"},
    };
    for (auto& c : cases) {
        // The fault of the "no answer" case has to go, or it would hide the malformed answers of
        // the cases after it. The logs are cleared as well because the last two cases expect the
        // same text, which the earlier one would already have supplied.
        kb::setContainerFaultForTests(nullptr);
        logs().clear();
        c.arrange();
        // In the last case the list holds one good string, "g", and the number 3. The good part is
        // not returned: one wrong element makes the whole list unusable.
        EXPECT_EQ(PLNContainer::groupContainerIdentifiersForBundleId("com.example.g"), c.expected) << c.name;
        if (c.logged) {
            EXPECT_TRUE(logs().contains(c.logged)) << c.name;
        }
    }
}

// Builds an app with everything that a lookup can reach: a VPN plug-in with its own bundle and
// data containers, an extension with a data container, and groups. Beside them stand counterparts
// with something missing, which must be logged and passed over without failing the lookup.
TEST_F(ContainerTest, AllContainersOfAnInstalledAppWithVPNPluginsExtensionsAndGroups) {
    auto& cm = kb::ContainerManager::shared();
    auto t = *PLNBundleContainer::tempAppBundleContainerWithIdentifier("com.example.app");
    // The VPN plug-ins are known from the app's Info.plist list. "vpn" gets real containers below,
    // while "novpn" is named here and has none.
    fs::path app = makeBundle(t->containerURL(), "App.app", "com.example.app",
                              {{"VPNPlugin", Value::array({Value("com.example.app.vpn"), Value("com.example.app.novpn")})}});
    makeBundle(app / "PlugIns", "Ext.appex", "com.example.app.ext");
    // This extension gets no data container, unlike "Ext", so the lookup has to skip it.
    makeBundle(app / "PlugIns", "Bare.appex", "com.example.app.bare");
    ASSERT_TRUE(t->makeContainerLive());
    liveContainer("com.example.app", 2);
    liveContainer("com.example.app.vpn", 5, "V.vpnplugin");
    liveContainer("com.example.app.vpn", 6);
    liveContainer("com.example.app.ext", 4);
    // "group.gone" is claimed by the app but its container is not made, so it may appear in the
    // log but not in the result.
    cm.setGroupContainerIdentifiers("com.example.app", {"group.shared", "group.gone"});
    cm.setGroupContainerIdentifiers("com.example.app.vpn", {"group.vpn"});
    // These belong to items without data containers and are not looked at.
    cm.setGroupContainerIdentifiers("com.example.app.novpn", {"group.novpn"});
    cm.setGroupContainerIdentifiers("com.example.app.bare", {"group.bare"});
    // The groups of the skipped items are made live too. Their absence from the results therefore
    // comes from the items being skipped and not from missing group containers.
    for (const char* g : {"group.shared", "group.vpn", "group.novpn", "group.bare"})
        ASSERT_TRUE(PLNGroupContainer::groupContainerWithIdentifier(g, true));

    // The expected lists fix the order: app bundle, VPN bundle, VPN data, app data, extension
    // data, then groups. Bits 1, 2 and 8 select the three sorts, and adding 4 changes nothing here
    // because the app has its bundle container. With 2 alone the list starts at class 6; with 8
    // alone it holds just the two class 7 entries.
    struct Case {
        uint32_t options;
        std::vector<std::string> expected;
    } cases[] = {
        {1, {"1:com.example.app", "5:com.example.app.vpn"}},
        {2, {"6:com.example.app.vpn", "2:com.example.app", "4:com.example.app.ext"}},
        {8, {"7:group.shared", "7:group.vpn"}},
        {1 | 2 | 4 | 8,
         {"1:com.example.app", "5:com.example.app.vpn", "6:com.example.app.vpn", "2:com.example.app", "4:com.example.app.ext",
          "7:group.shared", "7:group.vpn"}},
    };
    for (const auto& c : cases) {
        auto all = PLNContainer::allContainersForIdentifier("com.example.app", c.options);
        ASSERT_TRUE(all) << c.options;
        EXPECT_EQ(kinds(*all), c.expected) << c.options;
    }
    // The logs were not cleared between the cases, so these texts may come from different option
    // sets.
    EXPECT_TRUE(logs().contains("Failed to find VPN plugin bundle container with ID com.example.app.novpn"));
    EXPECT_TRUE(logs().contains("Failed to find VPN plugin data container with ID com.example.app.novpn"));
    EXPECT_TRUE(logs().contains("Failed to fetch plugin data container for plugin com.example.app.bare"));
    EXPECT_TRUE(logs().contains("Failed to get group container with ID group.gone"));

    // A lookup failure other than "no such container" is the answer.
    failFor(kb::ContainerOperation::Lookup, "com.example.app");
    // The data container exists, but looking it up fails with an I/O error. Skipping it as missing
    // would hide that failure and hand back an incomplete list as if it were complete.
    auto failed = PLNContainer::allContainersForIdentifier("com.example.app", 2);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().is(kb::kContainerErrorDomain, kb::kContainerIOError));
}

// The lookup by identifier is not limited to class 1: with no app container there, the class 5 one
// is returned with its bundle loaded. An identifier with neither is an error.
TEST_F(ContainerTest, AVPNPluginBundleContainerIsFoundWhenTheIdentifierHasNoAppContainer) {
    liveContainer("com.example.solo", 5, "S.vpnplugin");
    auto bc = PLNContainer::bundleContainerForIdentifier("com.example.solo");
    ASSERT_TRUE(bc);
    EXPECT_EQ((*bc)->contentClass(), 5);
    ASSERT_TRUE((*bc)->bundle());
    EXPECT_EQ((*bc)->bundle()->bundleName(), "S.vpnplugin");
    EXPECT_FALSE(PLNContainer::bundleContainerForIdentifier("com.example.nobody"));
}

// Whether a container object looks for its bundle depends on its status and class. A staged
// container and a class 3 container have none, even though a fitting folder lies inside both.
TEST_F(ContainerTest, BundleContainersLoadTheirBundleOnlyWhenLiveAndOfAnAppOrVPNClass) {
    auto temp = *PLNBundleContainer::tempAppBundleContainerWithIdentifier("com.example.b");
    makeBundle(temp->containerURL(), "B.app", "com.example.b");
    // The bundle folder is there, yet a staged container does not search for it. One gets its
    // bundle by capturing it.
    EXPECT_FALSE(temp->bundle());
    liveContainer("com.example.p", 3, "P.app");
    auto plugin = PLNBundleContainer::pluginKitPluginBundleContainerWithIdentifier("com.example.p", false, nullptr);
    ASSERT_TRUE(plugin);
    EXPECT_FALSE((*plugin)->bundle());
    // Must be checked before the empty app container is looked up, since that one writes this very
    // text. Its absence here shows that the class 3 container was not searched at all, rather than
    // searched in vain.
    EXPECT_FALSE(logs().contains("Failed to find executable bundle in container"));
    liveContainer("com.example.empty", 1);
    auto empty = PLNBundleContainer::appBundleContainerWithIdentifier("com.example.empty", false, nullptr);
    ASSERT_TRUE(empty);
    // An app container without a bundle is still a valid object. The failed search is logged and
    // bundle() is empty, so callers must check it.
    EXPECT_FALSE((*empty)->bundle());
    EXPECT_TRUE(logs().contains("Failed to find executable bundle in container"));
    // Of the three containers, just one qualifies: "com.example.b" is still staged and
    // "com.example.p" is of class 3.
    auto all = PLNContainer::containersWithClass<PLNBundleContainer>(1);
    ASSERT_TRUE(all);
    ASSERT_EQ(all->size(), 1u);
    EXPECT_EQ((*all)[0]->identifier(), "com.example.empty");
}

// One container object is taken through its three states with a failure in each. A failed step
// leaves the status as it was, so the caller can try again on the same object, which this test
// does.
TEST_F(ContainerTest, MakeLiveFailuresKeepTheStatus) {
    // Staged: the replacement fails.
    auto staged = *PLNContainer::tempContainerWithIdentifier(std::string("com.example.m"), 2);
    // The platform's replace step fails, so the container stays temporary. The daemon wraps the
    // platform error: code 22 outside, the cause in underlying().
    failFor(kb::ContainerOperation::Replace, "com.example.m");
    auto st = staged->makeContainerLive();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().code(), 22);
    ASSERT_TRUE(st.error().underlying());
    EXPECT_EQ(staged->status(), PLNContainerTemporary);
    EXPECT_TRUE(logs().contains("Failed to make staged container live"));

    // Safe harbor: the attribute cannot be removed.
    kb::setContainerFaultForTests(nullptr);
    // Works because the failed attempt left the object staged. With the marker set, the second
    // attempt ends at safe harbor.
    ASSERT_TRUE(staged->container()->setMetadataValue(PLNSafeHarborInfoKey, Value(true)));
    ASSERT_TRUE(staged->makeContainerLive());
    ASSERT_EQ(staged->status(), PLNContainerSafeHarbor);
    EXPECT_TRUE(logs().contains("Made safe harbor container active for com.example.m"));
    // Removing the marker is a metadata write, so this fault stops the step from safe harbor to
    // live and the status does not move.
    failFor(kb::ContainerOperation::MetadataWrite, "com.example.m");
    st = staged->makeContainerLive();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().code(), 22);
    EXPECT_EQ(staged->status(), PLNContainerSafeHarbor);
    EXPECT_TRUE(logs().contains("Failed to make safe harbor container live"));

    // Live: a structure that cannot be re-created is only logged.
    kb::setContainerFaultForTests(nullptr);
    ASSERT_TRUE(staged->makeContainerLive());
    EXPECT_TRUE(logs().contains("Removed safe harbor attribute for com.example.m"));
    failFor(kb::ContainerOperation::RecreateStructure, "com.example.m");
    // For a container that is already live the missing folders are no reason to fail: the call
    // succeeds and just logs.
    EXPECT_TRUE(staged->makeContainerLive());
    EXPECT_EQ(staged->status(), PLNContainerLive);
    EXPECT_TRUE(logs().contains("Failed to re-create default container structure for container"));
}

// Two limits of the demotion notification: a class 2 placeholder posts nothing, and a class 1
// placeholder posts even if deleting the old container failed, with a flag saying so.
TEST_F(ContainerTest, DemotionNotificationTellsOfAFailedDeletionAndOnlyAppBundlesPostIt) {
    std::vector<kestros::notify::UserInfo> posted;
    auto token = kestros::notify::DistributedCenter::defaultCenter().addImmediateObserver(
        PLNDemotionCompleteNotification, std::nullopt, [&](const auto& n) { posted.push_back(n.userInfo); });
    ASSERT_TRUE(token);
    auto data = liveContainer("com.example.app", 2);
    auto dataPlaceholder = *PLNContainer::tempContainerWithIdentifier(std::string("com.example.app"), 2);
    ASSERT_TRUE(dataPlaceholder->makeContainerLiveReplacingContainer(data, PLNReplaceForPlaceholder));
    // Runs the queued work first, or an empty list would only show that nothing had been posted
    // yet.
    drain();
    EXPECT_TRUE(posted.empty());

    auto old = liveContainer("com.example.app", 1);
    auto placeholder = *PLNContainer::tempContainerWithIdentifier(std::string("com.example.app"), 1);
    // Planted after both containers exist. The replacement itself succeeds and the fault strikes
    // in the later deletion, which is why the call below returns success and the error travels in
    // the notification.
    failFor(kb::ContainerOperation::DeleteAfterReplace, "com.example.app");
    ASSERT_TRUE(placeholder->makeContainerLiveReplacingContainer(old, PLNReplaceForPlaceholder));
    drain();
    ASSERT_EQ(posted.size(), 1u);
    // Comparing with true also fails when the key is absent, so the flag must really have been
    // sent.
    EXPECT_EQ(posted[0].getBool(PLNDemotionCompleteErrorOccurredKey), true);
    EXPECT_TRUE(logs().contains("An error occurred when deleting after replacing a container of class 1 with identifier com.example.app"));
    EXPECT_TRUE(logs().contains("Posted downgrade notification with userInfo"));
    kestros::notify::DistributedCenter::defaultCenter().removeObserver(*token);
}

// Purging empties a data container but leaves it usable: "Documents/old" goes while the Documents
// folder is there afterwards. A failed wipe is returned as code 4 and logged.
TEST_F(ContainerTest, PurgeWipesDataAndReportsAFailedWipe) {
    auto c = liveContainer("com.example.w", 2);
    std::ofstream(c->containerURL() / "Documents/old") << "x";
    ASSERT_TRUE(c->purgeContent());
    EXPECT_FALSE(fs::exists(c->containerURL() / "Documents/old"));
    EXPECT_TRUE(fs::is_directory(c->containerURL() / "Documents"));
    failFor(kb::ContainerOperation::Wipe, "com.example.w");
    auto st = c->purgeContent();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().code(), 4);
    EXPECT_TRUE(logs().contains("Failed to wipe container for identifier com.example.w."));
}

// diskUsage() returns a plain number and has no way to report an error. On failure the log is
// where it shows, and the number may be short of the real size.
TEST_F(ContainerTest, DiskUsageCountsTheContentAndLogsAFailure) {
    auto c = liveContainer("com.example.u", 2);
    std::ofstream(c->containerURL() / "Documents/blob") << std::string(20000, 'x');
    // A lower limit and not an exact size, since the container may hold other content beside the
    // 20000 bytes written here.
    EXPECT_GE(c->diskUsage(), 20000u);
    failFor(kb::ContainerOperation::DiskUsage, "com.example.u");
    EXPECT_GE(c->diskUsage(), 20000u);  // what was counted before the failure
    EXPECT_TRUE(logs().contains("Error getting disk usage for com.example.u (2): "));
}

// A captured bundle object stays tied to its container. The container hands back that same object,
// and the bundle's parent folder follows when the container goes live.
TEST_F(ContainerTest, CapturingABundleMovesItInAndFollowsTheContainerWhenItGoesLive) {
    fs::path staged = makeBundle(root() / "staging", "M.app", "com.example.mv");
    auto bundle = *PLNExecutableBundle::bundleForURL<PLNExecutableBundle>(staged);
    auto c = *PLNBundleContainer::tempAppBundleContainerWithIdentifier("com.example.mv");
    ASSERT_TRUE(c->captureBundleByMoving(bundle));
    EXPECT_FALSE(fs::exists(staged));
    EXPECT_TRUE(fs::exists(c->containerURL() / "M.app/Info.plist"));
    // Compares pointers: the container keeps the object given to it and does not load a second one
    // from the moved folder.
    EXPECT_EQ(c->bundle(), bundle);
    EXPECT_EQ(bundle->bundleParentDirectoryURL(), c->containerURL());
    EXPECT_EQ(bundle->bundleContainer(), c);
    ASSERT_TRUE(c->makeContainerLive());
    // The container's URL is asked for again after going live. A bundle that had kept the staged
    // path would differ as soon as the two places do.
    EXPECT_EQ(bundle->bundleParentDirectoryURL(), c->containerURL());

    // The bundle is gone from where it was: the move fails and names both places.
    auto other = *PLNBundleContainer::tempAppBundleContainerWithIdentifier("com.example.mv2");
    // The bundle object is made while the folder exists and the folder is removed afterwards. That
    // way the object is valid and the failure comes from the move itself.
    auto gone = *PLNExecutableBundle::bundleForURL<PLNExecutableBundle>(makeBundle(root() / "staging", "G.app", "com.example.mv2"));
    fs::remove_all(root() / "staging/G.app");
    auto st = other->captureBundleByMoving(gone);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().code(), 20);
    EXPECT_EQ(st.error().stringInfo(Error::kLegacyErrorStringKey), "ApplicationMoveFailed");
    // A failed capture must not leave the container claiming a bundle that it does not hold.
    EXPECT_FALSE(other->bundle());
}

// The version is taken from the bundle the first time and stored in the container's metadata, from
// which later calls are answered. The cache is a help and not a condition: if it cannot be
// written, the caller still gets the right number.
TEST_F(ContainerTest, MaxLinkedSDKVersionIsCachedInTheContainer) {
    liveContainer("com.example.sdk", 1, "S.app");
    auto c = *PLNBundleContainer::appBundleContainerWithIdentifier("com.example.sdk", false, nullptr);
    ASSERT_TRUE(c->bundle());
    const uint32_t own = c->bundle()->maxLinkedSDKVersion();
    // Guards the comparisons below: with 0 here, a call that found nothing could look correct.
    ASSERT_NE(own, 0u);
    failFor(kb::ContainerOperation::MetadataWrite, "com.example.sdk");
    EXPECT_EQ(c->bundleMaxLinkedSDKVersion(), own);
    EXPECT_TRUE(logs().contains("Failed to set SDK version in cache on"));
    // The failed write left nothing behind, so the next call has to ask the bundle again and retry
    // the write.
    EXPECT_FALSE(*c->container()->metadataValue(PLNBundleMaxLinkedSDKVersionKey));
    kb::setContainerFaultForTests(nullptr);
    EXPECT_EQ(c->bundleMaxLinkedSDKVersion(), own);
    EXPECT_EQ((*c->container()->metadataValue(PLNBundleMaxLinkedSDKVersionKey))->asUInt64(), own);
    // Plants a value that differs from the bundle's own. Getting 0x00020000 back shows that the
    // stored value is used without asking the bundle.
    ASSERT_TRUE(c->container()->setMetadataValue(PLNBundleMaxLinkedSDKVersionKey, Value(uint32_t(0x00020000))));
    EXPECT_EQ(c->bundleMaxLinkedSDKVersion(), 0x00020000u);
}

namespace {
// Fails class changes of one file with an errno, as the platform would report them.
void failChangesOf(const fs::path& file, int err) {
    struct stat target {};
    ASSERT_EQ(::stat(file.c_str(), &target), 0);
    kb::setProtectionClassFaultForTests([ino = target.st_ino, err](int fd, int) {
        struct stat st {};
        return ::fstat(fd, &st) == 0 && st.st_ino == ino ? err : 0;
    });
}
}  // namespace

// The walk goes through a, b and c, taking them from class 1 to 4, with b failing. EBADF skips b
// and goes on, so c becomes 4. EPERM means locked: the walk stops, c stays 1 and no error is
// given. EIO also stops it, and the error reaches the completion block.
TEST_F(ContainerTest, ChangeWalkIgnoresABadDescriptorAndStopsAtAnyOtherFailure) {
    struct Case {
        const char* name;
        int err;
        bool ok, locked;
        int cAfter;  // class of the item after the failing one
    } cases[] = {
        {"bad descriptor is skipped", EBADF, true, false, 4},
        {"locked stops the walk without an error", EPERM, true, true, 1},
        {"any other error stops it and is returned", EIO, false, false, 1},
    };
    for (const auto& c : cases) {
        // Each case has its own folder, so classes changed by one case cannot be mistaken for the
        // work of the next.
        fs::path t = root() / c.name;
        fs::create_directories(t);
        for (const char* f : {"a", "b", "c"}) {
            std::ofstream(t / f) << "x";
            setClass(t / f, 1);
        }
        // Armed after the classes were set, so that the fault meets the walk's change of b and not
        // the preparation.
        failChangesOf(t / "b", c.err);
        logs().clear();
        // The list gives the order of the walk, which is what makes a "before" and c "after" the
        // failing item.
        auto op = PLNDataProtectionChangeOperation::dataProtectionChangeOperationForURLs({t / "a", t / "b", t / "c"}, 4, PLNChangeFiles);
        int calls = 0;
        op->setCompletionBlock([&](bool locked, std::optional<Error> e) {
            calls++;
            EXPECT_EQ(locked, c.locked) << c.name;
            EXPECT_EQ(e.has_value(), !c.ok) << c.name;
            if (e) {
                EXPECT_TRUE(e->isPosix(c.err)) << c.name;
            }
        });
        op->performChangeOperation();
        // The completion block runs once in each of the three outcomes, and has done so when
        // performChangeOperation() returns.
        EXPECT_EQ(calls, 1) << c.name;
        EXPECT_EQ(classOf(t / "a"), 4) << c.name;  // what was changed before stays changed
        EXPECT_EQ(classOf(t / "b"), 1) << c.name;
        EXPECT_EQ(classOf(t / "c"), c.cAfter) << c.name;
        // Tests presence and absence at once: the text must appear for EBADF and must be missing
        // for the other two. This relies on the logs having been cleared in the same round.
        EXPECT_EQ(logs().contains("Ignoring failure to set protection class to 4 on " + (t / "b").string()), c.err == EBADF) << c.name;
        EXPECT_EQ(logs().contains("Operation to update protection classes for (" + (t / "a").string() + ", "), !c.ok) << c.name;
        kb::setProtectionClassFaultForTests(nullptr);
    }
}

// The type bits choose folders, files or both, and the starting folder counts as a folder. For
// folders alone the file keeps its 1; for files alone both folders keep 0.
TEST_F(ContainerTest, ChangeWalkTouchesOnlyTheKindsItIsAskedForAndNeverLinks) {
    struct Case {
        int32_t type;
        int dir, file;
    } cases[] = {
        {PLNChangeDirectories, 4, 1},
        {PLNChangeFiles, 0, 4},
        {PLNChangeDirectories | PLNChangeFiles, 4, 4},
    };
    for (const auto& c : cases) {
        fs::path t = root() / ("walk" + std::to_string(c.type));
        fs::create_directories(t / "sub");
        std::ofstream(t / "sub/file") << "x";
        setClass(t / "sub/file", 1);
        fs::path outside = root() / ("outside" + std::to_string(c.type));
        std::ofstream(outside) << "x";
        setClass(outside, 1);
        // The link leads to a file outside the tree. If the walk followed it, "outside" would turn
        // from 1 to 4 in the rounds that change files. The dangling link next to it must not make
        // the walk fail.
        fs::create_symlink(outside, t / "link");
        fs::create_symlink(root() / "missing", t / "dangling");
        bool locked = true;
        std::optional<Error> e;
        ASSERT_TRUE(PLNDataProtectionChangeOperation::dataProtectionChangeOperationForURL(t, 4, c.type)->runChangeOperation(&locked, &e));
        EXPECT_FALSE(locked);
        EXPECT_EQ(classOf(t / "sub"), c.dir) << c.type;
        EXPECT_EQ(classOf(t), c.dir) << c.type;
        EXPECT_EQ(classOf(t / "sub/file"), c.file) << c.type;
        EXPECT_EQ(classOf(outside), 1) << c.type;
    }
}

// Several entitlement keys can name the class, and the first that holds a string decides. With
// default-data-protection at Complete and DataProtectionClass at None the answer is 1, not 4. A
// value that is no string does not count, so the search moves on to the next key.
TEST_F(ContainerTest, DataContainerClassComesFromTheFirstStringEntitlement) {
    struct Case {
        const char* name;
        std::vector<kestros::plist::Entry> entitlements;
        int32_t expected;
    } cases[] = {
        {"none", {}, 0},
        {"the last key alone", {{"DataProtectionClass", Value("FileProtectionCompleteUnlessOpen")}}, 2},
        {"the first key wins",
         {{"com.quillon.developer.default-data-protection", Value("FileProtectionComplete")},
          {"DataProtectionClass", Value("FileProtectionNone")}},
         1},
        {"a number is passed over",
         {{"com.quillon.developer.default-data-protection", Value(1)}, {"data-protection-class", Value("FileProtectionNone")}},
         4},
        {"until user authentication", {{"data-protection-class", Value("FileProtectionCompleteUntilUserAuthentication")}}, 3},
        {"an unknown name", {{"DataProtectionClass", Value("FileProtectionSometimes")}}, 0},
    };
    int n = 0;
    for (auto& c : cases) {
        // A new identifier per case gives every bundle its own folder and signature.
        const std::string id = "com.example.dp" + std::to_string(n++);
        fs::path b = makeBundle(root() / "staging", id + ".app", id);
        sign(b, id, Value::dictionary(c.entitlements));
        auto bundle = *PLNExecutableBundle::bundleForURL<PLNExecutableBundle>(b);
        EXPECT_EQ(PLNContainerProtectionManager::defaultManager().dataProtectionClassForBundle(bundle), c.expected) << c.name;
    }
    // Comes from the last case. An unknown string ends the search with 0; it is logged with the
    // value, so it can be told from the case with no entitlement.
    EXPECT_TRUE(logs().contains("Unknown value for DataProtectionClass entitlement: FileProtectionSometimes; defaulting to class 0"));
}

// Setting the protection returns nothing to the caller: the outcome shows in the log or in the
// class of the container's folders. A staged container, a locked device and an unlocked one are
// tried in turn.
TEST_F(ContainerTest, DataContainerProtectionIsSetLaterAndAFailureIsOnlyLogged) {
    fs::path b = makeBundle(root() / "staging", "P.app", "com.example.prot");
    sign(b, "com.example.prot", Value::dictionary({{"DataProtectionClass", Value("FileProtectionComplete")}}));
    auto bundle = *PLNExecutableBundle::bundleForURL<PLNExecutableBundle>(b);
    auto& pm = PLNContainerProtectionManager::defaultManager();

    auto staged = *PLNContainer::tempContainerWithIdentifier<PLNDataContainer>(std::string("com.example.prot"), 2);
    pm.setDataProtectionOnDataContainer(staged, bundle, false);
    drain();
    // The container is not live yet, so the platform refuses. The log line carries the container,
    // the wanted class 1 and the platform's code 21.
    EXPECT_TRUE(logs().contains("Failed to set data protection on container " + staged->description() + " to 1: 21"));

    ASSERT_TRUE(staged->makeContainerLive());
    // The two calls below differ in their last argument, which reaches the platform as its retry
    // flag. While the device is locked, the failure with 55 is logged and Documents stays at 0.
    kb::setDeviceLocked(true);
    pm.setDataProtectionOnDataContainer(staged, bundle, false);
    pm.setDataProtectionOnDataContainer(staged, bundle, true);
    drain();
    EXPECT_TRUE(logs().contains("to 1: 55"));
    EXPECT_EQ(classOf(staged->containerURL() / "Documents"), 0);
    // No further call is made after unlocking. The class goes from 0 to 1 through the request that
    // was left waiting.
    kb::setDeviceLocked(false);
    drain();
    EXPECT_EQ(classOf(staged->containerURL() / "Documents"), 1);
}

// A setter must not let the object claim a value that the store did not take. After the failed
// write of 4 the class still reads as 2, the last value stored.
TEST_F(ContainerTest, MetadataThatCannotBeWrittenIsNotCached) {
    auto d = *PLNContainer::tempContainerWithIdentifier<PLNDataContainer>(std::string("com.example.mw"), 2);
    d->setContentProtectionClass(2);
    EXPECT_EQ(d->contentProtectionClass(), 2);
    failFor(kb::ContainerOperation::MetadataWrite, "com.example.mw");
    d->setContentProtectionClass(4);
    EXPECT_TRUE(logs().contains("Failed to save content protection class value on data container com.example.mw"));
    EXPECT_EQ(d->contentProtectionClass(), 2);

    kb::setContainerFaultForTests(nullptr);
    auto p = *PLNContainer::tempContainerWithIdentifier<PLNPluginDataContainer>(std::string("com.example.mw.ext"), 4);
    p->setParentBundleID("com.example.mw");
    // Changes the store behind the object. The getter still gives "com.example.mw", which shows
    // that the value set through the object was kept.
    ASSERT_TRUE(p->container()->setMetadataValue(PLNParentBundleIDKey, Value("com.example.other")));
    EXPECT_EQ(p->parentBundleID(), "com.example.mw");  // cached
    failFor(kb::ContainerOperation::MetadataWrite, "com.example.mw.ext");
    // The failed write also drops the kept value. The next read therefore gives
    // "com.example.other" from the store, neither the refused "third" nor the older
    // "com.example.mw".
    p->setParentBundleID("com.example.third");
    EXPECT_TRUE(logs().contains("Failed to save parent bundle ID on plugin data container com.example.mw.ext"));
    EXPECT_EQ(p->parentBundleID(), "com.example.other");  // read from the metadata again

    kb::setContainerFaultForTests(nullptr);
    auto fresh = *PLNContainer::tempContainerWithIdentifier<PLNPluginDataContainer>(std::string("com.example.mw.ext2"), 4);
    // A stored number is no identifier. The getter gives an empty result and logs, rather than
    // turning 12 into text.
    ASSERT_TRUE(fresh->container()->setMetadataValue(PLNParentBundleIDKey, Value(12)));
    EXPECT_FALSE(fresh->parentBundleID());
    EXPECT_TRUE(logs().contains("Failed to get parent bundle ID for plugin data container com.example.mw.ext2"));
}

// The bundle decides the class of its data container, and the two flags decide how it is obtained.
// A framework has class 0, meaning none, so asking fails with code 4 whether or not a temporary
// one is wanted.
TEST_F(ContainerTest, DataContainerOfABundleByKindAndTemporaryFlag) {
    fs::path fw = makeBundle(config().systemFrameworksRootDirectory() / "PrivateFrameworks", "Kit.framework", "com.quillon.kit");
    auto kit = *PLNExecutableBundle::bundleForURL<PLNExecutableBundle>(fw);
    ASSERT_EQ(kit->dataContainerContentClass(), 0);
    for (bool temporary : {false, true}) {
        auto none = PLNDataContainer::dataContainerForExecutableBundle(kit, true, temporary, nullptr);
        ASSERT_FALSE(none) << temporary;
        EXPECT_EQ(none.error().code(), 4);
        EXPECT_TRUE(logs().contains("Can't get data container for bundle"));
    }
    auto app = *PLNExecutableBundle::bundleForURL<PLNExecutableBundle>(makeBundle(root() / "staging", "D.app", "com.example.dc"));
    bool created = false;
    // With neither create nor temporary set this is a plain lookup, and the platform's "no such
    // container" is passed on unchanged. Callers can tell it from a real failure.
    auto missing = PLNDataContainer::dataContainerForExecutableBundle(app, false, false, &created);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().is(kb::kContainerErrorDomain, kb::kNoSuchContainer));
    auto live = PLNDataContainer::dataContainerForExecutableBundle(app, true, false, &created);
    ASSERT_TRUE(live);
    EXPECT_TRUE(created);
    ASSERT_TRUE((*live)->makeContainerLive());
    ASSERT_TRUE(PLNDataContainer::dataContainerForExecutableBundle(app, true, false, &created));
    EXPECT_FALSE(created);
    // A temporary one is always new, even with a live one there.
    auto temp = PLNDataContainer::dataContainerForExecutableBundle(app, false, true, &created);
    ASSERT_TRUE(temp);
    EXPECT_TRUE(created);
    EXPECT_EQ((*temp)->status(), PLNContainerTemporary);
    EXPECT_EQ((*temp)->contentClass(), 2);
}

// One run over the system apps meets three extensions. The signed one gets a container and its
// class, the unsigned one gets a container that stays at class 0, and the one with a foreign
// identifier gets nothing.
TEST_F(ContainerTest, BuiltInMigrationGivesExtensionsContainersAndProtectsOnlySignedOnes) {
    // The extensions below name this extension point, so its description is registered before they
    // are read.
    kestros::bundle::setExtensionPointDescriptionForTests("com.example.point", Value::dictionary({}));
    fs::path clock = makeBundle(config().systemAppsDirectory(), "Clock.app", "com.quillon.clock");
    // Builds extensions that are alike except for name and identifier, so that different outcomes
    // come from the identifier or the signature.
    auto ext = [&](const std::string& name, const std::string& id) {
        return makeBundle(clock / "PlugIns", name + ".appex", id,
                          {{"CFBundleName", Value(name)},
                           {"NSExtension", Value::dictionary({{"NSExtensionPointIdentifier", Value("com.example.point")},
                                                              {"NSExtensionPrincipalClass", Value("Main")},
                                                              {"NSExtensionAttributes", Value::dictionary({})}})}});
    };
    fs::path good = ext("Good", "com.quillon.clock.good");
    sign(good, "com.quillon.clock.good", Value::dictionary({{"DataProtectionClass", Value("FileProtectionComplete")}}));
    ext("Unsigned", "com.quillon.clock.unsigned");
    // Unsigned like the one before, but its identifier does not begin with the app's
    // "com.quillon.clock". That difference is what has it ignored instead of given an unprotected
    // container.
    ext("Stray", "com.other.stray");
    sign(clock, "com.quillon.clock", Value::dictionary({{"com.quillon.private.security.container-required", Value(true)}}));

    auto migrator = std::make_shared<PLNContainerProtectionMigrator>();
    ASSERT_TRUE(migrator->createBuiltInAppContainers());
    // The protection of the new containers is applied by queued work, so the classes are read
    // after it.
    drain();
    auto goodData = PLNPluginDataContainer::pluginDataContainerWithIdentifier("com.quillon.clock.good", false, nullptr);
    ASSERT_TRUE(goodData);
    EXPECT_EQ(classOf((*goodData)->containerURL()), 1);
    // The migration records the owning app in the extension's container, which ties the container
    // to "com.quillon.clock".
    EXPECT_EQ((*goodData)->parentBundleID(), "com.quillon.clock");
    auto unsignedData = PLNPluginDataContainer::pluginDataContainerWithIdentifier("com.quillon.clock.unsigned", false, nullptr);
    ASSERT_TRUE(unsignedData);
    EXPECT_EQ(classOf((*unsignedData)->containerURL()), 0);
    EXPECT_TRUE(logs().contains("Failed to validate code signing for app " + clock.string()));
    EXPECT_FALSE(PLNPluginDataContainer::pluginDataContainerWithIdentifier("com.other.stray", false, nullptr));
    EXPECT_TRUE(logs().contains("Ignoring plugin at " + (clock / "PlugIns/Stray.appex").string() + " due to validation issue(s)."));

    // A second run reuses what is there.
    const fs::path before = (*goodData)->containerURL();
    // Must be repeatable: an unchanged URL shows that the extension's container was found and
    // kept, not replaced by an empty one.
    ASSERT_TRUE(migrator->createBuiltInAppContainers());
    EXPECT_EQ((*PLNPluginDataContainer::pluginDataContainerWithIdentifier("com.quillon.clock.good", false, nullptr))->containerURL(), before);
}

// PlugIns is made a plain file, so listing the extensions fails. Here that failure is returned to
// the caller, unlike a failure to make a single container, which the migrator logs and passes
// over.
TEST_F(ContainerTest, MigrationStopsABundleWhoseExtensionsCannotBeListed) {
    fs::path clock = makeBundle(config().systemAppsDirectory(), "Clock.app", "com.quillon.clock");
    std::ofstream(clock / "PlugIns") << "not a folder";
    sign(clock, "com.quillon.clock", Value::dictionary({{"com.quillon.private.security.container-required", Value(true)}}));
    auto bundle = *PLNExecutableBundle::bundleForURL<PLNExecutableBundle>(clock);
    auto st = std::make_shared<PLNContainerProtectionMigrator>()->setUpDataContainersForBundle(bundle);
    ASSERT_FALSE(st);
    EXPECT_TRUE(logs().contains("Failed to get plugin bundles for bundle"));
    // The app's own container was made first.
    EXPECT_TRUE(PLNContainer::containerWithIdentifier<PLNDataContainer>(std::string("com.quillon.clock"), 2, false, nullptr));
}

// Two built-in apps share one identifier but list different VPN plug-ins, so the plug-in in the
// answer tells which copy was read. It is the one from the system folder.
TEST_F(ContainerTest, BuiltInAppLookupPrefersTheSystemMapAndStopsAtTheFirstFailure) {
    makeBundle(config().systemAppsDirectory(), "Clock.app", "com.quillon.clock",
               {{"VPNPlugin", Value::array({Value("com.quillon.clock.sysvpn")})}});
    makeBundle(config().internalAppsDirectory(), "Clock.app", "com.quillon.clock",
               {{"VPNPlugin", Value::array({Value("com.quillon.clock.intvpn")})}});
    liveContainer("com.quillon.clock", 2);
    liveContainer("com.quillon.clock.sysvpn", 6);
    // Live as well, so that leaving it out is a matter of choosing the copy and not of a missing
    // container.
    liveContainer("com.quillon.clock.intvpn", 6);
    auto all = PLNContainer::allContainersForIdentifier("com.quillon.clock", PLNContainerOptionData);
    ASSERT_TRUE(all);
    EXPECT_EQ(kinds(*all), (std::vector<std::string>{"6:com.quillon.clock.sysvpn", "2:com.quillon.clock"}));

    // Bundles only: the maps are not looked at.
    logs().clear();
    EXPECT_TRUE(PLNContainer::allContainersForIdentifier("com.quillon.unknown", PLNContainerOptionBundles)->empty());
    EXPECT_FALSE(logs().contains("Failed to find app with bundle ID"));
    // An unknown identifier is no error for the caller: the list is empty and the reason is in the
    // log.
    auto unknown = PLNContainer::allContainersForIdentifier("com.quillon.unknown", PLNContainerOptionData);
    ASSERT_TRUE(unknown);
    EXPECT_TRUE(unknown->empty());
    EXPECT_TRUE(logs().contains("Failed to find app with bundle ID com.quillon.unknown"));

    // The map still names a bundle that has gone since.
    fs::remove_all(config().systemAppsDirectory() / "Clock.app");
    auto gone = PLNContainer::allContainersForIdentifier("com.quillon.clock", PLNContainerOptionData);
    ASSERT_TRUE(gone);
    // Empty even though the data container is still live and the copy in the internal folder still
    // exists. Once the system entry fails to load, the lookup neither tries the other copy nor
    // asks for containers.
    EXPECT_TRUE(gone->empty());
    EXPECT_TRUE(logs().contains("Failed to create bundle object for system app com.quillon.clock at "));
}

namespace {
// A container object the platform handed back without a place on disk.
kb::ContainerPtr placelessContainer(kb::ContentClass cls, bool temporary) {
    return std::make_shared<kb::Container>("no-such-uuid", "com.example.nowhere", cls, fs::path(), temporary);
}
}  // namespace

// Wrapping, capturing and going live each need the container's place, and each reports its absence
// on its own. Whether wrapping already fails depends on whether the object has to look for its
// bundle at that moment.
TEST_F(ContainerTest, ContainersWithoutAPlaceFailEachUseThatNeedsOne) {
    // A live app container must be searched for its bundle, which needs its place.
    EXPECT_FALSE(PLNBundleContainer::wrap(placelessContainer(kb::ContentClass::AppBundle, false)));
    EXPECT_TRUE(logs().contains("Failed to get URL for container"));

    // A staged one is still an object; capturing into it fails.
    auto staged = PLNBundleContainer::wrap(placelessContainer(kb::ContentClass::AppBundle, true));
    ASSERT_TRUE(staged);
    EXPECT_EQ(staged->status(), PLNContainerTemporary);
    auto bundle = *PLNExecutableBundle::bundleForURL<PLNExecutableBundle>(makeBundle(root() / "staging", "N.app", "com.example.nowhere"));
    auto moved = staged->captureBundleByMoving(bundle);
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().code(), 20);
    EXPECT_EQ(moved.error().stringInfo(Error::kLegacyErrorStringKey), "ApplicationMoveFailed");
    EXPECT_TRUE(logs().contains("Failed get container URL"));
    // The container's place is checked before the bundle is touched, so a failed capture leaves
    // the bundle where it was.
    EXPECT_TRUE(fs::exists(root() / "staging/N.app/Info.plist"));
    auto captured = staged->captureStoreDataFromDirectory(root() / "staging", false, true);
    ASSERT_FALSE(captured);
    EXPECT_EQ(captured.error().code(), 4);
    // Worded differently from the text of the failed move above, which has no "to", so this line
    // must come from the store data call.
    EXPECT_TRUE(logs().contains("Failed to get container URL"));

    // An extension bundle container holds no bundle to search for; going live needs the place.
    auto plugin = PLNBundleContainer::wrap(placelessContainer(kb::ContentClass::PluginBundle, false));
    ASSERT_TRUE(plugin);
    auto live = plugin->makeContainerLive();
    ASSERT_FALSE(live);
    EXPECT_EQ(live.error().code(), 4);
    EXPECT_TRUE(logs().contains("Failed to get container URL from <PLNContainer status=1"));
}

namespace {
// A bundle of a kind the migrator cannot give a container, which still says it needs one.
class NeedyPlainBundle : public PLNBundle {
public:
    // Gets the bundle past the migrator's question of need, so that it reaches the point where the
    // kind of bundle matters.
    bool needsDataContainer() override { return true; }
};
}  // namespace

// A need that cannot be met is logged and counts as success, so one odd bundle does not fail the
// migration. No container of class 2 is left behind.
TEST_F(ContainerTest, MigrationLogsABundleItCannotMakeADataContainerFor) {
    fs::path dir = makeBundle(config().systemAppsDirectory(), "Plain.bundle", "com.quillon.plain");
    auto plain = PLNBundle::bundleForURL<NeedyPlainBundle>(dir);
    ASSERT_TRUE(plain);
    auto st = std::make_shared<PLNContainerProtectionMigrator>()->setUpDataContainersForBundle(*plain);
    EXPECT_TRUE(st);
    EXPECT_TRUE(logs().contains("needs a data container but I don't know how to make one."));
    EXPECT_FALSE(PLNContainer::containerWithIdentifier(std::string("com.quillon.plain"), 2, false, nullptr));
}

// Two live containers show which name reaches the platform. The call is given the ".old" container
// and the bundle "com.example.named"; the bundle's container goes to class 4 and the one passed in
// stays at 0.
TEST_F(ContainerTest, DataContainerProtectionNamesTheBundle) {
    fs::path b = makeBundle(root() / "staging", "Q.app", "com.example.named");
    sign(b, "com.example.named", Value::dictionary({{"DataProtectionClass", Value("FileProtectionNone")}}));
    auto bundle = *PLNExecutableBundle::bundleForURL<PLNExecutableBundle>(b);
    auto own = liveContainer("com.example.named", 2);
    // The container object handed in was looked up under another name; the platform call names the bundle.
    auto other = liveContainer("com.example.named.old", 2);
    PLNContainerProtectionManager::defaultManager().setDataProtectionOnDataContainer(
        std::static_pointer_cast<PLNDataContainer>(PLNDataContainer::wrap(other->container())), bundle, false);
    drain();
    EXPECT_EQ(classOf(own->containerURL() / "Documents"), 4);
    EXPECT_EQ(classOf(other->containerURL() / "Documents"), 0);
    EXPECT_FALSE(logs().contains("Failed to set data protection on container"));
}

// Callers get a group container that is live, or an error. The cases run in this order on purpose:
// "group.new" first fails to go live and is then made without trouble, so the failed attempt must
// not block the next.
TEST_F(ContainerTest, GroupContainerIsReturnedOnlyOnceLive) {
    ASSERT_TRUE(PLNGroupContainer::groupContainerWithIdentifier("group.there", true));
    // With create set, a lookup that fails with an I/O error is not taken for "missing". The error
    // is returned and no second container is made for "group.there".
    struct Case {
        const char* name;
        const char* group;
        bool create;
        std::optional<kb::ContainerOperation> fault;
        int64_t code;  // 0: found and live
    } cases[] = {
        {"existing", "group.there", false, std::nullopt, 0},
        {"missing, not made", "group.absent", false, std::nullopt, kb::kNoSuchContainer},
        {"lookup fails", "group.there", true, kb::ContainerOperation::Lookup, kb::kContainerIOError},
        {"made but cannot go live", "group.new", true, kb::ContainerOperation::Replace, 22},
        {"made and live", "group.new", true, std::nullopt, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the fault of the previous case, since two neighbouring cases use the same group
        // and the second must succeed.
        kb::setContainerFaultForTests(nullptr);
        if (c.fault) failFor(*c.fault, c.group);
        auto g = PLNGroupContainer::groupContainerWithIdentifier(c.group, c.create);
        if (c.code == 0) {
            ASSERT_TRUE(g);
            EXPECT_EQ((*g)->status(), PLNContainerLive);
            EXPECT_EQ((*g)->contentClass(), 7);
        } else {
            ASSERT_FALSE(g);
            EXPECT_EQ(g.error().code(), c.code);
        }
    }
}

// A value of the wrong type and a store that cannot be read lead to the same defaults: class 3 and
// no parent. A default is not kept, so a later good value is noticed.
TEST_F(ContainerTest, UnreadableOrMalformedMetadataGivesTheDefaultsAndIsReadAgain) {
    auto d = liveContainer("com.example.meta", 2);
    auto data = PLNDataContainer::wrap(d->container());
    // Traced: the string "one" gives the default 3; 4 is stored, read and kept; 1 is stored and
    // not seen, as the kept 4 answers.
    ASSERT_TRUE(d->container()->setMetadataValue(PLNContentProtectionClassKey, Value("one")));
    EXPECT_EQ(data->contentProtectionClass(), 3);
    ASSERT_TRUE(d->container()->setMetadataValue(PLNContentProtectionClassKey, Value(4)));
    EXPECT_EQ(data->contentProtectionClass(), 4);  // read again, then kept
    ASSERT_TRUE(d->container()->setMetadataValue(PLNContentProtectionClassKey, Value(1)));
    EXPECT_EQ(data->contentProtectionClass(), 4);

    // Both objects are made before their records are deleted, so what fails afterwards is the
    // reading of the metadata and not the lookup.
    auto p = PLNPluginDataContainer::wrap(liveContainer("com.example.meta.ext", 4)->container());
    auto unread = PLNDataContainer::wrap(liveContainer("com.example.meta.gone", 2)->container());
    // The store no longer knows either container: nothing can be read.
    fs::remove(kb::ContainerManager::shared().baseDirectory() / ".metadata" / (p->container()->uuid() + ".plist"));
    fs::remove(kb::ContainerManager::shared().baseDirectory() / ".metadata" / (unread->container()->uuid() + ".plist"));
    EXPECT_EQ(unread->contentProtectionClass(), 3);
    EXPECT_FALSE(p->parentBundleID());
    EXPECT_TRUE(logs().contains("Failed to get parent bundle ID for plugin data container com.example.meta.ext : "));
}

// The tree holds what the walk cannot or need not handle: a named pipe and folders nested beyond
// the path limit. The first is passed over silently, the second logged, and the plain file is
// still changed.
TEST_F(ContainerTest, ChangeWalkSkipsOtherKindsAndLogsEntriesItCannotRead) {
    fs::path t = root() / "odd";
    fs::create_directories(t);
    ASSERT_EQ(::mkfifo((t / "pipe").c_str(), 0644), 0);
    std::ofstream(t / "plain") << "x";
    setClass(t / "plain", 1);
    // Folders nested deeper than a path may name: the walk cannot look at what lies below.
    const std::string name(200, 'd');
    // Descriptors of all levels are kept, first t itself and the deepest last. They are needed to
    // create each level relative to its parent and later to remove it the same way, since the full
    // path is too long to use.
    std::vector<int> dirs{::open(t.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    ASSERT_GE(dirs.back(), 0);
    // Each level adds 201 characters, the name and a slash. With a PATH_MAX of 4096 and a t of 60
    // characters the loop runs 22 times and the deepest path has 60 + 22 * 201 = 4482, safely over
    // the limit.
    for (size_t len = t.string().size(); len <= PATH_MAX + name.size(); len += name.size() + 1) {
        ASSERT_EQ(::mkdirat(dirs.back(), name.c_str(), 0755), 0);
        dirs.push_back(::openat(dirs.back(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_GE(dirs.back(), 0);
    }
    bool locked = true;
    std::optional<Error> e;
    EXPECT_TRUE(PLNDataProtectionChangeOperation::dataProtectionChangeOperationForURL(t, 4, PLNChangeFiles | PLNChangeDirectories)
                    ->runChangeOperation(&locked, &e));
    EXPECT_FALSE(locked);
    EXPECT_FALSE(e);
    EXPECT_EQ(classOf(t / "plain"), 4);  // the walk went on past what it could not read
    EXPECT_EQ(classOf(t), 4);
    // Only the beginning of the reported path is compared, so this holds for whichever level below
    // t is the first that cannot be read.
    EXPECT_TRUE(logs().contains("FTS returned error for " + (t / name).string()));
    // The pipe is neither an error nor an item to change, so it must not show up in either text.
    EXPECT_FALSE(logs().contains("FTS returned error for " + (t / "pipe").string()));
    EXPECT_FALSE(logs().contains("Setting protection class of " + (t / "pipe").string()));
    // The tree is too deep for the ordinary removal of the test root.
    for (size_t i = dirs.size() - 1; i > 0; i--) {
        ::close(dirs[i]);
        // Goes from the deepest folder upwards, because a folder must be empty to be removed. The
        // parent's descriptor, dirs[i - 1], is still open at this point; t itself is left for the
        // ordinary cleanup.
        EXPECT_EQ(::unlinkat(dirs[i - 1], name.c_str(), AT_REMOVEDIR), 0);
    }
    ::close(dirs[0]);
}

// Failures to make single containers do not end the migration. The app's own container and the
// first extension's fail, the second extension still gets its container with class 4, and the
// whole call reports success.
TEST_F(ContainerTest, MigrationGoesOnPastContainersThatCannotBeMade) {
    kestros::bundle::setExtensionPointDescriptionForTests("com.example.point", Value::dictionary({}));
    fs::path clock = makeBundle(config().systemAppsDirectory(), "Clock.app", "com.quillon.clock");
    for (const char* name : {"First", "Second"}) {
        const std::string id = std::string("com.quillon.clock.") + name;
        fs::path e = makeBundle(clock / "PlugIns", std::string(name) + ".appex", id,
                                {{"CFBundleName", Value(name)},
                                 {"NSExtension", Value::dictionary({{"NSExtensionPointIdentifier", Value("com.example.point")},
                                                                    {"NSExtensionPrincipalClass", Value("Main")},
                                                                    {"NSExtensionAttributes", Value::dictionary({})}})}});
        sign(e, id, Value::dictionary({{"DataProtectionClass", Value("FileProtectionNone")}}));
    }
    sign(clock, "com.quillon.clock", Value::dictionary({{"com.quillon.private.security.container-required", Value(true)}}));
    // Neither the app's container nor the first extension's can go live.
    kb::setContainerFaultForTests([](kb::ContainerOperation o, kb::ContentClass, const std::string& id) -> std::optional<Error> {
        // Two identifiers have to fail together, which failFor() with its one identifier cannot
        // express. Replace is the step that takes a staged container live.
        if (o == kb::ContainerOperation::Replace && (id == "com.quillon.clock" || id == "com.quillon.clock.First"))
            return Error(kb::kContainerErrorDomain, kb::kContainerIOError, "injected");
        return std::nullopt;
    });
    auto bundle = *PLNExecutableBundle::bundleForURL<PLNExecutableBundle>(clock);
    EXPECT_TRUE(std::make_shared<PLNContainerProtectionMigrator>()->setUpDataContainersForBundle(bundle));
    drain();
    EXPECT_TRUE(logs().contains("Failed to create data container for bundle"));
    EXPECT_TRUE(logs().contains("Failed to get plugin data container for plugin com.quillon.clock.First in bundle com.quillon.clock : "));
    // The containers that failed to go live are not found by a later lookup, so a next run can
    // start on them again.
    EXPECT_FALSE(PLNContainer::containerWithIdentifier(std::string("com.quillon.clock"), 2, false, nullptr));
    EXPECT_FALSE(PLNPluginDataContainer::pluginDataContainerWithIdentifier("com.quillon.clock.First", false, nullptr));
    auto second = PLNPluginDataContainer::pluginDataContainerWithIdentifier("com.quillon.clock.Second", false, nullptr);
    ASSERT_TRUE(second);
    EXPECT_EQ(classOf((*second)->containerURL()), 4);
}

// An unreadable PlugIns costs the lookup the extensions' containers and nothing else. The app's
// bundle, data and group containers are returned, whereas the migration treats the same state as
// an error.
TEST_F(ContainerTest, AllContainersKeepWhatWasFoundWhenTheExtensionsCannotBeListed) {
    auto t = *PLNBundleContainer::tempAppBundleContainerWithIdentifier("com.example.flat");
    fs::path app = makeBundle(t->containerURL(), "Flat.app", "com.example.flat");
    std::ofstream(app / "PlugIns") << "not a folder";
    ASSERT_TRUE(t->makeContainerLive());
    liveContainer("com.example.flat", 2);
    kb::ContainerManager::shared().setGroupContainerIdentifiers("com.example.flat", {"group.flat"});
    ASSERT_TRUE(PLNGroupContainer::groupContainerWithIdentifier("group.flat", true));
    auto all = PLNContainer::allContainersForIdentifier("com.example.flat", PLNContainerOptionBundles | PLNContainerOptionData | PLNContainerOptionGroups);
    ASSERT_TRUE(all);
    EXPECT_EQ(kinds(*all), (std::vector<std::string>{"1:com.example.flat", "2:com.example.flat", "7:group.flat"}));
    EXPECT_TRUE(logs().contains("Failed to get PluginKit bundles for app com.example.flat"));
}

// The option that requires a bundle container is satisfied by the container itself, even an empty
// one. The plug-in list needed for the data containers is then read from the built-in app.
TEST_F(ContainerTest, AnAppContainerWithoutABundleStillFindsTheBuiltInAppsContainers) {
    // The installed container holds no bundle: the built-in app stands in, even where one is required.
    liveContainer("com.quillon.clock", 1);
    makeBundle(config().systemAppsDirectory(), "Clock.app", "com.quillon.clock",
               {{"VPNPlugin", Value::array({Value("com.quillon.clock.vpn")})}});
    liveContainer("com.quillon.clock", 2);
    liveContainer("com.quillon.clock.vpn", 6);
    auto all = PLNContainer::allContainersForIdentifier(
        "com.quillon.clock", PLNContainerOptionBundles | PLNContainerOptionData | PLNContainerOptionRequireBundleContainer);
    ASSERT_TRUE(all);
    EXPECT_EQ(kinds(*all), (std::vector<std::string>{"1:com.quillon.clock", "6:com.quillon.clock.vpn", "2:com.quillon.clock"}));
    // Bundles only: nothing is looked up for the missing bundle.
    logs().clear();
    // Listing bundle containers needs no bundle here, so the built-in app is not searched and the
    // log stays free of that text.
    auto bundles = PLNContainer::allContainersForIdentifier("com.quillon.clock", PLNContainerOptionBundles);
    ASSERT_TRUE(bundles);
    EXPECT_EQ(kinds(*bundles), (std::vector<std::string>{"1:com.quillon.clock"}));
    EXPECT_FALSE(logs().contains("Failed to find app with bundle ID"));
}

// Checks the log texts against the class that each item really gets, which for a class 0 change
// differs between files and folders. An item that already has its class is not reported as
// changed.
TEST_F(ContainerTest, ChangeWalkLogsTheClassItSetsOnEachItem) {
    fs::path t = root() / "logged";
    fs::create_directories(t / "dir");
    for (const char* f : {"set", "same", "bad"}) std::ofstream(t / "dir" / f) << "x";
    // A file of a class 0 change is meant to have 3, and this one already does, so there must be
    // no text for it.
    setClass(t / "dir/same", 3);
    failChangesOf(t / "dir/bad", EBADF);
    logs().clear();
    auto op = PLNDataProtectionChangeOperation::dataProtectionChangeOperationForURL(t, 0, PLNChangeFiles | PLNChangeDirectories);
    bool locked = true;
    std::optional<Error> e;
    ASSERT_TRUE(op->runChangeOperation(&locked, &e));
    EXPECT_FALSE(locked);
    // Files of a class-0 change get 3, folders 0; the texts name the class each was given.
    EXPECT_TRUE(logs().contains("Setting protection class of " + (t / "dir/set").string() + " to 3"));
    EXPECT_FALSE(logs().contains("Setting protection class of " + (t / "dir/same").string()));
    EXPECT_TRUE(logs().contains("Setting protection class of " + (t / "dir").string() + " to 0"));
    // 0100 is the regular file type at the start of an octal mode such as 0100644. The text is cut
    // there because the permission bits depend on the umask.
    EXPECT_TRUE(logs().contains("Ignoring failure to set protection class to 3 on " + (t / "dir/bad").string() + " (mode 0100"));
    EXPECT_EQ(classOf(t / "dir/set"), 3);
}

// The data container class of the bundle decides the kind of object. An extension has class 4 and
// gets a PLNPluginDataContainer, which can record its parent; an app gets one that is not of that
// kind.
TEST_F(ContainerTest, EachDataContainerClassGetsItsOwnKindForABundle) {
    kestros::bundle::setExtensionPointDescriptionForTests("com.example.point", Value::dictionary({}));
    fs::path app = makeBundle(root() / "staging", "Host.app", "com.example.host");
    makeBundle(app / "PlugIns", "Ext.appex", "com.example.host.ext",
               {{"CFBundleName", Value("Ext")},
                {"NSExtension", Value::dictionary({{"NSExtensionPointIdentifier", Value("com.example.point")},
                                                   {"NSExtensionPrincipalClass", Value("Main")},
                                                   {"NSExtensionAttributes", Value::dictionary({})}})}});
    auto host = *PLNExecutableBundle::bundleForURL<PLNExecutableBundle>(app);
    auto plugins = host->pluginKitBundles();
    ASSERT_TRUE(plugins);
    ASSERT_EQ(plugins->size(), 1u);
    // Held as the base type on purpose: the class 4 must come from the object and not from the
    // static type of the pointer.
    std::shared_ptr<PLNExecutableBundle> ext = (*plugins)[0];
    ASSERT_EQ(ext->dataContainerContentClass(), 4);
    for (bool temporary : {false, true}) {
        SCOPED_TRACE(temporary);
        bool created = false;
        auto c = PLNPluginDataContainer::dataContainerForExecutableBundle(ext, true, temporary, &created);
        ASSERT_TRUE(c);
        EXPECT_TRUE(created);
        EXPECT_EQ((*c)->contentClass(), 4);
        std::shared_ptr<PLNDataContainer> asData = *c;
        // The result is already typed as a plug-in data container. Casting down from the base
        // pointer shows that the object itself is of that kind.
        EXPECT_TRUE(std::dynamic_pointer_cast<PLNPluginDataContainer>(asData));
        (*c)->setParentBundleID("com.example.host");
        EXPECT_EQ((*c)->parentBundleID(), "com.example.host");
    }
    auto plain = PLNDataContainer::dataContainerForExecutableBundle(host, true, true, nullptr);
    ASSERT_TRUE(plain);
    EXPECT_FALSE(std::dynamic_pointer_cast<PLNPluginDataContainer>(*plain));
    auto fw = *PLNExecutableBundle::bundleForURL<PLNExecutableBundle>(
        makeBundle(config().systemFrameworksRootDirectory() / "PrivateFrameworks", "Kit.framework", "com.quillon.kit"));
    // Calling through another container type does not help a bundle that has no data container
    // class: the answer is again code 4.
    auto none = PLNGroupContainer::dataContainerForExecutableBundle(fw, true, true, nullptr);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().code(), 4);
}

// The kept value belongs to the container object and not to the container. A value changed in the
// store stays unseen by an object that has already read it, while a newly wrapped object gets the
// current one.
TEST_F(ContainerTest, ReadMetadataIsKeptByTheContainerObject) {
    auto d = *PLNContainer::tempContainerWithIdentifier<PLNDataContainer>(std::string("com.example.kept"), 2);
    ASSERT_TRUE(d->container()->setMetadataValue(PLNContentProtectionClassKey, Value(2)));
    EXPECT_EQ(d->contentProtectionClass(), 2);
    ASSERT_TRUE(d->container()->setMetadataValue(PLNContentProtectionClassKey, Value(4)));
    EXPECT_EQ(d->contentProtectionClass(), 2);
    // Another object of the same container reads what is stored now.
    EXPECT_EQ(PLNDataContainer::wrap(d->container())->contentProtectionClass(), 4);

    auto p = *PLNContainer::tempContainerWithIdentifier<PLNPluginDataContainer>(std::string("com.example.kept.ext"), 4);
    ASSERT_TRUE(p->container()->setMetadataValue(PLNParentBundleIDKey, Value("com.example.kept")));
    // This read is what fixes the value: the store changes right after, and the object goes on
    // answering with the first parent.
    EXPECT_EQ(p->parentBundleID(), "com.example.kept");
    ASSERT_TRUE(p->container()->setMetadataValue(PLNParentBundleIDKey, Value("com.example.other")));
    EXPECT_EQ(p->parentBundleID(), "com.example.kept");
    EXPECT_EQ(PLNPluginDataContainer::wrap(p->container())->parentBundleID(), "com.example.other");
}

// Missing items are no failure, even when none of the URLs exists. The completion is still called
// once, without an error and without the locked flag.
TEST_F(ContainerTest, AChangeOfNothingThatExistsTellsItsCompletionOfSuccess) {
    auto op = PLNDataProtectionChangeOperation::dataProtectionChangeOperationForURLs({root() / "gone1", root() / "gone2"}, 1,
                                                                                   PLNChangeFiles | PLNChangeDirectories);
    int calls = 0;
    op->setCompletionBlock([&](bool locked, std::optional<Error> e) {
        calls++;
        EXPECT_FALSE(locked);
        EXPECT_FALSE(e);
    });
    kb::setDeviceLocked(true);  // nothing is touched, so the lock does not show
    op->performChangeOperation();
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(logs().contains("Operation to update protection classes for"));
}

// The platform is told whether the bundle is a user item. That holds for a staged app, its
// extension and a VPN plug-in, and not for an app in the system folder.
TEST_F(ContainerTest, DataContainerProtectionTellsThePlatformWhichBundlesAreUserItems) {
    kestros::bundle::setExtensionPointDescriptionForTests("com.example.point", Value::dictionary({}));
    const Value extInfo = Value::dictionary({{"NSExtensionPointIdentifier", Value("com.example.point")},
                                             {"NSExtensionPrincipalClass", Value("Main")},
                                             {"NSExtensionAttributes", Value::dictionary({})}});
    fs::path user = makeBundle(root() / "staging", "U.app", "com.example.user");
    makeBundle(user / "PlugIns", "E.appex", "com.example.user.ext", {{"CFBundleName", Value("E")}, {"NSExtension", extInfo}});
    fs::path vpn = makeBundle(root() / "staging", "V.vpnplugin", "com.example.user.vpn");
    fs::path sys = makeBundle(config().systemAppsDirectory(), "S.app", "com.quillon.sys");
    auto userBundle = *PLNExecutableBundle::bundleForURL<PLNExecutableBundle>(user);
    auto plugins = userBundle->pluginKitBundles();
    ASSERT_TRUE(plugins);
    ASSERT_EQ(plugins->size(), 1u);
    struct Case {
        const char* name;
        std::shared_ptr<PLNExecutableBundle> bundle;
        bool userItem;
    } cases[] = {
        {"user app", userBundle, true},
        {"app extension", (*plugins)[0], true},
        {"VPN plug-in", *PLNExecutableBundle::bundleForURL<PLNExecutableBundle>(vpn), true},
        {"system app", *PLNExecutableBundle::bundleForURL<PLNExecutableBundle>(sys), false},
    };
    // One data container under an unrelated identifier serves all four cases, so the name that the
    // observer sees can only have come from the bundle.
    auto data = liveContainer("com.example.any", 2);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Optional, so that an observer that was not called leaves them empty and fails the
        // comparison, instead of passing as false for the system app.
        std::optional<bool> userApp, retry;
        std::string named;
        kb::setDataProtectionObserverForTests([&](kb::ContentClass, const std::string& id, int, bool u, bool r) {
            named = id;
            userApp = u;
            retry = r;
        });
        PLNContainerProtectionManager::defaultManager().setDataProtectionOnDataContainer(
            std::static_pointer_cast<PLNDataContainer>(PLNDataContainer::wrap(data->container())), c.bundle, true);
        // The observer refers to variables of this round, so it is removed before they go. As it
        // is gone before drain(), the platform must have been called inside the call above and not
        // by queued work.
        kb::setDataProtectionObserverForTests(nullptr);
        drain();
        EXPECT_EQ(named, c.bundle->identifier().value_or(""));
        EXPECT_EQ(userApp, c.userItem);
        EXPECT_EQ(retry, true);
    }
}

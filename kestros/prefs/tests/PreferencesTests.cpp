/*
 * Exercises the layered preference store against real files under the test's device root. Values
 * go in through the set functions or as files written behind the store's back, and are checked
 * through the copy and typed get functions or by reading the plist itself. The store caches a
 * domain once it has read it, so an outside change becomes visible after appSynchronize, after a
 * write of its own to that domain, or after resetForTests, which plays the part of a new process.
 * The order of write, synchronize and read therefore matters in nearly every test.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kestros/dispatch/Queue.h"
#include "kestros/plist/Serialization.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"
#include "kestros/root/Users.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::prefs {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAreArray;

constexpr const char* kDomain = "com.example.app";

class PrefsTest : public testing::DeviceTest {
protected:
    // The result of domainPath is dereferenced unchecked, so pass a valid domain name here.
    fs::path appFile(const char* domain = kDomain) { return *domainPath(domain, kCurrentUser, kAnyHost); }

    // A failed ASSERT returns from this helper only; the calling test carries on, with the failure
    // recorded. This bypasses the store, so a domain that is already cached does not notice the
    // new file. The same holds for writePlist.
    void writeRaw(const fs::path& p, std::string_view bytes) {
        ASSERT_TRUE(root::createDirectories(p.parent_path()).ok());
        ASSERT_TRUE(root::writeFileAtomically(p, bytes).ok());
    }
    void writePlist(const fs::path& p, const Value& v, plist::Format f = plist::Format::Xml) {
        ASSERT_TRUE(root::createDirectories(p.parent_path()).ok());
        ASSERT_TRUE(plist::writeFile(p, v, f).ok());
    }
    // An unreadable file is reported and then yields an empty Value, so the caller's comparison
    // fails in the normal way instead of dereferencing an error.
    Value fileContent(const fs::path& p, plist::Format* f = nullptr) {
        auto v = plist::readFile(p, f);
        EXPECT_TRUE(v.ok()) << p;
        return v.ok() ? *v : Value();
    }
    // Forget the cache, as a fresh process would start.
    void restartProcess() { resetForTests(); }
};

// The layers are filled from the weakest to the strongest, and each step must hide the one before
// it: registered, global, app, managed.
TEST_F(PrefsTest, AppValueSearchesManagedThenAppThenGlobalThenRegistration) {
    registerDefaults(Value::dictionary({{"k", "registered"}}));
    EXPECT_EQ(copyAppValue("k", kDomain), Value("registered"));

    ASSERT_TRUE(setAppValue("k", Value("global"), kAnyApplication).ok());
    EXPECT_EQ(copyAppValue("k", kDomain), Value("global"));

    ASSERT_TRUE(setAppValue("k", Value("app"), kDomain).ok());
    EXPECT_EQ(copyAppValue("k", kDomain), Value("app"));

    writePlist(*managedPath(kDomain), Value::dictionary({{"k", "managed"}}));
    // The managed file was written past the store while the domain was already cached, so without
    // this call the next read would still give "app".
    ASSERT_TRUE(appSynchronize(kDomain));
    EXPECT_EQ(copyAppValue("k", kDomain), Value("managed"));

    // Each layer still holds its own value underneath.
    EXPECT_EQ(copyValue("k", kDomain, kCurrentUser, kAnyHost), Value("app"));
    EXPECT_EQ(copyValue("k", kAnyApplication, kCurrentUser, kAnyHost), Value("global"));
    EXPECT_EQ(fs::path(*managedPath(kDomain)), root::path("/Library/Managed Preferences/mobile/com.example.app.plist"));
    EXPECT_EQ(appFile(kGlobalDomainFile), root::path("/var/mobile/Library/Preferences/.GlobalPreferences.plist"));

    // The merged dictionary has to follow the same precedence as the single-key lookup.
    Value merged = copyAppDictionary(kDomain);
    EXPECT_EQ(merged["k"], Value("managed"));
}

TEST_F(PrefsTest, ContainerDomainsLiveInTheirContainerAndMergeWithTheFile) {
    const fs::path group = root::path("/private/var/mobile/Containers/Shared/AppGroup/G1");
    const fs::path file = group / "Library/Preferences/group.example.plist";
    EXPECT_EQ(*containerDomainPath("group.example", group), file);
    writePlist(file, Value::dictionary({{"kept", 1}, {"units", "imperial"}}));
    // Only units and seconds are passed. The key kept exists in the file alone and must survive,
    // which shows that the write merges rather than replaces.
    ASSERT_TRUE(setContainerValues(Value::dictionary({{"units", "metric"}, {"seconds", true}}), "group.example", group).ok());
    EXPECT_TRUE(synchronizeContainerDomain("group.example", group));
    EXPECT_EQ(fileContent(file), Value::dictionary({{"kept", 1}, {"units", "metric"}, {"seconds", true}}));
    // Dropping the cache makes the next read come from the container's file.
    restartProcess();
    EXPECT_EQ(copyContainerValue("units", "group.example", group), Value("metric"));
    // A domain name never reaches outside the container's preference folder.
    for (const char* bad : {"../escape", "..", "a/b", ""})
        EXPECT_FALSE(setContainerValues(Value::dictionary({{"k", 1}}), bad, group).ok()) << bad;
    // An empty container path is refused as well, even with a valid domain name.
    EXPECT_FALSE(setContainerValues(Value::dictionary({{"k", 1}}), "group.example", fs::path()).ok());
}

TEST_F(PrefsTest, ManagedLayerIsReadOnlyAndWritesGoUnderneath) {
    writePlist(*managedPath(kDomain), Value::dictionary({{"locked", true}}));
    // The write succeeds although it has no visible effect: false lands in the user's file, while
    // lookups go on returning the managed true. Callers can't take an ok status to mean that the
    // effective value changed.
    ASSERT_TRUE(setAppValue("locked", Value(false), kDomain).ok());
    EXPECT_EQ(copyAppValue("locked", kDomain), Value(true));
    EXPECT_EQ(fileContent(appFile())["locked"], Value(false));
    EXPECT_EQ(fileContent(*managedPath(kDomain))["locked"], Value(true));
}

TEST_F(PrefsTest, ByHostDomainIsSeparateFromAnyHost) {
    ASSERT_TRUE(setValue("k", Value(1), kDomain, kCurrentUser, kCurrentHost).ok());
    ASSERT_TRUE(setValue("k", Value(2), kDomain, kCurrentUser, kAnyHost).ok());
    EXPECT_EQ(copyValue("k", kDomain, kCurrentUser, kCurrentHost), Value(1));
    EXPECT_EQ(copyValue("k", kDomain, kCurrentUser, kAnyHost), Value(2));
    // With 1 stored for this host and 2 for any host, the application lookup returns 2, so the
    // any-host value comes first.
    EXPECT_EQ(copyAppValue("k", kDomain), Value(2));

    fs::path byHost = *domainPath(kDomain, kCurrentUser, kCurrentHost);
    EXPECT_EQ(byHost, root::path("/var/mobile/Library/Preferences/ByHost/com.example.app." + hostId() + ".plist"));
    EXPECT_EQ(fileContent(byHost)["k"], Value(1));

    // The host id is made once per device root and stays.
    std::string id = hostId();
    restartProcess();
    EXPECT_EQ(hostId(), id);
}

TEST_F(PrefsTest, AHostIdThatCannotBeStoredIsStillTheSameEveryRun) {
    // A file where the folder should be: nobody can store the id.
    ASSERT_TRUE(root::createDirectories(root::path("/var")).ok());
    ASSERT_TRUE(root::writeFileAtomically(root::path("/var/db"), "not a folder", 0644).ok());
    std::string id = hostId();
    EXPECT_EQ(id.size(), 36u);
    // Nothing could be stored and the cache is dropped, so an equal id afterwards means the
    // fallback is worked out the same way each time, not drawn at random.
    restartProcess();
    EXPECT_EQ(hostId(), id);
}

TEST_F(PrefsTest, UsersHaveTheirOwnDomains) {
    ASSERT_TRUE(setValue("k", Value("mobile"), kDomain, kCurrentUser, kAnyHost).ok());
    // From here on kCurrentUser means _wireless, so the value saved for mobile no longer shows up
    // in lookups. It can still be read by naming mobile explicitly, as done further down.
    ASSERT_TRUE(setCurrentUser("_wireless").ok());
    EXPECT_EQ(copyAppValue("k", kDomain), std::nullopt);
    ASSERT_TRUE(setAppValue("k", Value("wireless"), kDomain).ok());
    EXPECT_EQ(fileContent(root::path("/var/wireless/Library/Preferences/com.example.app.plist"))["k"],
              Value("wireless"));
    EXPECT_EQ(copyValue("k", kDomain, "mobile", kAnyHost), Value("mobile"));
    ASSERT_TRUE(setValue("k", Value("system"), kDomain, kAnyUser, kAnyHost).ok());
    EXPECT_EQ(fileContent(root::path("/Library/Preferences/com.example.app.plist"))["k"], Value("system"));
    // A failed switch must leave the earlier user in place rather than none.
    EXPECT_FALSE(setCurrentUser("nobody").ok());
    EXPECT_EQ(currentUser(), "_wireless");
}

TEST_F(PrefsTest, RootWritingAnAccountsDomainLeavesTheFileToTheAccount) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    auto wireless = root::user("_wireless");
    ASSERT_TRUE(wireless);
    // The folder is created beforehand with the account as its owner, so the checks below concern
    // just the files that the store creates inside it.
    const auto folder = wireless->home / "Library/Preferences";
    ASSERT_TRUE(root::createDirectories(folder, 0755, root::Owner{wireless->uid, wireless->gid}).ok());
    ASSERT_TRUE(setValue("k", Value(7), kDomain, "_wireless", kAnyHost).ok());
    // The lock file matters as much as the plist: if it belonged to root, the account could be
    // kept from locking its own domain later.
    for (const char* name : {"com.example.app.plist", "com.example.app.plist.lock"}) {
        struct stat st {};
        ASSERT_EQ(::stat((folder / name).c_str(), &st), 0) << name;
        EXPECT_EQ(st.st_uid, wireless->uid) << name;
    }
    // Root's own domains stay root's.
    ASSERT_TRUE(setValue("k", Value(1), kDomain, "root", kAnyHost).ok());
    struct stat own {};
    ASSERT_EQ(::stat(root::path("/var/root/Library/Preferences/com.example.app.plist").c_str(), &own), 0);
    EXPECT_EQ(own.st_uid, 0u);
}

TEST_F(PrefsTest, SynchronizeRereadsAFileChangedOutside) {
    // This write also loads the domain into the cache, which is why the outside change stays
    // hidden until the synchronize.
    ASSERT_TRUE(setAppValue("mine", Value(1), kDomain).ok());
    // Another program rewrites the file (in XML, which is read too).
    writePlist(appFile(), Value::dictionary({{"mine", 1}, {"theirs", "x"}}), plist::Format::Xml);
    EXPECT_EQ(copyAppValue("theirs", kDomain), std::nullopt) << "reads are cached until synchronize";
    ASSERT_TRUE(appSynchronize(kDomain));
    EXPECT_EQ(copyAppValue("theirs", kDomain), Value("x"));
}

TEST_F(PrefsTest, WriteMergesOwnChangesIntoTheCurrentFile) {
    ASSERT_TRUE(setAppValue("a", Value(1), kDomain).ok());
    writePlist(appFile(), Value::dictionary({{"a", 1}, {"outside", true}}));
    // Not synchronised: our write must still keep the outside key.
    ASSERT_TRUE(setAppValue("b", Value(2), kDomain).ok());
    // The write of b read the file again under the store's control and added its own key, so
    // outside is still there. The merged result also became the cached state, which makes outside
    // readable without a synchronize.
    Value file = fileContent(appFile());
    EXPECT_EQ(file["outside"], Value(true));
    EXPECT_EQ(file["b"], Value(2));
    EXPECT_EQ(copyAppValue("outside", kDomain), Value(true));
}

TEST_F(PrefsTest, FailedWriteStaysPendingAndWinsAtSynchronize) {
    // A file where the folder should be makes every write fail.
    fs::path folder = appFile().parent_path();
    writeRaw(folder, "not a folder");
    // The error reports that nothing reached the disk, but the change is kept in memory: reads
    // already return it, and each synchronize tries to save it again.
    EXPECT_FALSE(setAppValue("k", Value("pending"), kDomain).ok());
    EXPECT_EQ(copyAppValue("k", kDomain), Value("pending"));
    EXPECT_FALSE(appSynchronize(kDomain));

    // The blocking file has to go first, as writePlist creates a folder of the same name.
    fs::remove(folder);
    writePlist(appFile(), Value::dictionary({{"k", "outside"}, {"other", 3}}));
    // The pending k replaces the "outside" value in the file, while other, which this process
    // never touched, is taken over from the file.
    ASSERT_TRUE(appSynchronize(kDomain));
    Value file = fileContent(appFile());
    EXPECT_EQ(file["k"], Value("pending"));
    EXPECT_EQ(file["other"], Value(3));
}

TEST_F(PrefsTest, RemovalDeletesTheKeyFromTheFile) {
    ASSERT_TRUE(setAppValue("a", Value(1), kDomain).ok());
    ASSERT_TRUE(setAppValue("b", Value(2), kDomain).ok());
    // Passing nullopt means delete: the key leaves the file, rather than staying there with an
    // empty value.
    ASSERT_TRUE(setAppValue("a", std::nullopt, kDomain).ok());
    EXPECT_EQ(copyAppValue("a", kDomain), std::nullopt);
    EXPECT_FALSE(fileContent(appFile()).contains("a"));
    EXPECT_THAT(copyKeyList(kDomain, kCurrentUser, kAnyHost), ElementsAre("b"));
}

TEST_F(PrefsTest, TwoProcessesWritingDifferentKeysLoseNeither) {
    constexpr int kWrites = 40;
    ASSERT_TRUE(setAppValue("start", Value(0), kDomain).ok());
    // The child starts with a copy of the parent's cache, which holds just start. From then on
    // neither process sees the other's keys unless each write locks the file and merges with what
    // it finds there.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    const char* who = child == 0 ? "child" : "parent";
    bool ok = true;
    // The call stands to the left of the &&, so a write is still attempted after an earlier one
    // failed. The other way round, the first failure would skip all the rest.
    for (int i = 0; i < kWrites; ++i) ok = setAppValue(std::string(who) + std::to_string(i), Value(i), kDomain).ok() && ok;
    // With _exit the child ends without running the fixture's teardown or exit handlers, which
    // would otherwise act on the device root that the parent is still using.
    if (child == 0) ::_exit(ok ? 0 : 1);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_TRUE(ok);

    // The child may have written after the parent's last merge, so the parent has to read the file
    // once more. The list should then hold 1 + 2 * 40 = 81 keys.
    ASSERT_TRUE(appSynchronize(kDomain));
    std::vector<std::string> expected{"start"};
    for (int i = 0; i < kWrites; ++i) {
        expected.push_back("child" + std::to_string(i));
        expected.push_back("parent" + std::to_string(i));
    }
    EXPECT_THAT(copyKeyList(kDomain, kCurrentUser, kAnyHost), UnorderedElementsAreArray(expected));
}

TEST_F(PrefsTest, CorruptFileReadsEmptyAndIsKeptAside) {
    struct Case {
        const char* what;
        std::string bytes;
    };
    // The truncated case is the eight-character header plus three bytes, hence the length 11. The
    // last case is a well-formed plist, but a domain needs a dictionary at the top, so it counts
    // as corrupt too.
    const Case cases[] = {
        {"garbage", "this is not a property list"},
        {"truncated binary", std::string("bplist00\xd1\x01\x02", 11)},
        {"array at top level", "<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        restartProcess();
        // A copy left from the round before would push this round's file to a numbered name, and
        // the check on .corrupt would then read the wrong bytes.
        fs::remove(appFile().string() + ".corrupt");
        writeRaw(appFile(), c.bytes);
        // The read itself moves the bad file away: afterwards the original path is free and the
        // bytes sit unchanged under .corrupt.
        EXPECT_EQ(copyAppValue("k", kDomain), std::nullopt);
        EXPECT_FALSE(fs::exists(appFile()));
        auto kept = root::readFile(appFile().string() + ".corrupt");
        ASSERT_TRUE(kept.ok());
        EXPECT_EQ(*kept, c.bytes);
    }
    EXPECT_TRUE(logs().contains("is not a valid property list"));

    // A second corrupt file does not replace the first copy, and writing works again.
    restartProcess();
    // The last round's .corrupt is still present, so this file is kept as .corrupt.1. This time a
    // write, not a read, comes upon the corrupt file.
    writeRaw(appFile(), "again");
    ASSERT_TRUE(setAppValue("k", Value(1), kDomain).ok());
    EXPECT_EQ(*root::readFile(appFile().string() + ".corrupt.1"), "again");
    EXPECT_EQ(fileContent(appFile())["k"], Value(1));
}

TEST_F(PrefsTest, ValuesKeepTheirTypesInABinaryFile) {
    // The integer is 2 to the power of 40, too large for 32 bits, and the string has characters
    // outside ASCII, so narrowing or a wrong encoding would show.
    const Value values = Value::dictionary({
        {"bool", true},
        {"int", int64_t(1) << 40},
        {"real", 2.5},
        {"string", "grüße"},
        {"date", Value::date(12345.5)},
        {"data", Value::data(plist::Bytes{0, 1, 255})},
        {"array", Value::array({Value(1), Value("two")})},
        {"dict", Value::dictionary({{"nested", false}})},
    });
    for (const auto& [k, v] : values.entries()) ASSERT_TRUE(setAppValue(k, v, kDomain).ok());
    // Without the reset the reads below could be answered from memory and would prove nothing
    // about the file.
    restartProcess();
    for (const auto& [k, v] : values.entries()) {
        auto read = copyAppValue(k, kDomain);
        ASSERT_TRUE(read) << k;
        // The type is compared separately so that a value coming back equal but as another kind is
        // also caught.
        EXPECT_EQ(read->type(), v.type()) << k;
        EXPECT_EQ(*read, v) << k;
    }
    plist::Format format;
    fileContent(appFile(), &format);
    // The store writes binary plists, even though it accepts XML files when reading.
    EXPECT_EQ(format, plist::Format::Binary);
}

TEST_F(PrefsTest, KeyListAndCopyMultipleFollowTheFile) {
    ASSERT_TRUE(setMultiple(Value::dictionary({{"z", 1}, {"a", 2}, {"m", 3}}), {}, kDomain, kCurrentUser, kAnyHost).ok());
    EXPECT_THAT(copyKeyList(kDomain, kCurrentUser, kAnyHost), UnorderedElementsAreArray({"z", "a", "m"}));
    // A key that does not exist is left out of the result; it does not appear with an empty value.
    Value some = copyMultiple({"a", "missing"}, kDomain, kCurrentUser, kAnyHost);
    EXPECT_EQ(some, Value::dictionary({{"a", 2}}));
    // The second argument lists keys to remove. One call adds n and drops z and a, which leaves m
    // and n.
    ASSERT_TRUE(setMultiple(Value::dictionary({{"n", 4}}), {"z", "a"}, kDomain, kCurrentUser, kAnyHost).ok());
    EXPECT_THAT(copyKeyList(kDomain, kCurrentUser, kAnyHost), UnorderedElementsAreArray({"m", "n"}));
    EXPECT_TRUE(copyKeyList("com.example.none", kCurrentUser, kAnyHost).empty());
}

TEST_F(PrefsTest, RefusesDomainsUsersAndHostsThatDoNotName) {
    for (const char* bad : {"", ".", "..", "../escape", "a/b", "/abs"}) {
        SCOPED_TRACE(bad);
        // A write to a bad domain says why it failed, whereas a read simply finds nothing and a
        // synchronize returns false.
        auto st = setAppValue("k", Value(1), bad);
        ASSERT_FALSE(st.ok());
        EXPECT_TRUE(st.error().is(kErrorDomain, int64_t(ErrorCode::InvalidDomain)));
        EXPECT_EQ(copyAppValue("k", bad), std::nullopt);
        EXPECT_FALSE(appSynchronize(bad));
    }
    EXPECT_TRUE(setValue("k", Value(1), kDomain, "nobody", kAnyHost).error().is(kErrorDomain, int64_t(ErrorCode::UnknownUser)));
    EXPECT_FALSE(setValue("k", Value(1), kDomain, kCurrentUser, "otherhost").ok());
    EXPECT_TRUE(setAppValue("", Value(1), kDomain).error().is(kErrorDomain, int64_t(ErrorCode::InvalidKey)));
    EXPECT_FALSE(fs::exists(root::path("/escape.plist")));
}

TEST_F(PrefsTest, TypedReadsConvertLikeThePlatform) {
    struct Case {
        Value stored;
        bool boolValue, boolExists;
        int64_t intValue;
        bool intExists;
    };
    // The exists flag tells whether the value could be converted, not whether the key is stored:
    // "maybe" is stored yet gives false for both. 3.9 is cut to 3. "YES" counts as a boolean but
    // not as an integer, and "42" the other way round.
    const Case cases[] = {
        {Value(true), true, true, 1, true},
        {Value(false), false, true, 0, true},
        {Value(7), true, true, 7, true},
        {Value(3.9), true, true, 3, true},
        {Value("YES"), true, true, 0, false},
        {Value("no"), false, true, 0, false},
        {Value("42"), false, false, 42, true},
        {Value("maybe"), false, false, 0, false},
        {Value::array({}), false, false, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored.description());
        ASSERT_TRUE(setAppValue("k", c.stored, kDomain).ok());
        // The flag starts as the opposite of the expected answer, so a getter that forgot to set
        // it would fail.
        bool exists = !c.boolExists;
        EXPECT_EQ(getAppBooleanValue("k", kDomain, &exists), c.boolValue);
        EXPECT_EQ(exists, c.boolExists);
        exists = !c.intExists;
        EXPECT_EQ(getAppIntegerValue("k", kDomain, &exists), c.intValue);
        EXPECT_EQ(exists, c.intExists);
    }
    bool exists = true;
    EXPECT_FALSE(getAppBooleanValue("absent", kDomain, &exists));
    EXPECT_FALSE(exists);
}

TEST_F(PrefsTest, WritePostsTheDomainNotificationAndObserversSeeTheNewValue) {
    std::vector<std::optional<Value>> seen;
    // The observer reads the value again inside the callback, so each entry in seen also proves
    // that the new value was readable by then. Delivery goes through the main queue, hence the
    // drain after each write.
    int token = observeDomain(kDomain, dispatch::Queue::main(), [&] { seen.push_back(copyAppValue("k", kDomain)); });
    ASSERT_GT(token, 0);
    EXPECT_EQ(changeNotificationName(kDomain), "kestros.prefs.changed.com.example.app");

    ASSERT_TRUE(setAppValue("k", Value(1), kDomain).ok());
    drain();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], Value(1));

    // The notification name contains the domain, so a write to another domain must not reach this
    // observer.
    ASSERT_TRUE(setAppValue("k", Value(2), "com.example.other").ok());
    drain();
    EXPECT_EQ(seen.size(), 1u);

    stopObserving(token);
    ASSERT_TRUE(setAppValue("k", Value(3), kDomain).ok());
    drain();
    EXPECT_EQ(seen.size(), 1u);
}

TEST_F(PrefsTest, StandardDefaultsUseTheApplicationDomainAndRegistration) {
    setCurrentApplication("com.example.standard");
    UserDefaults& defaults = UserDefaults::standard();
    EXPECT_EQ(currentApplication(), "com.example.standard");
    defaults.registerDefaults(Value::dictionary({{"flag", true}, {"count", 5}, {"name", "default"}}));
    EXPECT_TRUE(defaults.boolForKey("flag"));
    EXPECT_EQ(defaults.integerForKey("count"), 5);

    ASSERT_TRUE(defaults.setObject(Value("set"), "name").ok());
    ASSERT_TRUE(defaults.setInteger(9, "count").ok());
    EXPECT_EQ(defaults.stringForKey("name"), "set");
    EXPECT_EQ(fileContent(appFile("com.example.standard"))["count"], Value(9));
    // The merged view combines the registered flag with the two stored values, which hide their
    // registered counterparts 5 and "default".
    EXPECT_EQ(defaults.dictionaryRepresentation(),
              Value::dictionary({{"flag", true}, {"count", 9}, {"name", "set"}}));

    ASSERT_TRUE(defaults.removeObject("name").ok());
    // Removing the stored value uncovers the registered one, so the key does not read as absent.
    EXPECT_EQ(defaults.stringForKey("name"), "default");
    EXPECT_TRUE(defaults.synchronize());

    UserDefaults suite("com.example.suite");
    ASSERT_TRUE(suite.setBool(false, "flag").ok());
    // A stored false has to beat the registered true; a lookup that took false for "not set" would
    // return true here.
    EXPECT_FALSE(suite.boolForKey("flag"));
    EXPECT_TRUE(defaults.boolForKey("flag"));
    // The count is a number wherever it was put, as 5 or as 9, and stringForKey does not convert
    // numbers to text.
    EXPECT_EQ(suite.stringForKey("count"), std::nullopt);
}

}  // namespace
}  // namespace kestros::prefs

// The installation service in one process: the client connection's gates and argument tests, the
// install pipeline with the helper answering in-process, delta updates and carrier bundles.
#include "kestros/bundle/ExtensionPoints.h"
#include "placerd/daemon/service/tests/ServiceTestFixture.h"

namespace {

using namespace servicetest;

// ---- gates and argument tests ----------------------------------------------------------------

TEST_F(ServiceTest, EntitlementGateNamesExactlyTheOperationsGranted) {
    // An absent grant is a peer without the entitlement, while an array holding just a number is a
    // peer whose entitlement names no operation. Both must be refused, so an entitlement that is
    // merely present grants nothing.
    struct Case {
        const char* name;
        std::optional<Value> granted;
        bool installAllowed, uninstallAllowed;
    } cases[] = {
        {"one operation as a string", Value("InstallForOpenrail"), true, false},
        {"an array", Value::array({Value("UninstallForOpenrail"), Value("InstallForOpenrail")}), true, true},
        {"an array of something else", Value::array({Value(int64_t(1))}), false, false},
        {"no entitlement", std::nullopt, false, false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        peer->allowedSPI = c.granted;
        // validateEntitlement answers with an error or with nothing, so the negation reads as
        // "allowed". The peer is changed in place between turns, which means the gate has to read
        // the entitlement at the call and not keep an earlier answer.
        EXPECT_EQ(!client->validateEntitlement("InstallForOpenrail"), c.installAllowed);
        auto e = client->validateEntitlement("UninstallForOpenrail");
        EXPECT_EQ(!e, c.uninstallAllowed);
        if (e) {
            // A refusal at the gate is code 2 with the legacy string NotEntitled. Callers can
            // match on either, so the two have to stay together.
            EXPECT_EQ(e->code(), 2);
            EXPECT_EQ(e->stringInfo("LegacyErrorString").value_or(""), "NotEntitled");
        }
    }
}

TEST_F(ServiceTest, GatedOptionsNeedTheirEntitlementWhateverTheirValue) {
    peer->allowedSPI = Value("InstallForOpenrail");
    // The peer may install, so the plain install gate lets this call through. The option is
    // present with the value false and still asks for its own entitlement. The path has nothing
    // behind it, so code 2 also shows that the gate answers before a missing package could be
    // reported.
    auto a = install(inbox / "nothing", Value::dictionary({{"VerifyForMigrator", Value(false)}}));
    ASSERT_TRUE(a.error);
    EXPECT_EQ(a.error->code(), 2);
    // The message has to name the entitlement that is missing. Code 2 alone would not tell this
    // refusal from one by the plain install gate, which this peer passes.
    EXPECT_NE(a.error->localizedDescription().find("InstallForDataMigrator"), std::string::npos);
}

TEST_F(ServiceTest, ArgumentsOfTheWrongTypeAreCode25) {
    std::optional<kestros::Error> e;
    // The reply lambda writes to a local that the next statement reads, so an argument error has
    // to be answered before installPath returns, not later from an install queue.
    client->installPath(Value(int64_t(3)), Value::dictionary({}), [&](Value, Value err) { e = PLNErrorFromValue(err); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->code(), 25);
    EXPECT_EQ(e->stringInfo("LegacyErrorString").value_or(""), "MissingPackagePath");

    // One element of the wrong type spoils the list: "a" is a string, 1 is not, and the call is
    // refused as a whole instead of going on with the part that fits.
    client->uninstallIdentifiers(Value::array({Value("a"), Value(int64_t(1))}), Value(), [&](Value, Value err) { e = PLNErrorFromValue(err); });
    EXPECT_EQ(e->code(), 25);
    // The two values just outside the accepted range. 13 passes the argument test below, so 14 is
    // the first number past the upper end, and 0 lies under the lower one.
    for (int64_t type : {0, 14}) {
        // The error of the call before is cleared first. Without this an unanswered call would
        // pass on the old text.
        e.reset();
        client->listSafeHarbors(Value(type), Value(), [&](Value, Value err) { e = PLNErrorFromValue(err); });
        ASSERT_TRUE(e);
        EXPECT_EQ(e->localizedDescription(), "Container type parameter did not correspond to a defined container content class.");
    }
    // Class 13 passes the argument test and is refused by the safe harbors themselves.
    client->listSafeHarbors(Value(int64_t(13)), Value(), [&](Value, Value err) { e = PLNErrorFromValue(err); });
    // The wording tells the two refusals apart: 14 stops at the argument test, 13 gets past it and
    // is turned down later with its number in the message.
    EXPECT_EQ(e->localizedDescription(), "Safe harbors are not supported for container type 13");
    // An empty identifier list reaches the uninstaller.
    auto a = uninstall(Value::array({}));
    // Nothing to remove counts as success, and the result still holds the array of removed apps,
    // so a client can read it without a special case for the empty list.
    EXPECT_FALSE(a.error);
    EXPECT_TRUE(a.result.getArray("UninstalledAppInfoArray"));
}

TEST_F(ServiceTest, CapabilityCheckNeedsNoEntitlementAndAnswersBogusInputWithoutError) {
    peer->allowedSPI.reset();
    Answer a;
    // The integer 5 stands where a set of capabilities belongs. The lambda keeps result and error
    // together, because the point here is which of the two is filled.
    client->checkCapabilities(Value(int64_t(5)), Value(), [&](Value r, Value e) { a = {r, PLNErrorFromValue(e)}; });
    EXPECT_FALSE(a.error);
    // Bogus input is reported as a mismatch inside the result: the match flag is false and the
    // mismatch dictionary carries an entry for the bogus key. The error slot stays empty.
    EXPECT_EQ(a.result.getBool("CapabilitiesMatch"), false);
    EXPECT_TRUE(a.result.getDictionary("MismatchedCapabilities")->get("Bogus Capabilities Key"));
}

TEST_F(ServiceTest, ProgressNeverGoesDownOnOneConnection) {
    // The connection remembers the highest percentage sent. After 60, the 5 goes out as 60, and a
    // status without a percentage of its own takes the 60 as well. The status names still pass
    // through unchanged and in order.
    client->sendProgressWithStatus("InstallingApplication", 60);
    client->sendProgressWithStatus("CreatingStagingDirectory", 5);
    client->sendProgressWithStatus("TakingInstallLock");
    EXPECT_EQ(statuses(), (std::vector<std::string>{"InstallingApplication 60", "CreatingStagingDirectory 60", "TakingInstallLock 60"}));
}

// ---- installs ---------------------------------------------------------------------------------

TEST_F(ServiceTest, InstallsASignedWristAppWithProgressInOrder) {
    auto a = install(appPackage({}));
    ASSERT_FALSE(a.error) << a.error->description();
    // The whole list is compared, so a stage that is added, dropped or moved fails here.
    // TakingInstallLock shows 20, the same as the stage before it, which fits a status that brings
    // no percentage and repeats the highest one so far.
    EXPECT_EQ(statuses(), (std::vector<std::string>{"CreatingStagingDirectory 5", "ExtractingPackage 15", "InspectingPackage 20",
                                                    "TakingInstallLock 20", "PreflightingApplication 30", "VerifyingApplication 40",
                                                    "CreatingContainer 50", "InstallingApplication 60", "PostflightingApplication 70",
                                                    "SandboxingApplication 80", "GeneratingApplicationMap 90"}));
    auto records = a.result.getArray("InstalledAppInfoArray");
    ASSERT_TRUE(records);
    // The size is asserted before the first record is taken by reference, since indexing an empty
    // array below would end the test in a less readable way.
    ASSERT_EQ(records->size(), 1u);
    const Value& r = (*records)[size_t(0)];
    EXPECT_EQ(r.getString("CFBundleIdentifier"), "com.example.watch");
    EXPECT_EQ(r.getString("ApplicationType"), "User");
    ASSERT_TRUE(r.getString("Container"));
    // The app's home is its container: the environment in the record has to name the same path as
    // the Container entry, or a launched app would look for its data elsewhere.
    EXPECT_EQ(r.getDictionary("EnvironmentVariables")->getString("HOME"), r.getString("Container"));
    auto c = installed("com.example.watch");
    ASSERT_TRUE(c && c->bundle());
    // The path in the answer is compared with the bundle looked up afresh by identifier. This ties
    // what the client is told to what is really in place.
    EXPECT_EQ(r.getString("Path"), c->bundle()->bundleURL().string());
    EXPECT_TRUE(logs().contains("Install Successful; Staging: "));
    EXPECT_EQ(kestros::metrics::recorder().counters()["InstallCount.com.example.watch"], 1);
    // What a finished install has to give back: staging is empty, no lock record remains, and the
    // package is gone from the inbox because the install moves it instead of copying it.
    EXPECT_TRUE(stagingEmpty());
    EXPECT_EQ(PLNInstallationLockCountsNow().records, 0u);
    EXPECT_FALSE(fs::exists(inbox / "pkg")) << "the package was taken over";
}

TEST_F(ServiceTest, AFifthInstallWaitsForOneOfTheFourSlots) {
    // The test starts four calls that must return and a fifth that must block. With another limit
    // the loop below would hang or the wait count would be wrong, so the test stops here if the
    // number changes.
    ASSERT_EQ(PLNGlobalConfiguration::sharedInstance().nSimultaneousInstallations(), 4);
    std::vector<std::string> ids;
    for (int i = 0; i < 5; ++i) ids.push_back("com.example.app" + std::to_string(i));
    // The test itself holds the five write locks. An install that has its slot then stops at its
    // identifier's lock and keeps the slot, which makes "four slots taken" a lasting state and not
    // a matter of timing.
    lock_identifiers_for_writing(ids);  // every install waits at its lock
    // The replies arrive on other threads, so the counter is changed and read under this mutex.
    // The lambdas hold references to these locals, and the wait for five answers keeps the test
    // from leaving while a reply is still due.
    std::mutex m;
    std::condition_variable cv;
    int answered = 0;
    std::vector<std::shared_ptr<PLNClientConnection>> clients;
    // Builds package and connection now and returns the call for later. Packages are thus ready
    // before the first slot is taken, and the five calls differ just in identifier and folder.
    // Each gets a connection of its own, so the limit is shown to hold across clients.
    auto start = [&](int i) {
        AppSpec spec;
        spec.identifier = ids[size_t(i)];
        fs::path pkg = appPackage(spec, "slot" + std::to_string(i));
        auto c = std::make_shared<PLNClientConnection>();
        c->setTestPeerForTests(peer);
        clients.push_back(c);
        // The shared pointer is captured by value and so keeps the connection alive while its call
        // runs. The counter and its mutex and condition go in by reference, because the five calls
        // share them.
        return [this, c, pkg, &m, &cv, &answered] {
            c->installPath(Value(devicePath(pkg)), Value(), [&](Value, Value) {
                std::lock_guard l(m);
                ++answered;
                cv.notify_all();
            });
        };
    };
    std::vector<std::function<void()>> calls;
    for (int i = 0; i < 5; ++i) calls.push_back(start(i));
    for (int i = 0; i < 4; ++i) calls[size_t(i)]();  // each takes a slot and returns
    // This call blocks until a slot is free, and slots become free through the unlock further
    // down. Made on the test's own thread it would wait for a step that could not be reached.
    std::thread fifth(calls[4]);                      // waits on its caller's queue for a slot
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Polls for the fifth call to reach its wait. The deadline of 20 seconds turns a call that
    // does not wait into a failed expectation instead of an endless loop.
    while (PLNClientConnection::installsWaitingForASlotForTests() == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
    EXPECT_EQ(PLNClientConnection::installsWaitingForASlotForTests(), 1);
    // Sets the chain going: the four installs get their identifier locks and finish, one of them
    // hands its slot to the fifth, and the fifth finds its own identifier unlocked too.
    unlock_identifiers(ids);
    // Joining has to come after the unlock. Before it, the fifth call could not return and the
    // join would not end.
    fifth.join();
    std::unique_lock l(m);
    // The predicate is tested under the mutex before sleeping, so replies that came in before this
    // line count as well and no wake-up is missed.
    EXPECT_TRUE(cv.wait_for(l, std::chrono::seconds(60), [&] { return answered == 5; }));
    // The reply lambda takes the same mutex, so it is let go before waiting for the remaining
    // work.
    l.unlock();
    drain();
    for (auto& id : ids) EXPECT_TRUE(installed(id)) << id;
}

TEST_F(ServiceTest, PackageFormatsZipBareBundleAndPayloadFolder) {
    // The app goes under a Payload folder, and the folder above it is what gets zipped. The
    // archive therefore has Payload at its top level, the layout of an app package.
    makeApp(inbox / "zipsrc/Payload", {}, *identity);
    zipFolder(inbox / "zipsrc", inbox / "app.zqv");
    ASSERT_FALSE(install(inbox / "app.zqv").error);
    // A bare bundle whose name has no extension is installed as <name>.app.
    AppSpec v2;
    v2.version = "2";
    // The same identifier as the zipped app, given as the bundle folder itself with no Payload
    // around it. The install is therefore an update, which the counter at the end confirms.
    makeApp(inbox, v2, *identity, "MyApp");
    auto a = install(inbox / "MyApp");
    ASSERT_FALSE(a.error) << a.error->description();
    EXPECT_EQ(installed("com.example.watch")->bundle()->bundleURL().filename(), "MyApp.app");
    EXPECT_EQ(kestros::metrics::recorder().counters()["UpdateCount.com.example.watch"], 1);
}

TEST_F(ServiceTest, BadPackagesFailWithTheirCodesAndLeaveTheInstalledAppIntact) {
    ASSERT_FALSE(install(appPackage({})).error);
    // The reference for the table below: a failed install must leave the app at this very location
    // with this very executable. Comparing the location also catches an app that was replaced by
    // an equal copy.
    fs::path before = installed("com.example.watch")->bundle()->bundleURL();
    std::string exeBefore = readText(before / "Exe");

    // A code of -1 means that the install has to fail but its number is not checked, and a null
    // legacy string is skipped likewise. The packages are made by functions, so each is built in
    // its own turn, after the checks on the one before.
    struct Case {
        const char* name;
        std::function<fs::path()> make;
        int64_t code;
        const char* legacy;
    } cases[] = {
        {"an empty file", [&] { writeText(inbox / "empty.zqv", ""); return inbox / "empty.zqv"; }, 3, "PackageExtractionFailed"},
        {"an incomplete download", [&] {
             // The content begins with the signature of a zip entry, so the start of the file
             // looks like an archive. What marks it as unfinished is the extended attribute set
             // next.
             writeText(inbox / "partial.zqv", "PK\x03\x04...");
             // The value is one byte long, without the terminating zero, and the last 0 asks for
             // no special create or replace behaviour. With this mark the refusal comes from the
             // inspection step: the code is 3 as for the empty file, but the legacy string is
             // another.
             setxattr((inbox / "partial.zqv").c_str(), "user.com.quillon.streamingzip.incomplete_extraction", "1", 1, 0);
             return inbox / "partial.zqv"; }, 3, "PackageInspectionFailed"},
        {"not a zip archive", [&] { writeText(inbox / "junk.zqv", "not a zip at all"); return inbox / "junk.zqv"; }, -1, nullptr},
        {"an identifier that names a path", [&] { AppSpec s; s.identifier = "../com.example.watch"; return appPackage(s, "evil"); }, 69, "PackageInspectionFailed"},
        {"an identifier with a space", [&] { AppSpec s; s.identifier = "com.example watch"; return appPackage(s, "space"); }, 6, "PackageInspectionFailed"},
        {"no companion identifier", [&] { AppSpec s; s.version = "3"; s.companion.reset(); return appPackage(s, "nocomp"); }, 97, "InvalidCompanionAppBundleIdentifier"},
        {"no application identifier", [&] { AppSpec s; s.version = "3"; s.applicationIdentifier.reset(); return appPackage(s, "noappid"); }, 63, "ApplicationVerificationFailed"},
        {"another application identifier", [&] { AppSpec s; s.version = "3"; s.applicationIdentifier = "OTHER.x"; return appPackage(s, "otherid"); }, 64, "MismatchedApplicationIdentifierEntitlement"},
        {"a blacklisted identifier", [&] { AppSpec s; s.identifier = "com.quillon.LegacySoftwareUpdate"; return appPackage(s, "black"); }, 7, "AppBlacklisted"},
        {"a tampered executable", [&] {
             fs::path p = appPackage({}, "tampered");
             // Opened for reading and writing at once, which keeps the existing content. Opening
             // for output alone would cut the executable to nothing and test something other than
             // a changed byte.
             std::fstream f(p / "Payload/Watch.app/Exe", std::ios::in | std::ios::out | std::ios::binary);
             // One byte inside the executable is overwritten after signing. The package is well
             // formed and its metadata untouched, so the failure has to come from checking the
             // signed content.
             f.seekp(2000);
             f.put('X');
             return p; }, -1, nullptr},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto a = install(c.make());
        ASSERT_TRUE(a.error);
        if (c.code >= 0) {
            EXPECT_EQ(a.error->code(), c.code) << a.error->description();
        }
        if (c.legacy) {
            EXPECT_EQ(a.error->stringInfo("LegacyErrorString").value_or(""), c.legacy);
        }
        // Checked after each case, as the stages fail at different depths. A case that left
        // staging files or a lock record behind would be named by its trace and not show up later
        // as a puzzling failure elsewhere.
        EXPECT_TRUE(stagingEmpty());
        EXPECT_EQ(PLNInstallationLockCountsNow().records, 0u);
        auto now = installed("com.example.watch");
        ASSERT_TRUE(now && now->bundle());
        EXPECT_EQ(now->bundle()->bundleURL(), before);
        EXPECT_EQ(readText(before / "Exe"), exeBefore);
    }
    // Counted once after the table: one container for the app installed at the top. A second one
    // would mean that some refused case had created a container and not removed it.
    EXPECT_EQ(kestros::bundle::ContainerManager::shared().containers(kestros::bundle::ContentClass::AppBundle)->size(), 1u)
        << "failed installs leave no temporary containers";
}

TEST_F(ServiceTest, TheMissingApplicationIdentifierIsWaivedOnlyForAdHocAppsOnInternalBuilds) {
    AppSpec s;
    // This spec without the identifier is installed three times: as a customer build, then
    // developer signed on an internal build, then ad hoc on an internal build. Only the last may
    // go through, so both conditions are shown to be needed.
    s.applicationIdentifier.reset();
    auto customer = install(appPackage(s, "customer"));
    ASSERT_TRUE(customer.error);
    EXPECT_EQ(customer.error->code(), 63);
    // The device answer is global to the process. It is set after the customer case and taken back
    // before the assertions, so a failing assertion cannot leave later tests on an internal build.
    kestros::device::setAnswerForTests("InternalBuild", Value(true));
    auto developerSigned = install(appPackage(s, "devsigned"));
    AppSpec adHoc = s;
    adHoc.adHoc = true;
    auto internal = install(appPackage(adHoc, "internal"));
    kestros::device::setAnswerForTests("InternalBuild", std::nullopt);
    ASSERT_TRUE(developerSigned.error);
    EXPECT_EQ(developerSigned.error->code(), 63);
    EXPECT_FALSE(internal.error) << internal.error->description();
    // The waiver has to leave a trace: an app let through by this exception is named in the log.
    EXPECT_TRUE(logs().contains("INTERNAL-ONLY BEHAVIOR: allowing app com.example.watch to have missing application-identifier entitlement."));
}

TEST_F(ServiceTest, AnUpdateSignedByThePlatformIsNotHeldToTheInstalledApplicationIdentifier) {
    ASSERT_FALSE(install(appPackage({})).error);
    // A second authority, made trusted on this device, issues the platform's signing identity. The
    // identity stays in a local because the spec holds a pointer to it and needs it until the
    // package is built.
    auto maker = *cs::createAuthority("Maker", true);
    ASSERT_TRUE(cs::trustAuthority(maker));
    auto platform = *cs::issueIdentity(maker, "CN=Platform");
    AppSpec s;
    s.version = "2";
    // The same change of prefix is refused with code 64 when an ordinary identity signs it, as the
    // table of bad packages shows. What differs here is the signer.
    s.applicationIdentifier = "OTHER.com.example.watch";
    s.signer = &platform;
    auto a = install(appPackage(s, "platform"));
    EXPECT_FALSE(a.error) << a.error->description();
    // Success alone could also come from the fallback to earlier identifiers. The missing message
    // shows that the comparison did not fail first and get rescued.
    EXPECT_FALSE(logs().contains("did not match; trying previous-application-identifiers"));
}

TEST(BundleVersionOrder, DigitRunsCompareAsNumbersAndLettersAsCharacters) {
    // Digit runs compare by value: in "10.10" and "10.1" the last runs are 10 and 1, so the first
    // is greater, and "01" equals "1". "1a" is below "10" because run 1 is below run 10, before
    // the letter matters. Text left over on one side wins, as in "1.0" against "1".
    struct Case {
        const char* a;
        const char* b;
        int order;
    } cases[] = {
        {"10.10", "10.1", 1}, {"10.10", "10.9", 1}, {"9.9", "10.1", -1}, {"10.1", "10.1", 0},
        {"1a", "10", -1},     {"1a", "1", 1},       {"1a", "1b", -1},    {"1.0", "1", 1},
        {"01", "1", 0},       {"2", "", 1},         {"1.2b3", "1.2b10", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(PLNCompareVersionStrings(c.a, c.b), c.order);
        // The swapped pair must give the opposite sign, and equal pairs give 0 both ways. Each row
        // thus checks both directions, and a sort based on this comparison gets a consistent
        // order.
        EXPECT_EQ(PLNCompareVersionStrings(c.b, c.a), -c.order);
    }
}

TEST_F(ServiceTest, AProfileSignedWristAppMustBeThePlatformsStubUnlessItIsABetaBuild) {
    AppSpec noStub;
    noStub.stub = false;
    // Nothing is installed yet, so the check below that the app is absent proves that the refused
    // package was not put in place.
    auto refused = install(appPackage(noStub, "nostub"));
    ASSERT_TRUE(refused.error);
    EXPECT_EQ(refused.error->code(), 72);
    EXPECT_EQ(refused.error->stringInfo("LegacyErrorString").value_or(""), "InvalidStubExecutable");
    EXPECT_NE(refused.error->localizedDescription().find("VantleKit 1.0 app"), std::string::npos);
    EXPECT_FALSE(installed("com.example.watch"));

    AppSpec beta = noStub;
    // The same executable that was refused now goes through, with this entitlement as the one
    // difference. This makes the app installed for the following step.
    beta.extraEntitlements = {{"beta-reports-active", Value(true)}};
    auto a = install(appPackage(beta, "beta"));
    EXPECT_FALSE(a.error) << a.error->description();

    auto maker = *cs::createAuthority("Maker", true);
    ASSERT_TRUE(cs::trustAuthority(maker));
    auto platform = *cs::issueIdentity(maker, "CN=Platform");
    // Starts again from the spec without the beta entitlement, so the signer is what exempts it.
    // Version 2 goes over the beta build just installed.
    AppSpec builtIn = noStub;
    builtIn.version = "2";
    builtIn.signer = &platform;
    auto b = install(appPackage(builtIn, "builtin"));
    EXPECT_FALSE(b.error) << b.error->description();
}

TEST_F(ServiceTest, QPCServicesOfAnEntitledAppAreCheckedAndEnabled) {
    using Sub = AppSpec::SubBundle;
    // An absent argument leaves the QPCService key out, and a value is stored as given, whatever
    // its type. The table can therefore build malformed entries with the same helper as good ones.
    auto service = [](std::optional<Value> qpc) {
        Sub s{"QPCServices/Helper.qpc", "com.example.watch.helper", {}};
        if (qpc) s.info.push_back({"QPCService", *qpc});
        return s;
    };
    const Value entitled(true);
    struct Case {
        const char* name;
        std::vector<Sub> services;
        // Whether the app itself carries the entitlement for QPC services, not whether a service
        // does. The last row repeats the service that gives code 113 above, but in an app without
        // the entitlement, and has to install.
        bool entitled;
        int64_t code;  // 0: installs
        const char* logged;
    } cases[] = {
        {"an application service", {service(Value::dictionary({{"ServiceType", Value("Application")}}))}, true, 0,
         "Enabling QPC services in com.example.watch"},
        {"no service key", {service(std::nullopt)}, true, 0, "Enabling QPC services in com.example.watch"},
        {"a service key that is no dictionary", {service(Value("Application"))}, true, 113, nullptr},
        {"a service type that is no string", {service(Value::dictionary({{"ServiceType", Value(int64_t(1))}}))}, true, 51, nullptr},
        {"another service type", {service(Value::dictionary({{"ServiceType", Value("System")}}))}, true, 51, nullptr},
        {"two services with one identifier", {service(std::nullopt), {"QPCServices/Twin.qpc", "com.example.watch.helper", {}}}, true, 57, nullptr},
        {"an unsigned service", {{"QPCServices/Bare.qpc", "com.example.watch.bare", {}, false}}, true, 13, nullptr},
        {"a bad service in an app without the entitlement", {service(Value("Application"))}, false, 0, nullptr},
    };
    // The number gives each case its own version and package folder. The cases share one
    // identifier, so they run against whatever an earlier success has installed.
    int n = 0;
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppSpec s;
        s.version = std::to_string(++n);
        s.subBundles = c.services;
        if (c.entitled) s.extraEntitlements = {{"com.quillon.private.placerix.qpc-services-enabled", entitled}};
        // The first two rows both expect the "Enabling" message, and the last forbids it. Without
        // clearing, a message from an earlier row would satisfy or spoil a later one.
        logs().clear();
        auto a = install(appPackage(s, "qpc" + std::to_string(n)));
        if (c.code == 0) {
            EXPECT_FALSE(a.error) << a.error->description();
        } else {
            ASSERT_TRUE(a.error);
            EXPECT_EQ(a.error->code(), c.code) << a.error->description();
        }
        if (c.logged) {
            EXPECT_TRUE(logs().contains(c.logged));
        }
        // Without the entitlement the services are neither checked nor enabled. The install
        // succeeds with the malformed service on board, and the log must not say that it was
        // switched on.
        if (!c.entitled) {
            EXPECT_FALSE(logs().contains("Enabling QPC services"));
        }
    }
}

TEST_F(ServiceTest, ExtensionsAndFrameworksOfAWristApp) {
    using Sub = AppSpec::SubBundle;
    using kestros::plist::Entry;
    // Attributes that are absent leave the key out, which is another case than an empty
    // dictionary: the first is reported as a dictionary that is not present, the second as a
    // missing value.
    auto ext = [](std::string path, std::string id, std::string point, std::optional<Value> attrs) {
        std::vector<Entry> ns{{"NSExtensionPointIdentifier", Value(point)}, {"NSExtensionPrincipalClass", Value("Face")}};
        if (attrs) ns.push_back({"NSExtensionAttributes", *attrs});
        return Sub{std::move(path), std::move(id), {{"NSExtension", Value::dictionary(ns)}}};
    };
    const char* points[] = {"com.quillon.vantlekit", "com.quillon.fileprovider-nonui", "com.quillon.widget"};
    // The three extension points get empty descriptions so that the rules under test decide, not a
    // point unknown to the system. The descriptions are process-wide and are cleared after the
    // loop.
    for (const char* p : points) kestros::bundle::setExtensionPointDescriptionForTests(p, Value::dictionary({}));
    const Value ownAttrs = Value::dictionary({{"VNKAppBundleIdentifier", Value("com.example.watch")}});
    // The extension that keeps the rules: right point, and attributes naming the app that contains
    // it. Most failing rows add something to it or change one part, so the expected code follows
    // from that one change.
    const Sub face = ext("PlugIns/Face.appex", "com.example.watch.face", "com.quillon.vantlekit", ownAttrs);
    // The framework lies inside the extension's own folder. That place is allowed, whereas a
    // framework directly under the app is refused with code 94.
    const Sub kit{"PlugIns/Face.appex/Frameworks/Kit.framework", "com.example.watch.kit", {}};
    // The null members are not checked. The text is a fragment of the message and separates rows
    // that share a code: 57 stands both for a clash with the parent app and for one between two
    // nested bundles, and 93 covers three faults in the attributes.
    struct Case {
        const char* name;
        std::vector<Sub> subs;
        int64_t code;  // 0: installs
        const char* legacy;
        const char* text;
    } cases[] = {
        {"one wrist extension", {face}, 0, nullptr, nullptr},
        {"a signed framework in the extension", {face, kit}, 0, nullptr, nullptr},
        {"an unsigned framework in the extension", {face, {kit.path, kit.identifier, {}, false}}, 13, nullptr, nullptr},
        {"a framework of the app itself", {face, {"Frameworks/Own.framework", "com.example.watch.own", {}}}, 94,
         "VantleKitAppHasFrameworks", nullptr},
        {"an extension named like the app", {ext("PlugIns/Face.appex", "com.example.watch", "com.quillon.vantlekit", ownAttrs)},
         57, "DuplicateIdentifier", "The parent bundle has the same identifier"},
        {"a framework and an extension with one identifier", {face, {"Frameworks/Face.framework", "com.example.watch.face", {}}},
         57, "DuplicateIdentifier", "Found bundle at"},
        {"two file providers", {ext("PlugIns/A.appex", "com.example.watch.a", "com.quillon.fileprovider-nonui", std::nullopt),
                                ext("PlugIns/B.appex", "com.example.watch.b", "com.quillon.fileprovider-nonui", std::nullopt)},
         62, "MultipleFileProviderAppexBundles", nullptr},
        {"two wrist extensions", {face, ext("PlugIns/Other.appex", "com.example.watch.other", "com.quillon.vantlekit", ownAttrs)},
         82, "MultipleVantleKitAppexBundles", nullptr},
        {"a wrist extension and another", {face, ext("PlugIns/Other.appex", "com.example.watch.other", "com.quillon.widget", std::nullopt)},
         75, "MultipleAppExtensionsFoundInVNKApp", "2 app extensions were found"},
        {"an extension of another kind", {ext("PlugIns/W.appex", "com.example.watch.w", "com.quillon.widget", std::nullopt)},
         83, "NonVNKAppExtensionFoundInVNKApp", nullptr},
        {"no extension attributes", {ext("PlugIns/Face.appex", "com.example.watch.face", "com.quillon.vantlekit", std::nullopt)},
         93, "VantleKitAppExtensionAttributesInvalidAppBundleID", "dictionary is not present"},
        {"no app identifier in the attributes",
         {ext("PlugIns/Face.appex", "com.example.watch.face", "com.quillon.vantlekit", Value::dictionary({}))}, 93,
         "VantleKitAppExtensionAttributesInvalidAppBundleID", "value is missing"},
        {"another app's identifier in the attributes",
         {ext("PlugIns/Face.appex", "com.example.watch.face", "com.quillon.vantlekit",
              Value::dictionary({{"VNKAppBundleIdentifier", Value("com.example.other")}}))},
         93, "VantleKitAppExtensionAttributesInvalidAppBundleID", "does not match"},
    };
    int n = 0;
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppSpec s;
        s.version = std::to_string(++n);
        s.subBundles = c.subs;
        auto a = install(appPackage(s, "ext" + std::to_string(n)));
        if (c.code == 0) {
            EXPECT_FALSE(a.error) << a.error->description();
            // Rows that install leave the app in place, so the later rows are updates of it. Their
            // refusals must therefore come from the nested bundles and not from a missing app.
            continue;
        }
        ASSERT_TRUE(a.error);
        EXPECT_EQ(a.error->code(), c.code) << a.error->description();
        if (c.legacy) {
            EXPECT_EQ(a.error->stringInfo("LegacyErrorString").value_or(""), c.legacy);
        }
        if (c.text) {
            EXPECT_NE(a.error->localizedDescription().find(c.text), std::string::npos) << a.error->localizedDescription();
        }
    }
    for (const char* p : points) kestros::bundle::setExtensionPointDescriptionForTests(p, std::nullopt);
}

TEST_F(ServiceTest, AnExtensionWhoseDataContainerBelongsToAnotherAppIsRefused) {
    kestros::bundle::setExtensionPointDescriptionForTests("com.quillon.vantlekit", Value::dictionary({}));
    AppSpec s;
    s.subBundles = {{"PlugIns/Face.appex", "com.example.watch.face",
                     {{"NSExtension", Value::dictionary({{"NSExtensionPointIdentifier", Value("com.quillon.vantlekit")},
                                                         {"NSExtensionPrincipalClass", Value("Face")},
                                                         {"NSExtensionAttributes",
                                                          Value::dictionary({{"VNKAppBundleIdentifier", Value("com.example.watch")}})}})}}}};
    auto first = install(appPackage(s, "first"));
    ASSERT_FALSE(first.error) << first.error->description();
    auto plugins = installed("com.example.watch")->bundle()->pluginKitBundles();
    ASSERT_TRUE(plugins && plugins->size() == 1);
    // Reached through the installed app's own plug-in list, so the container changed below is the
    // one the next install will find for this extension.
    auto c = (*plugins)[0]->dataContainer();
    ASSERT_TRUE(c);
    // The general container type does not offer the parent identifier; the cast gives access to
    // the plug-in variant and fails the test if the container is of another kind.
    auto plugin = std::dynamic_pointer_cast<PLNPluginDataContainer>(*c);
    ASSERT_TRUE(plugin);
    // Now the extension's data is recorded as belonging to another app. The next install brings
    // the same app and the same extension identifier, so this record is the one thing that can
    // make it conflict.
    plugin->setParentBundleID("com.example.elsewhere");
    s.version = "2";
    auto second = install(appPackage(s, "second"));
    // The description is taken back before the assertions, which would otherwise skip this step
    // when they fail.
    kestros::bundle::setExtensionPointDescriptionForTests("com.quillon.vantlekit", std::nullopt);
    ASSERT_TRUE(second.error);
    EXPECT_EQ(second.error->code(), 88) << second.error->description();
    EXPECT_EQ(second.error->stringInfo("LegacyErrorString").value_or(""), "AppexBundleIDConflictWithOtherIdentifier");
}

TEST_F(ServiceTest, AVPNPluginWithoutANetworkingEntitlementIsRefused) {
    AppSpec s;
    s.identifier = "com.example.tunnel";
    // The application identifier fits the bundle identifier, so the checks that give codes 63 and
    // 64 have nothing to object to. The missing networking entitlement remains as the reason for
    // 65.
    s.applicationIdentifier = "TEAM.com.example.tunnel";
    makeApp(inbox / "vpn/Payload", s, *identity, "Tunnel.vpnplugin");
    auto a = install(inbox / "vpn");
    ASSERT_TRUE(a.error);
    EXPECT_EQ(a.error->code(), 65) << a.error->description();
    EXPECT_EQ(a.error->stringInfo("LegacyErrorString").value_or(""), "ApplicationVerificationFailed");
}

TEST_F(ServiceTest, AFailureAfterTheSwapFailsTheInstallThoughTheNewVersionIsLive) {
    ASSERT_FALSE(install(appPackage({})).error);
    PLNInstallableBundle::setFailAfterSwapForTests(true);
    auto a = install(appPackage({.version = "2"}, "v2"));
    // Switched off before the first assertion, because the setting is static and would make
    // installs in later tests fail too.
    PLNInstallableBundle::setFailAfterSwapForTests(false);
    ASSERT_TRUE(a.error);
    EXPECT_NE(a.error->description().find("Injected failure"), std::string::npos) << a.error->description();
    // The late failure has to come back as the error of the call, not as a warning in a successful
    // result.
    EXPECT_FALSE(a.result.getArray("Warnings"));
    auto now = installed("com.example.watch");
    ASSERT_TRUE(now && now->bundle());
    // There is no rollback after the swap: the client sees a failure while version 2 is the
    // installed one. A caller that retries therefore updates version 2, not version 1.
    EXPECT_EQ(now->bundle()->infoPlistSubset()->getString("CFBundleVersion").value_or(""), "2");
}

TEST_F(ServiceTest, DeltaUpdateRebuildsTheAppFromPatchesAndRefusesCorruptOnes) {
    AppSpec v1;
    // The two files play different parts in the update: one is in both versions, the other is
    // missing from version 2 and must disappear.
    v1.files = {{"Resources/same.txt", "unchanged"}, {"Resources/old.txt", "dropped"}};
    ASSERT_FALSE(install(appPackage(v1)).error);
    fs::path oldApp = installed("com.example.watch")->bundle()->bundleURL();

    auto deltaPackage = [&](const std::string& folder, uint8_t fill) {
        AppSpec v2 = v1;
        v2.version = "2";
        v2.fill = fill;
        v2.files = {{"Resources/same.txt", "unchanged"}, {"Resources/new.txt", "added"}};
        fs::path pkg = inbox / folder;
        fs::remove_all(pkg);
        fs::path app = makeApp(pkg / "Payload", v2, *identity);
        // The complete executable is read before makeDelta runs, because afterwards the package
        // holds a patch under that name. The saved text is what the rebuilt file is compared with.
        std::string full = readText(app / "Exe");
        makeDelta(oldApp, app, pkg / "com.quillon.deltainstallcommands.com.example.watch", "1", "1.0", {"Exe"});
        return std::make_pair(pkg, full);
    };
    // A cut-off patch fails with code 8, counts the failure and leaves version 1 in place.
    auto [bad, badFull] = deltaPackage("badDelta", 0x22);
    {
        // Half of the patch is kept, so the file still begins as a patch should and breaks off
        // inside. The rest of the package is left as it was built.
        std::string p = readText(bad / "Payload/Watch.app/Exe");
        writeText(bad / "Payload/Watch.app/Exe", p.substr(0, p.size() / 2));
    }
    auto failed = install(bad);
    ASSERT_TRUE(failed.error);
    EXPECT_EQ(failed.error->code(), 8);
    // The counter's name carries both versions, from 1 to 2, so failures can be told apart by
    // update step.
    EXPECT_EQ(kestros::metrics::recorder().counters()["com.quillon.Placeron.PatchFailCount.com.example.watch_[1]_[2]"], 1);
    // The old app must be at its old place and still hold the file that version 2 drops: a failed
    // delta may not work on the installed copy itself.
    EXPECT_EQ(installed("com.example.watch")->bundle()->bundleURL(), oldApp);
    EXPECT_EQ(readText(oldApp / "Resources/old.txt"), "dropped");

    progress.clear();
    auto [good, full] = deltaPackage("delta", 0x22);
    auto a = install(good);
    ASSERT_FALSE(a.error) << a.error->description();
    auto now = installed("com.example.watch")->bundle();
    // The rebuilt executable has to equal the saved full one byte for byte, although the package
    // carried just a patch for it.
    EXPECT_EQ(readText(now->bundleURL() / "Exe"), full);
    EXPECT_EQ(readText(now->bundleURL() / "Resources/same.txt"), "unchanged");
    EXPECT_EQ(readText(now->bundleURL() / "Resources/new.txt"), "added");
    EXPECT_FALSE(fs::exists(now->bundleURL() / "Resources/old.txt"));
    EXPECT_EQ(now->infoPlistSubset()->getString("CFBundleVersion"), "2");
    auto s = statuses();
    // The first install already brought the connection to 90, and clearing the recorded statuses
    // does not reset that. So patching is reported with 90 here, whatever its own percentage is.
    EXPECT_NE(std::find(s.begin(), s.end(), "PatchingApplication 90"), s.end()) << "progress stays at its highest on one connection";
}

TEST_F(ServiceTest, DeltaForAnAppThatIsNotInstalledIsCode8BeforeAnyStage) {
    fs::path pkg = appPackage({});
    // The commands file turns an ordinary package into a delta for this app. With no installed
    // version there is nothing to patch.
    writeText(pkg / "com.quillon.deltainstallcommands.com.example.watch", "zqvD\n1\n1 1.0\nxEOF\n");
    auto a = install(pkg);
    ASSERT_TRUE(a.error);
    EXPECT_EQ(a.error->code(), 8);
    auto s = statuses();
    // On this connection nothing has gone beyond the early stages, so preflighting would appear
    // with its own 30. Its absence shows that the install stopped before the app was looked at
    // further.
    EXPECT_EQ(std::find(s.begin(), s.end(), "PreflightingApplication 30"), s.end());
    EXPECT_TRUE(stagingEmpty());
}

TEST_F(ServiceTest, TheHelperRefusesToStageLinksAndTheDaemonsOwnFiles) {
    // The link points at the daemon's data directory, and the call after it names the directory
    // directly. Both have to be refused with the same code, so neither way leads to it.
    fs::create_symlink(PLNGlobalConfiguration::sharedInstance().dataDirectory(), inbox / "link");
    auto a = install(inbox / "link");
    ASSERT_TRUE(a.error);
    EXPECT_EQ(a.error->code(), 103);
    auto b = install(PLNGlobalConfiguration::sharedInstance().dataDirectory());
    ASSERT_TRUE(b.error);
    EXPECT_EQ(b.error->code(), 103);
    // An accepted package is moved away from its place. Had the directory been accepted, it would
    // be gone now.
    EXPECT_TRUE(fs::exists(PLNGlobalConfiguration::sharedInstance().dataDirectory()));
}

TEST_F(ServiceTest, CarrierBundleGoesInPlaceAndTheTelephonyDaemonIsTold) {
    auto carrier = [&](const std::string& folder) {
        fs::path b = inbox / folder / "Payload/Carrier.bundle";
        fs::create_directories(b);
        kestros::plist::writeFile(b / "Info.plist", Value::dictionary({{"CFBundleIdentifier", Value("com.carrier.example")}}),
                                  kestros::plist::Format::Xml);
        writeText(b / "carrier.plist", "settings");
        return inbox / folder;
    };
    int resets = 0;
    // Counts the call and answers true through the comma operator, standing in for a daemon that
    // was reached.
    PLNInstallableCarrierBundle::setTelephonyForTests([&] { return ++resets, true; });
    auto a = install(carrier("c1"));
    ASSERT_FALSE(a.error) << a.error->description();
    // One install gives one notification. A second would make the telephony daemon reload its
    // settings needlessly.
    EXPECT_EQ(resets, 1);
    fs::path placed = PLNGlobalConfiguration::sharedInstance().carrierBundlesDirectory() / "Carrier.bundle";
    EXPECT_EQ(readText(placed / "carrier.plist"), "settings");
    auto s = statuses();
    EXPECT_NE(std::find(s.begin(), s.end(), "NotifyingTelvane 20"), s.end());
    // The telephony daemon cannot be reached: code 19, and the bundle stays installed.
    PLNInstallableCarrierBundle::setTelephonyForTests([] { return false; });
    // The bundle from the first install is removed, so the file found at the end can come from the
    // second one alone.
    fs::remove_all(placed);
    auto b = install(carrier("c2"));
    ASSERT_TRUE(b.error);
    EXPECT_EQ(b.error->code(), 19);
    EXPECT_EQ(b.error->stringInfo("LegacyErrorString").value_or(""), "TelvaneNotificationFailed");
    // The bundle is placed before the daemon is told. A failed notification is reported but does
    // not take the bundle back.
    EXPECT_TRUE(fs::exists(placed / "carrier.plist"));
    // The replacement is static, so it is taken out again before the next test.
    PLNInstallableCarrierBundle::setTelephonyForTests(nullptr);
}

}  // namespace

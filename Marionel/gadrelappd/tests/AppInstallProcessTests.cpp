// The phone sends a wrist app in chunks to the daemon running under the launcher beside the real
// installation service and its helper: the daemon installs it through the service, the registry
// records it and the phone hears that the install succeeded.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "Marionel/MarionelCommon/MRNLKSProtobuf.h"
#include "Marionel/MarionelCommon/MRNProtoSerializer.h"
#include "Marionel/MarionelCommon/MRNTransport.h"
#include "Marionel/Generated/MRNProtoMarionelLKSObject.h"
#include "Marionel/Generated/MRNProtoMarionelPlist.h"
#include "Marionel/gadrelappd/MRNGadrelAppServer.h"
#include "Marionel/gadrelappd/MRNGadrelAppServerProtocols.h"
#include "kestros/qpc/Interface.h"
#include "kestros/base/UUID.h"
#include "kestros/install/ArchiveCopier.h"
#include "kestros/install/ApplicationWorkspace.h"
#include "kestros/lks/Fabric.h"
#include "kestros/notify/Broker.h"
#include "kestros/notify/DistributedCenter.h"
#include "kestros/lks/PairedDeviceRegistry.h"
#include "kestros/plist/Serialization.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/root/Root.h"
#include "kestros/root/Users.h"
#include "Marionel/gadrelappd/MRNGadrelAppInstaller.h"
#include "kestros/security/CodeSignature.h"
#include "kestros/security/MachO.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/testing/ProcessHarness.h"

namespace marionel {
namespace {

using kestros::plist::Bytes;
using kestros::plist::Value;
namespace fs = std::filesystem;
namespace kl = kestros::lks;
namespace cs = kestros::security::codesign;
namespace macho = kestros::security::macho;

constexpr auto kWait = std::chrono::seconds(60);
constexpr const char* kDaemon = "com.quillon.gadrelappd";
constexpr const char* kPlacerd = "com.quillon.placerd";
constexpr const char* kHelper = "com.quillon.PlaceronHelperService";
constexpr const char* kWatchID = "5A2C7E1B-3D9F-4B60-A8E4-27C1D3F8B5A9";
constexpr const char* kApp = "com.example.orchard.watch";

// A system client of the app-manager service: what the daemon pushes to it.
struct ManagerClient : MRNGadrelApplicationManagerProtocol {
    std::mutex lock;
    std::vector<Value> pushed;
    void receiveData(Bytes data) override {
        auto v = kestros::plist::decode(data);
        std::lock_guard l(lock);
        pushed.push_back(v ? *v : Value());
    }
    std::vector<Value> got() {
        std::lock_guard l(lock);
        return pushed;
    }
};

class AppInstallProcessTest : public kestros::testing::ThreadedDeviceTest {
protected:
    void SetUp() override {
        ThreadedDeviceTest::SetUp();
        hubName_ = "gadrel-install-" + kestros::UUID::createString();
        auto h = kl::FabricHub::listen(hubName_);
        ASSERT_TRUE(h) << h.error().description();
        hub_ = std::move(*h);
        fs::create_directories(root() / "Library/Preferences");
        ASSERT_TRUE(kestros::plist::writeFile(root() / "Library/Preferences/com.quillon.kestros.lks.plist",
                                              Value::dictionary({{"DeviceName", "Watch"},
                                                                 {"ModelIdentifier", "Watch6,1"},
                                                                 {"Account", "acct"},
                                                                 {"IsDefaultPairedDevice", true},
                                                                 {"Fabric", hubName_}}),
                                              kestros::plist::Format::Xml));
        fs::create_directories(root() / "var/mobile/Library/IdentityServices");
        std::ofstream(root() / "var/mobile/Library/IdentityServices/LocalDeviceID") << kWatchID;
        ASSERT_TRUE(kestros::plist::writeFile(root() / "Library/Preferences/com.quillon.gadrelappd.plist",
                                              Value::dictionary({{"ConsoleLoggingLevel", 7}}), kestros::plist::Format::Xml));
        // The daemon keeps the registry itself: the phone runs a version before the conduit's.
        ASSERT_TRUE(kl::PairedDeviceRegistry::write({{"P1", "Phone", 0x0a0000, true}}, std::string("2.1.0")));
        // The daemon's own entitlements, as the device grants them to its program.
        auto entitlements = kestros::plist::readFile(fs::path(KESTROS_SOURCE_DIR) / "Marionel/gadrelappd/gadrelappd.entitlements.plist");
        ASSERT_TRUE(entitlements) << entitlements.error().description();
        // Granted to its copy installed in the root, which its job then runs.
        ASSERT_TRUE(kestros::testing::entitle(GADRELAPPD_BINARY, *entitlements));
        signers();

        // The daemon runs its copy installed in the root: its helper serves that program only.
        auto placerdProgram = kestros::testing::installProgram(PLACERD_BINARY);
        ASSERT_TRUE(placerdProgram) << placerdProgram.error().description();
        harness_ = std::make_unique<kestros::testing::ProcessHarness>();
        auto installed = harness_->installTemplates(
            {{"placerd/jobs/com.quillon.placerd.plist", PLACERD_BINARY},
             {"placerd/jobs/com.quillon.PlaceronHelperService.plist", HELPER_BINARY},
             {"Marionel/jobs/com.quillon.gadrelappd.plist", GADRELAPPD_BINARY}},
            2);
        ASSERT_TRUE(installed) << installed.error().description();
    }
    void TearDown() override {
        if (harness_) {
            for (const char* label : {kDaemon, kPlacerd, kHelper}) {
                EXPECT_EQ(harness_->stopAndFindReport(label), "") << label;
                if (HasFailure()) std::cerr << "---- " << label << "\n" << harness_->output(label);
            }
        }
        for (auto& c : managers_) c->invalidate();
        managers_.clear();
        secure_.reset();
        if (phone_) phone_->detach();
        phone_.reset();
        harness_.reset();
        if (hub_) hub_->stop();
        hub_.reset();
        ThreadedDeviceTest::TearDown();
    }

    void signers() {
        maker_ = *cs::createAuthority("Stub Maker", true);
        ASSERT_TRUE(cs::trustAuthority(*maker_));
        stubSigner_ = *cs::issueIdentity(*maker_, "CN=Stub Platform");
        developerAuthority_ = *cs::createAuthority("Test Authority", false);
        ASSERT_TRUE(cs::trustAuthority(*developerAuthority_));
        developer_ = *cs::issueIdentity(*developerAuthority_, "CN=Test Developer");
    }

    // The signed wrist app's bundle, zipped with its contents at the top, as the phone sends it:
    // a developer's build, or the store's, which the platform maker signed.
    Bytes package(bool fromStore = false) {
        fs::path app = root() / "tmp/phone/Orchard.app";
        fs::create_directories(app);
        kestros::plist::writeFile(app / "Info.plist",
                                  Value::dictionary({{"CFBundleIdentifier", Value(kApp)},
                                                     {"CFBundleName", Value("Orchard")},
                                                     {"CFBundleExecutable", Value("Orchard")},
                                                     {"CFBundleVersion", Value("1")},
                                                     {"CFBundleShortVersionString", Value("1.0")},
                                                     {"VNKCompanionAppBundleIdentifier", Value("com.example.orchard")}}),
                                  kestros::plist::Format::Xml);
        macho::SliceSpec s;
        s.text.assign(4096, 0x11);
        s.dataSections = {"__data", "__vantlekit"};
        s.sdkVersion = 0x00030200;
        auto exe = macho::buildSlice(s);
        for (fs::path p : {app / "Orchard", app / "_VantleKitStub/VNK"}) {
            fs::create_directories(p.parent_path());
            std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(exe.data()), std::streamsize(exe.size()));
        }
        cs::SignOptions stub;
        stub.identifier = "com.quillon.VNK";
        stub.identity = &*stubSigner_;
        EXPECT_TRUE(cs::sign(app / "_VantleKitStub/VNK", stub));
        cs::SignOptions o;
        o.identifier = kApp;
        o.entitlements = Value::dictionary({{"application-identifier", Value(std::string("AB12CD34EF.") + kApp)}});
        o.identity = fromStore ? &*stubSigner_ : &*developer_;
        EXPECT_TRUE(cs::sign(app, o));
        std::vector<kestros::install::ArchiveEntry> entries;
        for (const auto& e : fs::recursive_directory_iterator(app)) {
            const std::string name = e.path().lexically_relative(app).string();
            if (e.is_directory()) {
                entries.push_back({name + "/", true, {}});
                continue;
            }
            std::ifstream in(e.path(), std::ios::binary);
            entries.push_back({name, false, Bytes((std::istreambuf_iterator<char>(in)), {})});
        }
        return kestros::install::makeZip(entries);
    }

    void phoneSends(const Value& command) {
        const MRNProtoMarionelPlist list = MRNProtoSerializer::mrnPlistWithDictionary(command);
        auto envelope = MRNLKSProtobuf::protobufWithMRNPlist(&list, "");
        ASSERT_TRUE(envelope);
        ASSERT_TRUE(secure_->sendProtobuf(*envelope, {std::string(kl::kDeviceDestinationPrefix) + kWatchID}, 200, {},
                                          nullptr, nullptr));
    }
    // What the phone got, of one command: property lists sent as data and as envelopes.
    std::vector<Value> phoneGot(const std::string& c) const {
        std::vector<Value> out;
        for (const auto& e : phone_->received()) {
            if (!e.payload.isData()) continue;
            std::optional<Value> v;
            if (e.kind == kl::PayloadKind::Data) {
                if (auto d = kestros::plist::decode(e.payload.dataValue())) v = *d;
            } else if (e.kind == kl::PayloadKind::Protobuf) {
                auto object = MRNProtoMarionelLKSObject::fromData(e.payload.dataValue());
                if (object && object->type() == kMRNLKSObjectTypePlist)
                    if (auto list = MRNProtoMarionelPlist::fromData(object->objectData()))
                        v = MRNProtoSerializer::dictionaryWithMRNPlist(&*list);
            }
            if (v && v->getString("c") == c) out.push_back(*v);
        }
        return out;
    }
    template <class Pred>
    bool waitFor(Pred pred) {
        auto until = std::chrono::steady_clock::now() + kWait;
        while (std::chrono::steady_clock::now() < until) {
            if (pred()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));  // waits on other processes
        }
        return false;
    }

    kestros::qpc::ObjectConnection::Ptr connectManager(const Value& entitlements, std::shared_ptr<ManagerClient> client) {
        EXPECT_TRUE(kestros::testing::entitleSelf(entitlements));
        auto c = kestros::qpc::ObjectConnection::toService(kMRNAppManagerServiceName);
        c->setExportedInterface(MRNGadrelApplicationManagerProtocolInterface());
        c->setExportedObject<MRNGadrelApplicationManagerProtocol>(client);
        c->setRemoteObjectInterface(MRNGadrelApplicationManagerServerProtocolInterface());
        c->resume();
        managers_.push_back(c);
        return c;
    }
    // The installed apps as the service answers them; none when it does not answer.
    std::optional<Value> installedApplications(const kestros::qpc::ObjectConnection::Ptr& c) {
        auto answer = std::make_shared<std::promise<std::optional<Value>>>();
        auto once = std::make_shared<std::once_flag>();
        auto settle = [answer, once](std::optional<Value> v) { std::call_once(*once, [&] { answer->set_value(std::move(v)); }); };
        auto future = answer->get_future();
        c->remoteObjectProxyWithErrorHandler<MRNGadrelApplicationManagerServerProtocol>(
             [settle](const kestros::Error&) { settle(std::nullopt); })
            .call<&MRNGadrelApplicationManagerServerProtocol::fetchInstalledApplicationsWithCompletion>(
                std::function<void(Value)>([settle](Value v) { settle(std::move(v)); }));
        if (future.wait_for(kWait) != std::future_status::ready) return std::nullopt;
        return future.get();
    }

    // The phone joins, the programs start, and the phone answers the first-unlock request.
    void startWithPhone() {
        auto endpoint = kl::Endpoint::connect({"PHONE-P", "Phone", "Phone14,2", "acct", true}, hubName_);
        ASSERT_TRUE(endpoint) << endpoint.error().description();
        phone_ = *endpoint;
        secure_ = kl::Service::create(kMRNSecureServiceName, phone_);
        insecure_ = kl::Service::create(kMRNInsecureServiceName, phone_);
        auto started = harness_->start();
        ASSERT_TRUE(started) << started.error().description();
        ASSERT_TRUE(harness_->waitForOutput(kPlacerd, "Listening on com.quillon.mobile.placerd")) << harness_->output(kPlacerd);
        ASSERT_TRUE(waitFor([&] { return !phoneGot("pr").empty(); })) << "the first-unlock request";
        phoneSends(Value::dictionary({{"c", "pd"}, {"pl", true}}));
    }
    // The one status the phone got for an app, once it came.
    std::optional<Value> statusFor(const std::string& app) {
        std::optional<Value> found;
        waitFor([&] {
            for (const auto& v : phoneGot("s"))
                if (v.getString("i") == app) found = v;
            return found.has_value();
        });
        return found;
    }
    static Value packageMessage(const std::string& app, const Bytes& zip, int64_t declaredSize) {
        return Value::dictionary({{"c", "+"}, {"type", "data"}, {"i", app}, {"ii", "brontel"},
                                  {"index", int64_t(0)}, {"total", int64_t(1)}, {"gtotal", int64_t(1)},
                                  {"sid", Value::data(zip)}, {"siz", declaredSize}});
    }

    std::vector<kestros::qpc::ObjectConnection::Ptr> managers_;
    std::string hubName_;
    std::unique_ptr<kl::FabricHub> hub_;
    std::unique_ptr<kestros::testing::ProcessHarness> harness_;
    kl::EndpointPtr phone_;
    kl::ServicePtr secure_, insecure_;
    std::optional<cs::Authority> maker_, developerAuthority_;
    std::optional<cs::SigningIdentity> stubSigner_, developer_;
};

TEST_F(AppInstallProcessTest, AnAppSentInChunksIsInstalledByTheServiceAndReportedToThePhone) {
    auto endpoint = kl::Endpoint::connect({"PHONE-P", "Phone", "Phone14,2", "acct", true}, hubName_);
    ASSERT_TRUE(endpoint) << endpoint.error().description();
    phone_ = *endpoint;
    secure_ = kl::Service::create(kMRNSecureServiceName, phone_);
    insecure_ = kl::Service::create(kMRNInsecureServiceName, phone_);
    const Bytes zip = package();
    auto started = harness_->start();
    ASSERT_TRUE(started) << started.error().description();
    ASSERT_TRUE(harness_->waitForOutput(kPlacerd, "Listening on com.quillon.mobile.placerd")) << harness_->output(kPlacerd);
    ASSERT_TRUE(waitFor([&] { return !phoneGot("pr").empty(); })) << "the first-unlock request";
    phoneSends(Value::dictionary({{"c", "pd"}, {"pl", true}}));

    // System clients of the app-manager service: only the entitled one is let in.
    auto refusedClient = std::make_shared<ManagerClient>();
    auto refused = connectManager(Value::dictionary({{"com.quillon.private.other", true}}), refusedClient);
    EXPECT_EQ(installedApplications(refused), std::nullopt);
    EXPECT_TRUE(harness_->waitForOutput(kDaemon, "lacks the com.quillon.private.gadrelappd.appmanager entitlement; refused"));
    auto managerClient = std::make_shared<ManagerClient>();
    auto manager = connectManager(Value::dictionary({{kMRNAppManagerEntitlement, true}}), managerClient);
    ASSERT_TRUE(installedApplications(manager)) << harness_->output(kDaemon);

    // The placeholder's progress as the shell sees it, from its own process.
    struct Progress {
        std::mutex m;
        std::vector<std::pair<int64_t, int64_t>> seen;  // install state, completed units
        bool finished = false;
    };
    auto progress = std::make_shared<Progress>();
    // This process hears through the launcher's broker, as the shell does.
    kestros::notify::setSystemBrokerUse(kestros::notify::SystemBrokerUse::Always);
    struct Restore {
        ~Restore() { kestros::notify::setSystemBrokerUse(kestros::notify::SystemBrokerUse::UnlessTestMode); }
    } restore;
    auto progressToken = kestros::notify::DistributedCenter::defaultCenter().addImmediateObserver(
        kestros::install::kApplicationInstallProgressNotification, std::nullopt,
        [progress](const kestros::notify::DistributedNotification& n) {
            if (n.userInfo.getString(kestros::install::kProgressBundleIdentifierKey) != kApp) return;
            std::lock_guard l(progress->m);
            progress->seen.emplace_back(n.userInfo.getInt(kestros::install::kProgressInstallStateKey).value_or(-1),
                                        n.userInfo.getInt(kestros::install::kProgressCompletedUnitCountKey).value_or(-1));
            if (n.userInfo.getBool(kestros::install::kProgressFinishedKey).value_or(false)) progress->finished = true;
        });
    ASSERT_TRUE(progressToken);

    // Icons first, then the package in three chunks, out of order and one of them twice.
    auto base = [&](const char* type, int64_t index, int64_t total, Bytes bytes) {
        return std::vector<kestros::plist::Entry>{{"c", "+"},       {"type", type},   {"i", kApp},
                                                  {"ii", "brontel"}, {"index", index}, {"total", total},
                                                  {"sid", Value::data(std::move(bytes))}, {"ank", "Orchard"},
                                                  {"aek", "Orchard"},  {"siz", int64_t(zip.size())}};
    };
    auto iconMessage = [&](int64_t index, Bytes bytes) {
        auto e = base("icon", index, 2, std::move(bytes));
        e.emplace_back("n", "Icon");
        if (index == 0) e.emplace_back("path", "Icon.png");
        return Value::dictionary(std::move(e));
    };
    phoneSends(iconMessage(0, {0x89, 'P'}));
    phoneSends(iconMessage(1, {'N', 'G'}));
    const size_t step = zip.size() / 3 + 1;
    auto piece = [&](int64_t k) {
        const size_t from = size_t(k) * step;
        return Bytes(zip.begin() + long(from), zip.begin() + long(std::min(zip.size(), from + step)));
    };
    auto dataMessage = [&](int64_t k) {
        auto e = base("data", k, 3, piece(k));
        e.emplace_back("gtotal", int64_t(3));
        return Value::dictionary(std::move(e));
    };
    for (int64_t k : {int64_t(0), int64_t(2), int64_t(2), int64_t(1)}) phoneSends(dataMessage(k));

    ASSERT_TRUE(waitFor([&] { return !phoneGot("s").empty(); })) << harness_->output(kDaemon);
    const Value status = phoneGot("s").front();
    EXPECT_EQ(status.getInt("s"), 2) << status.description() << harness_->output(kPlacerd);
    EXPECT_EQ(status.getString("sm"), "application install success");
    EXPECT_EQ(status.getString("i"), kApp);
    EXPECT_EQ(status.getString("ii"), "brontel");
    EXPECT_TRUE(phoneGot("slk").empty());
    EXPECT_TRUE(harness_->waitForOutput(kDaemon, "duplicate chunk 2"));
    EXPECT_TRUE(harness_->waitForOutput(kPlacerd, "Install Successful"));
    // The placeholder went through the service first, with the icons once the package began.
    EXPECT_TRUE(harness_->waitForOutput(kPlacerd, "type Placeholder"));

    // The registry holds the app.
    kestros::prefs::synchronize(kDaemon, kestros::prefs::kCurrentUser, kestros::prefs::kAnyHost);
    Value registry = kestros::prefs::copyValue("MRNApplicationsDomain", kDaemon, kestros::prefs::kCurrentUser,
                                               kestros::prefs::kAnyHost)
                         .value_or(Value());
    EXPECT_TRUE(registry.contains(kApp)) << registry.description();

    // The entitled client heard the install status the phone got, and lists the app.
    ASSERT_TRUE(waitFor([&] {
        for (const auto& v : managerClient->got())
            if (v.getString("c") == "s" && v.getInt("s") == 2) return true;
        return false;
    })) << harness_->output(kDaemon);
    for (const auto& v : managerClient->got())
        if (v.getInt("s") == 2) {
            EXPECT_EQ(v.getString("i"), kApp);
        }
    auto listed = installedApplications(manager);
    ASSERT_TRUE(listed);
    EXPECT_TRUE(listed->contains(kApp)) << listed->description();
    EXPECT_TRUE(refusedClient->got().empty());

    // Download progress in thousandths, in the order the chunks came (the duplicate adds nothing),
    // then the package complete (state 5) and the phase finished.
    EXPECT_TRUE(waitFor([&] {
        std::lock_guard l(progress->m);
        return progress->finished;
    }));
    kestros::notify::DistributedCenter::defaultCenter().removeObserver(*progressToken);
    std::lock_guard l(progress->m);
    std::vector<int64_t> downloading;
    for (const auto& [state, completed] : progress->seen)
        if (state == 1 && (downloading.empty() || downloading.back() != completed)) downloading.push_back(completed);
    EXPECT_EQ(downloading, (std::vector<int64_t>{0, 333, 666, 1000})) << "states and units heard: " << progress->seen.size();
    ASSERT_FALSE(progress->seen.empty());
    EXPECT_EQ(progress->seen.back().first, 5);
}

TEST_F(AppInstallProcessTest, AnAppTooBigForTheDiskOrEscapingItsFolderIsRefusedAndNothingLandsOutside) {
    ASSERT_NO_FATAL_FAILURE(startWithPhone());

    // The free space is what the data volume under the device root has: no volume has 4 EiB.
    const std::string big = "com.example.big.watch";
    phoneSends(packageMessage(big, Bytes{'P', 'K'}, int64_t(1) << 62));
    auto status = statusFor(big);
    ASSERT_TRUE(status) << harness_->output(kDaemon);
    EXPECT_EQ(status->getInt("s"), 8);
    EXPECT_EQ(status->getString("sm"), "VNKLowDiskSpace");
    EXPECT_TRUE(harness_->waitForOutput(kDaemon, "Low disk space: "));
    const fs::path caches = kestros::root::homePath(kestros::prefs::currentUser(), kMRNInstallerStagingFolder);
    EXPECT_FALSE(fs::exists(caches / big / "chunk_0"));

    // A package whose entries climb out of the folder it is extracted into, or name a place of
    // their own: refused whole, and no file of it is anywhere.
    const std::string absolute = (fs::temp_directory_path() / ("gadrel-escape-" + kestros::UUID::createString())).string();
    const std::vector<std::vector<kestros::install::ArchiveEntry>> packages{
        {{"Info.plist", false, Bytes{'<', 'p', '/', '>'}}, {"../../../../../../../../../../escaped-up", false, Bytes{'x'}}},
        {{"Info.plist", false, Bytes{'<', 'p', '/', '>'}}, {(root() / "escaped-root").string(), false, Bytes{'x'}}},
        {{"Info.plist", false, Bytes{'<', 'p', '/', '>'}}, {absolute, false, Bytes{'x'}}},
    };
    for (size_t k = 0; k < packages.size(); ++k) {
        SCOPED_TRACE(k);
        const std::string app = "com.example.escape" + std::to_string(k) + ".watch";
        const Bytes zip = kestros::install::makeZip(packages[k]);
        phoneSends(packageMessage(app, zip, int64_t(zip.size())));
        auto refused = statusFor(app);
        ASSERT_TRUE(refused) << harness_->output(kDaemon);
        EXPECT_EQ(refused->getInt("s"), 8);
        EXPECT_EQ(refused->getString("sm").value_or("").rfind("application install failed: ", 0), 0u) << refused->description();
        EXPECT_FALSE(fs::exists(caches / app)) << "the staging folder goes with the failure";
    }
    // The archive copier is what refused them.
    EXPECT_TRUE(harness_->waitForOutput(kDaemon, "Fatal error: "));
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root(), ec); it != fs::recursive_directory_iterator(); it.increment(ec))
        EXPECT_EQ(it->path().filename().string().rfind("escaped-", 0), std::string::npos) << it->path();
    EXPECT_FALSE(fs::exists(absolute));
    EXPECT_TRUE(phoneGot("slk").empty()) << "nothing reached the installation service";
}

TEST_F(AppInstallProcessTest, AStoreAppInstalledWithoutItsMetadataIsAskedForAtTheNextStart) {
    ASSERT_NO_FATAL_FAILURE(startWithPhone());
    // The phone's install of a store app that brings no store metadata ("imd").
    const Bytes zip = package(true);
    phoneSends(packageMessage(kApp, zip, int64_t(zip.size())));
    auto status = statusFor(kApp);
    ASSERT_TRUE(status) << harness_->output(kDaemon);
    ASSERT_EQ(status->getInt("s"), 2) << status->description() << harness_->output(kPlacerd);
    EXPECT_TRUE(phoneGot("sri").empty()) << "this run's migration was done before the app came";

    // The daemon starts again (a client's connection brings it back); its first unlock migrates.
    ASSERT_GE(harness_->stop(kDaemon), 0) << harness_->output(kDaemon);
    auto managerClient = std::make_shared<ManagerClient>();
    auto manager = connectManager(Value::dictionary({{kMRNAppManagerEntitlement, true}}), managerClient);
    ASSERT_TRUE(installedApplications(manager)) << harness_->output(kDaemon);
    EXPECT_TRUE(harness_->waitForOutput(kDaemon, std::string("Missing Melodel Metadata for application: ") + kApp))
        << harness_->output(kDaemon);
    ASSERT_TRUE(waitFor([&] { return !phoneGot("sri").empty(); })) << harness_->output(kDaemon);
    EXPECT_EQ(phoneGot("sri"), std::vector<Value>{Value::dictionary({{"c", "sri"}, {"i", kApp}})});
}

}  // namespace
}  // namespace marionel

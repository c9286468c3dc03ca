#pragma once

// The app server in a test: a scripted phone on the in-process fabric with both services, and
// recording stand-ins for the registry, the installer, the extension manager, the launch
// platform and app connections.

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <optional>
#include <string>
#include <vector>

#include "Marionel/Generated/MRNProtoMarionelLKSObject.h"
#include "Marionel/Generated/MRNProtoMarionelPlist.h"
#include "Marionel/MarionelCommon/MRNAppLaunchPlatform.h"
#include "Marionel/MarionelCommon/MRNGadrelAppLauncher.h"
#include "Marionel/MarionelCommon/MRNLKSProtobuf.h"
#include "Marionel/MarionelCommon/MRNLogs.h"
#include "Marionel/MarionelCommon/MRNProtoSerializer.h"
#include "Marionel/MarionelCommon/MRNTransport.h"
#include "Marionel/MarionelCommon/MRNUtils.h"
#include "Marionel/gadrelappd/MRNGadrelAppServer.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/lks/Fabric.h"
#include "kestros/lks/PairedDeviceRegistry.h"
#include "kestros/plist/Serialization.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/testing/DeviceTest.h"

namespace marionel::testing {

using kestros::plist::Value;

struct FakeRegistry : MRNGadrelInstalledAppRegistryInterface {
    std::vector<std::string> calls;
    Value installed = Value::dictionary({});
    Value profilesInstalled = Value::array({});
    Value profilesRemoved = Value::array({});
    bool profileResult = true;
    Value profiles;  // fetchProfiles / fetchProfilesWithID answer
    std::vector<Value> arguments;

    void removeAllStateFromDefaultsIfNeeded() override { calls.push_back("removeAllStateFromDefaultsIfNeeded"); }
    void updateMarionelPersistentDomain() override { calls.push_back("updateMarionelPersistentDomain"); }
    void applicationsWithBundleIDsWereInstalled(const std::vector<std::string>& ids) override {
        calls.push_back("installed:" + join(ids));
    }
    void applicationsWithBundleIDsWereUninstalled(const std::vector<std::string>& ids) override {
        calls.push_back("uninstalled:" + join(ids));
    }
    void vantleKitApplicationsChangedExternally() override { calls.push_back("changedExternally"); }
    void fetchInstalledApplicationsWithCompletion(std::function<void(const Value&)> completion) override {
        calls.push_back("fetchInstalledApplications");
        completion(installed);
    }
    void removeApplication(const Value& i, const Value& ii) override {
        calls.push_back("removeApplication");
        arguments = {i, ii};
    }
    void updateProfilesWithCompletion(ProfilesCompletion completion) override {
        calls.push_back("updateProfiles");
        completion(profilesInstalled, profilesRemoved);
    }
    bool installProfile(const Value& command, std::optional<kestros::Error>* error) override {
        calls.push_back("installProfile");
        arguments = {command};
        if (!profileResult && error) *error = kestros::Error("test", 1, "refused");
        return profileResult;
    }
    bool removeProfile(const Value& command, std::optional<kestros::Error>*) override {
        calls.push_back("removeProfile");
        arguments = {command};
        return profileResult;
    }
    Value fetchProfilesWithID(const Value& command) override {
        calls.push_back("fetchProfilesWithID");
        arguments = {command};
        return profiles;
    }
    Value fetchProfiles() override {
        calls.push_back("fetchProfiles");
        return profiles;
    }
    void updatePreferencesForApplicationWithIdentifier(const Value& i, const Value& p) override {
        calls.push_back("updatePreferences");
        arguments = {i, p};
    }
    void updateMelodelMetadata(const Value& m, const Value& i) override {
        calls.push_back("updateMelodelMetadata");
        arguments = {m, i};
    }
    void migrateNecessaryMelodelMetadataFromCompanion() override { calls.push_back("migrateMetadata"); }
    std::set<std::string> kitApps;
    bool appWithIdentifierIsKnownVantleKitApp(const std::string& id) override { return kitApps.count(id) > 0; }

    // The app-manager service's side.
    std::map<std::string, std::shared_ptr<MRNGadrelApplicationManagerClientInterface>> clients;
    Value activeComplications = Value::array({});
    void addQPCConnection(std::shared_ptr<MRNGadrelApplicationManagerClientInterface> c, const std::string& id) override {
        calls.push_back("addQPCConnection");
        clients[id] = std::move(c);
    }
    void removeQPCConnection(const std::string& id) override {
        calls.push_back("removeQPCConnection");
        clients.erase(id);
    }
    void fetchInstalledGlancesWithCompletion(std::function<void(const Value&)> completion) override {
        calls.push_back("fetchInstalledGlances");
        completion(Value::array({"glance"}));
    }
    void fetchInstalledCustomLongLooksWithCompletion(std::function<void(const Value&)> completion) override {
        calls.push_back("fetchInstalledCustomLongLooks");
        completion(Value::array({"longlook"}));
    }
    void fetchSupportedComplicationStyles(std::function<void(const Value&)> completion) override {
        calls.push_back("fetchSupportedComplicationStyles");
        completion(Value::array({"style"}));
    }
    void setActiveComplications(const Value& list) override {
        calls.push_back("setActiveComplications");
        activeComplications = list;
    }
    void activeComplicationsWithCompletion(std::function<void(const Value&)> completion) override {
        calls.push_back("activeComplications");
        completion(activeComplications);
    }
    void vantleAppBundleIDForCompanionAppBundleID(
        const std::string& id,
        std::function<void(const std::optional<std::string>&, const std::optional<kestros::Error>&)> completion) override {
        calls.push_back("vantleAppBundleIDFor:" + id);
        completion(id + ".watchapp", std::nullopt);
    }
    void vantleAppBundleIDsForCompanionAppBundleIDs(
        const std::vector<std::string>& ids,
        std::function<void(const Value&, const std::optional<kestros::Error>&)> completion) override {
        calls.push_back("vantleAppBundleIDsFor:" + join(ids));
        completion(Value::dictionary({}), kestros::Error("test", 3, "none known"));
    }

    static std::string join(const std::vector<std::string>& ids) {
        std::string out;
        for (const auto& i : ids) out += (out.empty() ? "" : ",") + i;
        return out;
    }
};

struct FakeInstaller : MRNGadrelAppInstallerInterface {
    std::vector<std::string> calls;
    std::vector<Value> arguments;
    std::function<void(bool)> prompt;
    void installApplication(const Value& command) override {
        calls.push_back("install");
        arguments = {command};
    }
    void resetApplicationToPlaceholder(const Value& i, const Value& ii) override {
        calls.push_back("resetToPlaceholder");
        arguments = {i, ii};
    }
    void removePlaceholder(const Value& i, const Value& ii) override {
        calls.push_back("removePlaceholder");
        arguments = {i, ii};
    }
    void promptUserWantsApplicationInstalled(const Value& name, std::function<void(bool)> completion) override {
        calls.push_back("prompt");
        arguments = {name};
        prompt = std::move(completion);
    }
};

struct FakePlugInManager : MRNGadrelPlugInManagerInterface {
    std::vector<std::string> calls;
    std::set<std::string> native;
    bool uiActive = false, glanceUpdate = false, notificationCreation = false;
    bool isNativePlugin(const std::string& id) override { return native.count(id) > 0; }
    void updateLocalConnectionsWithConnection(std::shared_ptr<MRNGadrelAppClientInterface>, const std::string& s,
                                              const std::string& c) override {
        calls.push_back("updateLocalConnections:" + s + ":" + c);
    }
    void removeLocalConnectionWithIdentifier(const std::string& s, const std::string& c) override {
        calls.push_back("removeLocalConnection:" + s + ":" + c);
    }
    void killExtensionProcessForApplicationWithIdentifier(const std::string& s) override { calls.push_back("kill:" + s); }
    void fetchExtensionUIActiveStateForBundleID(const std::string&, bool* a, bool* b, bool* c) override {
        if (a) *a = uiActive;
        if (b) *b = glanceUpdate;
        if (c) *c = notificationCreation;
    }
    void sendDataToCompanion(const Bytes&, const std::string& s, const std::string& c) override {
        calls.push_back("sendDataToCompanion:" + s + ":" + c);
    }
#define MRN_FAKE_RELAY(op) \
    void op(const std::string& s, const std::string& c) override { calls.push_back(#op ":" + s + ":" + c); }
    MRN_FAKE_RELAY(appDidFinishLaunching)
    MRN_FAKE_RELAY(appDidResetContents)
    MRN_FAKE_RELAY(appDidBecomeActive)
    MRN_FAKE_RELAY(appWillResignActive)
    MRN_FAKE_RELAY(appDidEnterForegroundSuspended)
    MRN_FAKE_RELAY(appDidFullySuspend)
    MRN_FAKE_RELAY(appDidBeginBackgroundGlanceUpdate)
    MRN_FAKE_RELAY(appDidEndBackgroundGlanceUpdate)
    MRN_FAKE_RELAY(didActivateDataConnection)
    MRN_FAKE_RELAY(willDeactivateDataConnection)
    MRN_FAKE_RELAY(briselAppDidBecomeActive)
    MRN_FAKE_RELAY(briselAppWillResignActive)
#undef MRN_FAKE_RELAY
    void appDidReceiveRemoteNotification(const std::string& s, const Value&, const std::string& c) override {
        calls.push_back("remoteNotification:" + s + ":" + c);
    }
    void appDidReceiveLocalNotification(const std::string& s, const Value&, const std::string& c) override {
        calls.push_back("localNotification:" + s + ":" + c);
    }
    void sendNativeComplicationRequest(const Value&, const std::string& s, const std::string& c,
                                       std::function<void(const Value&)> completion) override {
        calls.push_back("complicationRequest:" + s + ":" + c);
        completion(Value::dictionary({{"ok", true}}));
    }
    void appRemoteLaunchWithIdentifier(const std::string& id, const Value& env, const Value& args) override {
        calls.push_back("launch:" + id + " " + env.description() + " " + args.description());
    }
    void appRemoteTerminateWithIdentifier(const std::string& id) override { calls.push_back("terminate:" + id); }
};

struct FakeAppClient : MRNGadrelAppClientInterface {
    std::vector<std::string> calls;
    std::vector<kestros::plist::Bytes> data;
    void companionDaemonDidRestart() override { calls.push_back("companionDaemonDidRestart"); }
    void extensionDidTerminate() override { calls.push_back("extensionDidTerminate"); }
    void extensionGotUnknownControllerID(const std::optional<std::string>& c) override {
        calls.push_back("unknownController:" + c.value_or("<none>"));
    }
    void receiveData(const kestros::plist::Bytes& d) override {
        calls.push_back("receiveData");
        data.push_back(d);
    }
    void receiveDataWithReply(const kestros::plist::Bytes& d, std::function<void(const kestros::plist::Bytes&)> reply) override {
        calls.push_back("receiveDataWithReply");
        data.push_back(d);
        reply(d);
    }
    void setExtensionDidTerminateOnInvalidConnection(bool t) override {
        calls.push_back(std::string("terminateOnInvalid:") + (t ? "1" : "0"));
    }
    // The property list a receiveData carried.
    Value decoded(size_t i) const {
        auto list = MRNProtoMarionelPlist::fromData(data.at(i));
        return list ? MRNProtoSerializer::dictionaryWithMRNPlist(&*list) : Value();
    }
};

// Everything answers at once on the calling queue.
struct FakeLaunchPlatform : MRNAppLaunchPlatform {
    std::map<std::string, int32_t> pids;
    std::optional<kestros::Error> openError;
    std::vector<std::string> opened;
    struct Terminated {
        std::string identifier;
        int64_t reason;
        bool report;
        std::string description;
    };
    std::vector<Terminated> terminated;
    bool devicePasswordProtected() override { return false; }
    void processIdentifierForApplication(const std::string& id, std::function<void(int32_t)> completion) override {
        completion(pids.count(id) ? pids[id] : 0);
    }
    void openApplication(const std::string& id, const Value&, std::function<void(std::optional<kestros::Error>)> completion) override {
        opened.push_back(id);
        if (!openError) pids[id] = 4242;
        completion(openError);
    }
    void terminateApplication(const std::string& id, int64_t reason, bool report, const std::string& description) override {
        // The process goes away a little later, as it does on the device: a caller that asks
        // again at once still sees it.
        terminated.push_back({id, reason, report, description});
        kestros::dispatch::Queue::main()->async([this, id] { pids.erase(id); });
    }
    std::optional<BundleProxy> bundleProxyForIdentifier(const std::string&) override { return BundleProxy{1, "G"}; }
    void displayGlance(const std::string&, std::function<void(bool, std::optional<kestros::Error>)> completion) override {
        completion(true, std::nullopt);
    }
    void dismissGlance(const std::string&) override {}
    void postSystemNotification(const std::string&) override {}
    void navigateToClock(bool, std::function<void(bool)> completion) override { completion(true); }
    struct Backlight {
        std::string reason;
        bool preventGestures;
        double timeout;
        std::function<void()> onTimeout;
        std::weak_ptr<void> held;
        int renewals = 0;
    };
    std::vector<Backlight> backlights;
    Assertion makeBacklightAssertion(const std::string& reason, bool, bool, bool preventGestures, double timeout,
                                     std::function<void()> onTimeout) override {
        auto held = std::make_shared<int>(1);
        backlights.push_back({reason, preventGestures, timeout, std::move(onTimeout), held});
        return held;
    }
    void renewBacklightAssertion(const Assertion& a) override {
        for (auto& b : backlights)
            if (b.held.lock() == a) ++b.renewals;
    }
};

class AppServerTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        MRNUtils::resetForTesting();
        MRNLogs::resetForTesting();
        kestros::prefs::setAppValue("ConsoleLoggingLevel", Value(7), kMRNDaemonDomain);
        MRNLogs::setupLoggingLevelForDomain(kMRNDaemonDomain);
        phone_ = *kestros::lks::Endpoint::attach(
            kestros::lks::DeviceRecord{"PHONE-1", "Paired Phone", "Phone14,2", "local-account", true});
        phoneSecure_ = kestros::lks::Service::create(kMRNSecureServiceName, phone_);
        phoneInsecure_ = kestros::lks::Service::create(kMRNInsecureServiceName, phone_);
        MRNGadrelAppLauncher::setPlatformForTesting(platform_);
        // The registry's own mode unless a test hands installs to the app-install conduit.
        ASSERT_TRUE(kestros::lks::PairedDeviceRegistry::write({}, std::string("2.1.0")));
    }
    void TearDown() override {
        server_.reset();
        MRNGadrelAppServer::resetForTesting();
        phoneSecure_.reset();
        phoneInsecure_.reset();
        phone_.reset();
        drain();
        MRNUtils::resetForTesting();
        MRNLogs::resetForTesting();
        DeviceTest::TearDown();
    }
    void startServer() {
        server_ = MRNGadrelAppServer::init({registry_, installer_, plugIns_, platform_, nullptr});
        drain();
    }
    static std::string watch() {
        return std::string(kestros::lks::kDeviceDestinationPrefix) + *kestros::lks::LKSCopyLocalDeviceUniqueID();
    }
    // The phone sends a command the way it does: a peer property list in its envelope.
    void phoneSends(const Value& command, bool secure = true) {
        const MRNProtoMarionelPlist list = MRNProtoSerializer::mrnPlistWithDictionary(command);
        auto envelope = MRNLKSProtobuf::protobufWithMRNPlist(&list, "");
        ASSERT_TRUE(envelope);
        auto& service = secure ? phoneSecure_ : phoneInsecure_;
        ASSERT_TRUE(service->sendProtobuf(*envelope, {watch()}, 200, {}, nullptr, nullptr));
        drain();
    }
    // The commands that reached the phone, oldest first, with the service each came on.
    struct Arrived {
        Value command;
        std::string service;
    };
    std::vector<Arrived> phoneGot() const {
        std::vector<Arrived> out;
        for (const auto& e : phone_->received()) {
            if (e.kind != kestros::lks::PayloadKind::Protobuf || !e.payload.isData()) continue;
            auto object = MRNProtoMarionelLKSObject::fromData(e.payload.dataValue());
            if (!object || object->type() != kMRNLKSObjectTypePlist) continue;
            auto list = MRNProtoMarionelPlist::fromData(object->objectData());
            if (!list) continue;
            out.push_back({MRNProtoSerializer::dictionaryWithMRNPlist(&*list), e.service});
        }
        return out;
    }
    std::vector<Value> phoneGotCommand(const std::string& c) const {
        std::vector<Value> out;
        for (const auto& a : phoneGot())
            if (a.command.getString("c").value_or("") == c) out.push_back(a.command);
        return out;
    }

    std::shared_ptr<FakeRegistry> registry_ = std::make_shared<FakeRegistry>();
    std::shared_ptr<FakeInstaller> installer_ = std::make_shared<FakeInstaller>();
    std::shared_ptr<FakePlugInManager> plugIns_ = std::make_shared<FakePlugInManager>();
    std::shared_ptr<FakeLaunchPlatform> platform_ = std::make_shared<FakeLaunchPlatform>();
    kestros::lks::EndpointPtr phone_;
    kestros::lks::ServicePtr phoneSecure_, phoneInsecure_;
    std::shared_ptr<MRNGadrelAppServer> server_;
};

}  // namespace marionel::testing

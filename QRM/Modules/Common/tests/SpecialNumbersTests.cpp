#include <gtest/gtest.h>

#include <map>

#include "QRM/Modules/Common/SpecialNumbers.h"
#include "QRM/Modules/Data/OMADMAPNStorage.h"
#include "QRM/Modules/SMS/PropertyCodecs.h"
#include "QRM/Source/Common/QRMRadioModuleInstance.h"
#include "QRM/Source/PlatformSpecific/QRMPlatform.h"
#include "QRM/Modules/PhoneServices/tests/PhoneServicesTestSupport.h"
#include "Telvane/Source/Capabilities/ProductCapabilities.h"
#include "Telvane/Source/MTXMetrics/MTXMetrics.h"
#include "Telvane/Source/TVNQpcServer/FNKEvent.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"

namespace {

using kestros::plist::Value;

class SpecialNumbersTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        FNKLogServer::instance();
        drain();
        psLog = capturePhoneServicesLog();
        auto& h = specialNumbersHooks();
        h.sendEvent = [this](int32_t e, const Value& d) { events.emplace_back(e, d); };
        h.carrierValue = [this](const std::string& key) -> std::optional<Value> {
            auto it = carrier.find(key);
            if (it == carrier.end()) return std::nullopt;
            return it->second;
        };
        h.requestDumpState = [this](const std::string& r) { dumps.push_back(r); };
        h.flushStats = [this] { ++flushes; };
        h.setTraceEnabled = [this](const std::string& t, bool on) { traces.push_back(t + (on ? " on" : " off")); };
        h.callKernelService = [this](const std::string& s, uint32_t m, uint64_t in) {
            kernel.push_back(s + ":" + std::to_string(m) + ":" + std::to_string(in));
            return true;
        };
        h.handleManufacturerMMI = [this](const std::string&, int procedure, size_t offset, uint32_t) {
            radioModule.emplace_back(procedure, offset);
            return true;
        };
        h.openURL = [this](const std::string& u) { urls.push_back(u); };
        // Any number that is no service code must not count as one through the MDN/MIN step.
        carrier["KeypadProvisioningNumber"] = Value("*228#edit");
    }
    std::vector<int32_t> eventIds() const {
        std::vector<int32_t> out;
        for (auto& [e, d] : events) out.push_back(e);
        return out;
    }
    std::shared_ptr<PhoneServicesLogCapture> psLog;
    std::vector<std::pair<int32_t, Value>> events;
    std::map<std::string, Value> carrier;
    std::vector<std::string> dumps, traces, kernel, urls;
    std::vector<std::pair<int, size_t>> radioModule;
    int flushes = 0;
};

TEST_F(SpecialNumbersTest, DiagnosticFamilyCodesByProcedure) {
    struct Case {
        const char* text;
        bool handled;
    };
    const Case cases[] = {
        {"*4718*6153#", true},   {"#4718*6153#", true},   {"##4718*6153#", true},
        {"**4718*8031#", false}, {"*4718*8031#", true},   {"*#4718*918#", true},
        {"**4718*918#", false},  {"*#4718*40519#", false}, {"*4718*40519#", true},
        {"##4718*40519#", true}, {"*#4718*15802#", true},  {"*4718*15802#", false},
        {"5551234", false},      {"*4719*6153#", false},   {"*4718*77#", true},  // to the radio module
    };
    for (auto& c : cases) EXPECT_EQ(processSpecialDialedNumber(c.text), c.handled) << c.text;
    EXPECT_EQ(flushes, 3);
    EXPECT_EQ(kernel, (std::vector<std::string>{"QuillonBaseband:2:1", "QuillonBaseband:2:0"}));
    EXPECT_TRUE(traces.empty()) << "interrogation shows the status only";
    ASSERT_EQ(radioModule.size(), 1u);
    EXPECT_EQ(radioModule[0], (std::pair<int, size_t>{0, 6}));
}

TEST_F(SpecialNumbersTest, CaptureDescriptionIsAskedForAndEndedByTheNextDial) {
    EXPECT_TRUE(processSpecialDialedNumber("*#4718*51690#"));
    EXPECT_EQ(dumps, std::vector<std::string>{"User requested state dump"});
    EXPECT_EQ(getSpecialNumberSessionFlags(), kSpecialNumberFlagCaptureDescription);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].second.getString("kFNKUSSDSessionString"), "Please add a description for this capture:");
    EXPECT_EQ(events[1].second.getBool("kFNKUSSDSessionResponseRequested"), true);
    EXPECT_FALSE(processSpecialDialedNumber("5551234"));
    EXPECT_EQ(events.back().first, kFNKEventUSSDSessionTerminated);
    EXPECT_EQ(getSpecialNumberSessionFlags(), 0u);
}

TEST_F(SpecialNumbersTest, MetricsCodesNeedTheUnlockCode) {
    mtx::metrics::initMTXMetrics(8);
    EXPECT_TRUE(processSpecialDialedNumber(kMetricsHotshipProfileCode));
    drain();
    EXPECT_TRUE(psLog->contains("Did not load hotship as MTX keycodes were not unlocked"));
    EXPECT_TRUE(processSpecialDialedNumber(kMetricsUnlockCode));
    EXPECT_TRUE(processSpecialDialedNumber((std::string(kMetricsForceUploadCode) + "99").c_str()));
    drain();
    EXPECT_TRUE(psLog->contains("Unlocked MTX keycodes"));
    EXPECT_TRUE(psLog->contains("uccessfully forced an upload of MTX metrics through MMI"));
    EXPECT_EQ(eventIds(), (std::vector<int32_t>{kFNKEventUSSDSessionBegin, kFNKEventUSSDSessionEnd,
                                                kFNKEventUSSDSessionBegin, kFNKEventUSSDSessionEnd,
                                                kFNKEventUSSDSessionBegin, kFNKEventUSSDSessionEnd}));
}

TEST_F(SpecialNumbersTest, CrashLogCodeRemovesOnlyTheBasebandCrashFolder) {
    const char* home = GetWirelessUserDirectory();
    ASSERT_NE(home, nullptr);
    auto crash = std::filesystem::path(home) / "Library/Logs/CrashReporter/Baseband";
    auto other = std::filesystem::path(home) / "Library/Logs/CrashReporter/Other";
    std::filesystem::create_directories(crash / "sub");
    std::filesystem::create_directories(other);
    EXPECT_TRUE(processSpecialDialedNumber("*4718*63048#"));
    EXPECT_FALSE(std::filesystem::exists(crash));
    EXPECT_TRUE(std::filesystem::exists(other));
}

TEST_F(SpecialNumbersTest, BarredPrefixesAndTheRegulatoryCode) {
    carrier["DisallowedDialingPrefixes"] = Value::array({"9001", 5, "abc"});
    EXPECT_TRUE(isNumberDisallowedByBundle(" 900 1555"));
    EXPECT_TRUE(isNumberDisallowedByBundle("ABCdef"));
    EXPECT_FALSE(isNumberDisallowedByBundle("+9001"));
    EXPECT_FALSE(isNumberDisallowedByBundle("900"));
    carrier["DisallowedDialingPrefixes"] = Value("9001");
    EXPECT_FALSE(isNumberDisallowedByBundle("9001"));

    auto saved = getProductCapabilities().fSarText;
    getProductCapabilities().fSarText.clear();
    EXPECT_FALSE(showRegulatoryInfo("*#07#"));
    getProductCapabilities().fSarText = "1.2 W/kg";
    EXPECT_TRUE(showRegulatoryInfo("*#07#"));
    EXPECT_FALSE(showRegulatoryInfo("*#07#1"));
    getProductCapabilities().fSarText = saved;
    EXPECT_EQ(urls, std::vector<std::string>{"prefs:root=General&path=About/LEGAL_AND_REGULATORY"});
}

TEST_F(SpecialNumbersTest, DeviceManagementCodesOnlyWhileTheCarrierUsesIt) {
    auto& h = specialNumbersHooks();
    std::vector<std::string> steps;
    h.startUserDMSession = [&] { steps.push_back("dm session"); };
    h.showResetNotice = [&](const std::string& header, const std::string& button) {
        steps.push_back("notice " + header + "/" + button);
    };
    h.clearAttachAPNSettings = [&] { steps.push_back("attach apn"); };
    h.resetCSIM = [&] { steps.push_back("csim"); };
    h.resetRadio = [&](const std::string& reason) { steps.push_back("radio " + reason); };
    carrier["OTANumber"] = Value("*22899");
    OMADM_APN_Storage::instance().setAPNs(Value::array({Value("1,internet,dm.example,IPv4v6,0,LTE,null,null,null")}));
    auto storedLines = [] {
        return kestros::prefs::copyValue("apns", kOMADMAPNDomain, kestros::prefs::kCurrentUser,
                                         kestros::prefs::kCurrentHost);
    };
    ASSERT_TRUE(storedLines());

    h.usingOMADM = [] { return false; };
    EXPECT_FALSE(processSpecialDialedNumber("*22899"));
    EXPECT_FALSE(processSpecialDialedNumber("##80614#"));
    EXPECT_TRUE(steps.empty());

    h.usingOMADM = [] { return true; };
    EXPECT_TRUE(processSpecialDialedNumber("*22899"));
    EXPECT_EQ(steps, std::vector<std::string>{"dm session"});
    steps.clear();
    EXPECT_TRUE(processSpecialDialedNumber("##80614#"));
    EXPECT_EQ(steps, (std::vector<std::string>{"notice Resetting Subscriber Settings/OK", "attach apn", "csim", "radio CSIM reset"}));
    EXPECT_FALSE(storedLines()) << "the OMA-DM APN store is emptied";
    EXPECT_TRUE(processSpecialDialedNumber("*4718*6153#")) << "the lock was released by the reset";
}

TEST_F(SpecialNumbersTest, StateDumpCodesAskTheRadioModule) {
    specialNumbersHooks().requestDumpState = makeDefaultSpecialNumbersHooksForTests().requestDumpState;
    ASSERT_NE(getRadioModule(), nullptr);
    EXPECT_TRUE(processSpecialDialedNumber("*4718*9042#"));
    drain();
    EXPECT_TRUE(psLog->contains("State dump requested: User requested state dump"));
    EXPECT_EQ(getSpecialNumberSessionFlags(), kSpecialNumberFlagCaptureDescription);
}

TEST_F(SpecialNumbersTest, RadioModuleGetsTheFlushTheResetAndUnknownFamilyCodes) {
    auto defaults = makeDefaultSpecialNumbersHooksForTests();
    auto& h = specialNumbersHooks();
    h.flushStats = defaults.flushStats;
    h.handleManufacturerMMI = defaults.handleManufacturerMMI;
    h.resetRadio = defaults.resetRadio;
    h.resetCSIM = [] {};
    h.showResetNotice = [](const std::string&, const std::string&) {};
    h.clearAttachAPNSettings = [] {};
    h.usingOMADM = [] { return true; };
    ASSERT_NE(getRadioModule(), nullptr);

    EXPECT_TRUE(processSpecialDialedNumber("#4718*6153#"));
    drain();
    EXPECT_TRUE(psLog->contains("No radio statistics to flush"));
    // The radio without a baseband takes every manufacturer code, so none is dialled as a number.
    EXPECT_TRUE(processSpecialDialedNumber("*#4718*7777#"));
    drain();
    EXPECT_FALSE(psLog->contains("Manufacturer code not handled (procedure 2)"));
    EXPECT_FALSE(psLog->contains("7777")) << "the dialled code stays out of the log";
    EXPECT_TRUE(processSpecialDialedNumber("##80614#"));
    drain();
    EXPECT_TRUE(psLog->contains("Reset requested: CSIM reset"));
}

TEST_F(SpecialNumbersTest, RegulatoryCodeOpensThePageThroughTheWorkspace) {
    std::vector<std::string> opened;
    setURLWorkspaceOpener([&](const std::string& url) { opened.push_back(url); });
    specialNumbersHooks().openURL = makeDefaultSpecialNumbersHooksForTests().openURL;
    auto& caps = getProductCapabilities();
    const std::string saved = caps.fSarText;
    caps.fSarText = "1.2 W/kg";
    EXPECT_TRUE(showRegulatoryInfo("*#07#"));
    EXPECT_EQ(opened, std::vector<std::string>{"prefs:root=General&path=About/LEGAL_AND_REGULATORY"});
    caps.fSarText = saved;
    opened.clear();
    defaultPhoneServicesEnvironment().openSensitiveURL("prefs:root=Privacy&path=LOCATION");
    EXPECT_EQ(opened, std::vector<std::string>{"prefs:root=Privacy&path=LOCATION"}) << "the location alert's page too";
    setURLWorkspaceOpener(nullptr);
}

TEST_F(SpecialNumbersTest, AkeyCodeUnlessTheBundleForbidsIt) {
    EXPECT_TRUE(processSpecialDialedNumber("##7160"));
    carrier["AllowAKEYEditing"] = Value(false);
    EXPECT_FALSE(processSpecialDialedNumber("##7160"));
    EXPECT_TRUE(processSpecialDialedNumber("*228#edit"));
}

}  // namespace

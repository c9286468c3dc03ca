/*
 * Plays the shell's state while routine tables run: handlers read processes, applications and the
 * frontmost app from plain fields, and their effects land in members that a test compares
 * afterwards. Commands append a line of text to `actions` in call order, except that badges and
 * alert contexts go only to their own maps, so a test that expects no effect has to look at those
 * maps too. Fields may be changed between requests, and the next query sees the new value.
 */
#pragma once

// A scriptable backend for routine tests: records every action and answers from its fields.

#include <unistd.h>

#include "Whirlex/MachServices/WLXMachServicesBackend.h"

namespace whirlex::testing {

struct FakeMachBackend : WLXMachServicesBackend {
    // The pid the shell reports as its own. No record is kept for it in `byPid`, so a routine that
    // names the shell has to compare with this pid rather than look the application up.
    pid_t shell = 1;
    std::optional<std::string> shellId = std::string("com.quillon.Whirlex");
    bool internal = false;
    // Holds separate copies of the records, in the order they were added for a pid. Editing an
    // entry of `apps` does not change the copy here, and look-ups by pid read only this map.
    std::map<pid_t, std::vector<WLXMachApplicationInfo>> byPid;
    std::vector<WLXMachApplicationInfo> apps;
    std::vector<WLXMachApplicationInfo> running;
    std::optional<WLXMachApplicationInfo> top;
    std::vector<std::string> actions;
    // Application identifier, then section identifier, then that section's strings.
    std::map<std::string, std::map<std::string, std::set<std::string>>> contexts;
    std::map<std::string, WLXBadgeValue> badges;
    bool typingAnswered = false;
    std::optional<kestros::plist::Value> audioPaths;
    int32_t orientation = 1;

    // Makes an application with the identifier whose process is `pid`.
    WLXMachApplicationInfo& addApp(const std::string& id, pid_t pid = 0, bool system = false) {
        WLXMachApplicationInfo a{id, id, "/Applications/" + id + ".app", "Name of " + id, system, {}};
        // With a pid the record is stored twice, here and in `byPid`. The returned reference is to
        // this copy, and a later addApp() may reallocate the vector and leave the reference
        // dangling.
        apps.push_back(a);
        if (pid) byPid[pid].push_back(a);
        return apps.back();
    }

    pid_t shellPid() const override { return shell; }
    std::optional<std::string> shellBundleIdentifier() const override { return shellId; }
    bool isInternalInstall() const override { return internal; }
    std::optional<WLXMachApplicationInfo> applicationWithPid(pid_t pid) override {
        auto it = byPid.find(pid);
        if (it == byPid.end() || it->second.empty()) return std::nullopt;
        // When several applications share a pid, the one added first answers;
        // applicationsWithPid() gives them all.
        return it->second.front();
    }
    std::vector<WLXMachApplicationInfo> applicationsWithPid(pid_t pid) override {
        auto it = byPid.find(pid);
        return it == byPid.end() ? std::vector<WLXMachApplicationInfo>{} : it->second;
    }
    std::optional<WLXMachApplicationInfo> applicationWithBundleIdentifier(const std::string& id) override {
        for (auto& a : apps)
            if (a.bundleIdentifier == id) return a;
        return std::nullopt;
    }
    std::vector<WLXMachApplicationInfo> allApplications() override { return apps; }
    std::vector<std::string> allApplicationsBundleIdentifiers() override {
        std::vector<std::string> ids;
        for (auto& a : apps) ids.push_back(a.bundleIdentifier);
        return ids;
    }
    std::vector<WLXMachApplicationInfo> runningApps() override { return running; }
    std::optional<WLXMachApplicationInfo> topActiveApplication() override { return top; }
    std::optional<WLXMachApplicationInfo> topActiveOrActivatingApplication() override { return top; }
    void suspendApplication(const std::string& id) override { actions.push_back("suspend " + id); }
    // Both times are exact in binary floating point, so a test can compare them with == even after
    // they are narrowed to float.
    WLXBatteryUsageTimes batteryUsageTimes() override { return {3600.5, 7200.25, true, false}; }
    void setDeactivationFlag(const std::string& id, int s, bool v) override {
        // The flag is printed as 0 or 1, so flag 9 set for com.me reads "flag com.me 9=1".
        actions.push_back("flag " + id + " " + std::to_string(s) + "=" + std::to_string(v));
    }
    void setDeactivationNumber(const std::string& id, int s, double v) override {
        // std::to_string prints a double with six decimals: 2.5 for number 16 reads "16=2.500000".
        actions.push_back("number " + id + " " + std::to_string(s) + "=" + std::to_string(v));
    }
    void overrideDefaultInterfaceOrientation(const std::string& id, int32_t o) override {
        actions.push_back("override " + id + " " + std::to_string(o));
    }
    void removeDefaultInterfaceOrientationOverride(const std::string& id) override {
        actions.push_back("remove override " + id);
    }
    void setShowsProgress(const std::string& id, bool v) override {
        actions.push_back("progress " + id + " " + std::to_string(v));
    }
    void setBadge(const std::string& id, const WLXBadgeValue& b) override { badges[id] = b; }
    void setAlertSuppressionContexts(const std::string& id,
                                     const std::map<std::string, std::set<std::string>>& c) override {
        // Replaces the application's whole map, so an empty argument clears each section stored
        // before.
        contexts[id] = c;
    }
    int32_t activeInterfaceOrientation() override { return orientation; }
    void reboot() override { actions.push_back("reboot"); }
    void powerDown() override { actions.push_back("power down"); }
    bool lockScreen = true;
    bool hasLockScreen() override { return lockScreen; }
    // Locked even when `lockScreen` is false, so a "not locked" answer in that case must come from
    // the handler.
    bool isUILocked() override { return true; }
    bool isPasscodeLockedOrBlocked() override { return false; }
    bool answersNextVoiceRecognitionAudioInputPaths() override { return true; }
    void setNextVoiceRecognitionAudioInputPaths(const std::optional<kestros::plist::Value>& v) override {
        actions.push_back("audio paths");
        // Stored even when it is nullopt, so a value from an earlier call does not survive a call
        // that delivers none.
        audioPaths = v;
    }
    bool answersNextAssistantRecognitionStrings() override { return true; }
    void setNextAssistantRecognitionStrings(const std::optional<kestros::plist::Value>& v) override {
        actions.push_back("recognition strings");
        recognitionStrings = v;
    }
    std::optional<kestros::plist::Value> recognitionStrings;
    bool answersSystemAppSetTypingActive() override { return typingAnswered; }
    void systemAppSetTypingActive(bool v) override { actions.push_back("typing " + std::to_string(v)); }
    float backlightFactor() override { return 0.75f; }
    void backlightOnForReason(uint32_t r) override { actions.push_back("backlight " + std::to_string(r)); }
    int32_t ringerSwitchState() override { return 1; }
    void setProcessConnectedToExternalAccessory(pid_t pid, bool c) override {
        actions.push_back("ea " + std::to_string(pid) + " " + std::to_string(c));
    }
};

}  // namespace whirlex::testing

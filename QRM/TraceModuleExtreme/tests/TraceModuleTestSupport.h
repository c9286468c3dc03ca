/*
 * Builds a trace module over a prepared device home and reads back what it left there. SetUp fixes
 * the build answer, installs the recorder and the log sink, and answers preferences from fixture
 * members. A test then calls makeModule, makes its requests, drains the queued work and checks
 * files, properties or recorded lines. TearDown takes the pieces down in an order that lets
 * pending work finish while the log still exists.
 */
#pragma once
// A device root with the wireless home's log folders, the radio-stack log installed as the log
// server's sink, and a recorder of the trace lines.
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>

#include "QRM/Modules/IMS/SystemDeterminationManager.h"
#include "QRM/Source/Common/QRMLog.h"
#include "QRM/Source/Common/QRMPersistentProperties.h"
#include "QRM/Source/PlatformSpecific/QRMPlatform.h"
#include "QRM/TraceModuleExtreme/QRMLogTrace.h"
#include "QRM/TraceModuleExtreme/TraceModuleExtreme.h"
#include "QRM/TraceModuleExtreme/tests/TraceTestSupport.h"
#include "Telvane/Source/Logging/QRMLogWriter.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/testing/DeviceTest.h"

namespace fs = std::filesystem;

class TraceModuleFixture : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        // First, before anything asks (the answer is kept for the process's life).
        kestros::device::setAnswerForTests("InternalBuild", kestros::plist::Value(internalBuild()));
        recorder_ = TraceLogRecorder::install();
        log_ = std::make_shared<QRMLog>(QRMLog::Options{nullptr, false});
        log_->setLogEnabled(true);
        installQRMLogSink(log_);
        // Preferences come from the test, not from a helper process.
        setTracePreferenceReader([this](const std::string&, const std::string& key) -> std::optional<bool> {
            // Read when the reader is asked, not when SetUp runs, so a test can change the member
            // before makeModule. An empty optional stands for no value, as for an unknown key
            // below.
            if (key == QRMLogTrace::kDefaultUIKey) return uiPreference_;
            if (key == QRMLogTrace::kDefaultEnableKey) return enablePreference_;
            return std::nullopt;
        });
    }
    void TearDown() override {
        // The module goes first because its configuration holds a bare pointer to log_. The drain
        // then runs out whatever it left queued before the sink is removed.
        module_.reset();
        drain();
        installQRMLogSink(nullptr);
        kestros::device::clearAnswersForTests();
        DeviceTest::TearDown();
    }

    // Internal builds keep the radio-stack log and its history on by default.
    virtual bool internalBuild() const { return true; }
    std::string home() const { return GetWirelessUserDirectory(); }
    std::string logsFolder() const { return home() + "/Library/Logs/"; }
    std::string scratchFolder() const { return home() + "/Library/Logs/FonikaTraceScratch/"; }
    std::string crashFolder() const { return home() + "/Library/Logs/Faultwell/Baseband/"; }
    std::string workspace() const { return home() + "/Library/Logs/FonikaTrace/"; }

    TraceConfiguration config() {
        TraceConfiguration c = makeDefaultTraceConfiguration();
        c.log = log_.get();
        return c;
    }
    // Draining here gets the start-up work done before the test makes its own requests. A second
    // call replaces the module, and references from the first call dangle.
    TraceModuleExtremeNoBB& makeModule() {
        module_ = TraceModuleExtremeNoBB::create(config());
        drain();
        return static_cast<TraceModuleExtremeNoBB&>(*module_);
    }
    // Needs makeModule first, since module_ is null until then.
    QRMLogTrace& logTrace() { return *static_cast<QRMLogTrace*>(module_->trace(kTraceTypeQRMLog)); }

    bool logged(const std::string& text) {
        drain();
        return recorder_->contains(text);
    }
    // The marker tells a missing key from one stored with an empty value.
    static std::string property(const std::string& key) {
        QRMLockGuard guard(QRMPersistentProperties::lock());
        std::string value;
        return QRMPersistentProperties::instance().get(key, value) ? value : "<absent>";
    }
    static void mkdirs(const std::string& path) { fs::create_directories(path); }
    // lstat looks at the link itself, so a link whose target is gone still counts.
    static bool isLink(const std::string& path) {
        struct stat st;
        return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    }

    std::shared_ptr<TraceLogRecorder> recorder_;
    std::shared_ptr<QRMLog> log_;
    std::unique_ptr<TraceModuleExtreme> module_;
    std::optional<bool> uiPreference_ = false;
    std::optional<bool> enablePreference_ = false;
};

// SetUp calls internalBuild(), not the constructor, so this override is in force when the answer
// is set.
class CustomerBuildFixture : public TraceModuleFixture {
protected:
    bool internalBuild() const override { return false; }
};

// Completion callbacks that record their arrival.
struct RecordingCallback : TraceModuleExtreme::WorkCallback {
    // Holds a reference to the test's vector, so the test has to drain, or destroy the module,
    // before that vector goes out of scope.
    RecordingCallback(std::vector<std::string>& order, std::string name) : order_(order), name_(std::move(name)) {}
    void run() override { order_.push_back(name_); }
    std::vector<std::string>& order_;
    std::string name_;
};

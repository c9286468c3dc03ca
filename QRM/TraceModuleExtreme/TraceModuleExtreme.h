#pragma once
// The trace module: owns the trace kinds active on the device, drives them through start, stop,
// low power and snapshot one request at a time on its own serial work queue, routes trace
// properties to them, and turns a snapshot request into a folder of log files.
#include <boost/signals2.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "QRM/Source/Common/QRMNotificationHandler.h"
#include "QRM/TraceModuleExtreme/PersistentValue.h"
#include "QRM/TraceModuleExtreme/TraceCommon.h"
#include "kestros/atq/ATQDPCQueue.h"
#include "kestros/dispatch/Group.h"
#include "kestros/fku/Monitor.h"

class QRMLog;
class TraceFileWriter;
class TraceSettings;

// What the module and its traces are set up with. The folders end with "/".
struct TraceConfiguration {
    void* eventSender = nullptr;  // kept for the traces; the module does not use it
    const char* logsFolder = nullptr;
    const char* scratchFolder = nullptr;
    const char* basebandCrashFolder = nullptr;
    const char* traceWorkspace = nullptr;
    // The log whose history the radio-stack log trace keeps; the process-wide one when null.
    QRMLog* log = nullptr;
};

// The four folders of the wireless home ("<home>/Library/Logs/..."), as the radio module builds
// them; the texts live as long as the process.
TraceConfiguration makeDefaultTraceConfiguration();

// Fired with the signal-strength debug verbosity whenever it is loaded or set.
boost::signals2::signal<void(uint32_t)>& signalStrengthVerbosityChanged();

class TraceModuleExtreme : public QRMNotificationHandler, public fku::concurrency::Monitor {
public:
    enum State : int {
        kStateIdle = 0,
        kStateStarting = 1,
        kStateStopping = 2,
        kStateSnapshotting = 3,
        kStateEnteringLowPower = 4,
        kStateExitingLowPower = 5,
        kStateSettingProperty = 6,
    };
    static const char* getStateName(State state);

    // A completion posted to the deferred-call queue once a request's work is complete.
    class WorkCallback {
    public:
        virtual ~WorkCallback() = default;
        virtual void run() = 0;
        // Whether the queue keeps the callback after running it; it never does.
        virtual int retainAfterRun() const { return 0; }
    };
    template <class T>
    class DerivedWorkCallback : public WorkCallback {
    public:
        using Function = void (T::*)(int);
        DerivedWorkCallback(T* target, Function function, int argument)
            : argument_(argument), target_(target), function_(function) {}
        void run() override {
            if (target_) (target_->*function_)(argument_);
        }
        int retainAfterRun() const override { return 0; }

    private:
        int argument_;
        T* target_;
        Function function_;
    };
    using WorkCallbackPtr = std::shared_ptr<WorkCallback>;

    static constexpr const char* kMarkerFile = "/tmp/Telvane.dumping";
    static constexpr uint32_t kLockRetries = 50;
    // A property set that the queue has not run within this long answers false.
    static constexpr kestros::dispatch::Duration kSetPropertyTimeout = std::chrono::seconds(10);

    TraceModuleExtreme();
    ~TraceModuleExtreme() override;
    TraceModuleExtreme(const TraceModuleExtreme&) = delete;
    TraceModuleExtreme& operator=(const TraceModuleExtreme&) = delete;

    void handleNotification(NotificationType type, int param1, int param2, void* pointer) override;
    virtual bool init(const TraceConfiguration& config);

    // Asynchronous requests: each returns at once; the callback (may be null) is posted when the
    // work, including the traces' work on the group, has finished.
    virtual void start(WorkCallbackPtr callback);
    virtual void stop(WorkCallbackPtr callback);
    virtual void enterLowPower(WorkCallbackPtr callback);
    virtual void exitLowPower(WorkCallbackPtr callback);
    // date: "" (now) or "%04u-%02u-%02u-%02u-%02u-%02u".
    virtual void snapshot(WorkCallbackPtr callback, const std::string& reason, bool restart, bool resetting,
                          const std::string& date);

    // With wait, blocks (bounded by kSetPropertyTimeout) for the trace's answer; without, false
    // at once. Never call it with wait from the module's own queue: that answers false.
    bool setProperty(const std::string& traceName, const std::string& key, const std::string& value, bool wait);
    // On the caller's thread.
    bool getProperty(const std::string& traceName, const std::string& key, std::string& value);

    virtual bool prepareExternalUSBTracing();
    virtual void captureXlog();
    virtual void dumpState(const std::string& reason);
    virtual bool hasTrace(const std::string& traceName) const;

    // Read by the traces.
    const std::string& logsFolder() const { return logsFolder_; }
    const std::string& scratchFolder() const { return scratchFolder_; }
    const std::string& basebandCrashFolder() const { return basebandCrashFolder_; }
    const std::string& traceWorkspace() const { return traceWorkspace_; }
    const std::string& snapshotBaseName() const { return snapshotBaseName_; }
    TraceFileWriter* traceFileWriter() const { return writer_.get(); }
    TraceSettings* settings() const { return settings_.get(); }

    State state() const { return state_; }
    Trace* trace(TraceType type) const;
    uint32_t signalStrengthVerbosity() const { return verbosity_.get(); }
    bool externalUSBTracing() const { return externalUSBTracing_; }
    bool isResetting() const { return resetting_; }
    // For tests: the deferred-call queue.
    ATQDPCQueue& deferredCallQueue() { return *dpc_; }

protected:
    virtual void workStart(kestros::dispatch::Group& group);
    virtual void workStop();
    virtual void workSnapshot(const std::string& reason, bool restart, bool resetting, const std::string& date);
    virtual void workEnterLowPower();
    virtual void workExitLowPower(kestros::dispatch::Group& group);
    virtual bool workSetProperty(const std::string& traceName, const std::string& key, const std::string& value);

    // Takes ownership; used by init of the variants.
    void addTrace(TraceType type, Trace* trace);
    const TraceConfiguration& configuration() const { return config_; }

private:
    void scheduleWork(State newState, WorkCallbackPtr callback, std::function<void()> work);
    void setState(State state);
    void snapshotInternalPrepare(bool resetting);
    void snapshotInternalFinish(bool restart);
    void copyOmadmLogs();
    void noop(int) {}

    kestros::dispatch::Group workGroup_;
    std::string logsFolder_;
    std::string scratchFolder_;
    std::string basebandCrashFolder_;
    std::string traceWorkspace_;
    std::string snapshotBaseName_;
    std::map<TraceType, std::unique_ptr<Trace>> traces_;
    std::map<std::string, TraceType> traceNames_;
    std::unique_ptr<TraceFileWriter> writer_;
    std::unique_ptr<TraceSettings> settings_;
    State state_ = kStateIdle;
    std::unique_ptr<ATQDPCQueue> dpc_;
    bool externalUSBTracing_ = false;
    bool resetting_ = true;
    PersistentValue verbosity_;
    uint32_t lockRetries_ = kLockRetries;
    int markerFd_ = -1;
    TraceConfiguration config_;
    // Expires when the module is destroyed; queued blocks test it first.
    std::shared_ptr<int> alive_;
};

// The variant of a device without a cellular baseband: the radio-stack log trace and the
// telephony log trace.
class TraceModuleExtremeNoBB : public TraceModuleExtreme {
public:
    // Null when init fails; the caller owns the module.
    static std::unique_ptr<TraceModuleExtremeNoBB> create(const TraceConfiguration& config);
    TraceModuleExtremeNoBB() = default;
    ~TraceModuleExtremeNoBB() override;
    bool init(const TraceConfiguration& config) override;

private:
    void handleScratchAtStart(bool keep);
};

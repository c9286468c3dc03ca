#pragma once
// The trace kinds, the date that names a snapshot's files, the record handed to every trace's
// snapshot, and the interface every trace kind implements.
#include <cstdint>
#include <string>

#include "QRM/Source/Common/QRMLock.h"
#include "kestros/dispatch/Group.h"

class TraceModuleExtreme;
class TraceSettings;
struct TraceConfiguration;  // the module's configuration of its traces

enum TraceType : unsigned {
    kTraceTypeQuorvex = 0,
    kTraceTypeVelkari = 1,
    kTraceTypeCoreDump = 2,
    kTraceTypeMux = 3,
    kTraceTypeDIAG = 4,
    kTraceTypeZTLCoreDump = 5,
    kTraceTypeUSBTracerDump = 6,
    kTraceTypeQRMLog = 7,
    kTraceTypeTelephonyLog = 8,
    kTraceTypeBBMetaLog = 9,
    kTraceTypePXM = 10,
};
constexpr unsigned kTraceTypeCount = 11;

// Kinds 0..10; anything else is a programming error.
const char* getTraceName(TraceType type);

struct TraceDate {
    uint16_t year = 0;
    uint8_t month = 0;
    uint8_t day = 0;
    uint8_t hour = 0;
    uint8_t minute = 0;
    uint8_t second = 0;
    std::string path;
    bool valid = false;

    // The local time now (platform clock).
    void setNow();
    // Six unsigned numbers, year first; the date is unchanged unless all six were read.
    bool parse(const char* text, const char* format);
    // "log-bb-YYYY-MM-DD-hh-mm-ss".
    std::string name() const;
    // "YYYY-MM-DD-hh-mm-ss".
    std::string dateText() const;
    void setPath(const std::string& folder) { path = folder + name(); }
};

struct SnapshotInfo {
    TraceDate date;  // its path is the snapshot path
    uint32_t reserved[3] = {0, 0, 0};
    std::string reason;
    bool resetting = false;
};

class Trace {
public:
    Trace() : mutex_("Trace") {}
    virtual ~Trace() = default;
    Trace(const Trace&) = delete;
    Trace& operator=(const Trace&) = delete;

    virtual void start(kestros::dispatch::Group& group) = 0;
    virtual void stop(bool flag) = 0;
    virtual void snapshot(const SnapshotInfo& info) = 0;
    virtual void enterLowPower() = 0;
    virtual void exitLowPower(kestros::dispatch::Group& group) = 0;
    virtual void radioPowerChanged(bool) {}
    virtual void radioOff() {}
    virtual void dumpState() = 0;
    virtual bool setProperty(const std::string& key, const std::string& value) = 0;
    virtual bool getProperty(const std::string& key, std::string& value) = 0;
    virtual bool init(TraceType type, const TraceConfiguration* config, TraceModuleExtreme* module);

    TraceType type() const { return type_; }
    TraceModuleExtreme* module() const { return module_; }
    // Where the settings helpers read and write; the module hands its settings object over when
    // it creates the trace. Without one every read misses and every write is dropped.
    void setSettings(TraceSettings* settings) { settings_ = settings; }

    // getTraceName(kind) + ":" + key.
    std::string settingKey(const std::string& key) const;
    bool getStringSetting(const std::string& key, std::string& value);
    void setStringSetting(const std::string& key, const std::string& value);
    bool getIntSetting(const std::string& key, int32_t& value);
    void setIntSetting(const std::string& key, int32_t value);
    // True when found; the bool is then true exactly for a stored 1.
    bool getBoolSetting(const std::string& key, bool& value);
    void setBoolSetting(const std::string& key, bool value);
    // Absent settings are stored with the value passed in, which stays unchanged.
    void loadBoolSetting(const std::string& key, bool& value);
    void loadIntSetting(const std::string& key, int32_t& value);

protected:
    QRMLock mutex_;

private:
    TraceType type_ = kTraceTypeQuorvex;
    TraceModuleExtreme* module_ = nullptr;
    TraceSettings* settings_ = nullptr;
};

// Kind 7 makes a QRMLogTrace, kind 8 a TelephonyLogTrace (any other kind is a programming error);
// null when the new trace's init fails. Defined beside those kinds; the module owns the result.
Trace* createTrace(TraceType type, const TraceConfiguration* config, TraceModuleExtreme* module);

// The base of the kinds on this device: start, stop and low power do nothing.
class DumpingTrace : public Trace {
public:
    void start(kestros::dispatch::Group&) override {}
    void stop(bool) override {}
    void enterLowPower() override {}
    void exitLowPower(kestros::dispatch::Group&) override {}
};

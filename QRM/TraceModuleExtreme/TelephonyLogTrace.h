#pragma once
// Trace kind 8 ("TelephonyLog"): keeps no files of its own; a snapshot moves the embedded-SIM
// scratch folder next to the snapshot's files and asks the IMS agent for its state dump.
#include "QRM/TraceModuleExtreme/TraceCommon.h"

class TelephonyLogTrace : public DumpingTrace {
public:
    static constexpr const char* kGroovalScratchFolder = "/var/wireless/Library/Logs/groovalscratch/";

    bool init(TraceType type, const TraceConfiguration* config, TraceModuleExtreme* module) override;
    void snapshot(const SnapshotInfo& info) override;
    bool setProperty(const std::string& key, const std::string& value) override;
    bool getProperty(const std::string& key, std::string& value) override;
    void dumpState() override {}

    // The agent's dump file for a snapshot path.
    static std::string agentDumpPath(const std::string& snapshotPath);
};

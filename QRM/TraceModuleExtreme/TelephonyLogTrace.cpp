#include "QRM/TraceModuleExtreme/TelephonyLogTrace.h"

#include <cstdio>
#include <string>

#include "QRM/Modules/IMS/SystemDeterminationManager.h"
#include "QRM/Source/PlatformSpecific/QRMPlatform.h"
#include "QRM/TraceModuleExtreme/TraceFileUtilities.h"
#include "kestros/root/Root.h"
#include "kestros/time/Clock.h"

bool TelephonyLogTrace::init(TraceType type, const TraceConfiguration* config, TraceModuleExtreme* module) {
    return Trace::init(type, config, module);
}

bool TelephonyLogTrace::setProperty(const std::string&, const std::string&) { return true; }

bool TelephonyLogTrace::getProperty(const std::string&, std::string& value) {
    value.clear();
    return true;
}

std::string TelephonyLogTrace::agentDumpPath(const std::string& snapshotPath) {
    const char* home = GetWirelessUserDirectory();
    std::string path = std::string(home ? home : kestros::root::path("/var/wireless").c_str()) +
                       "/Library/Logs/Faultwell/Baseband/";
    size_t slash = snapshotPath.rfind('/');
    if (slash != std::string::npos) {
        path += snapshotPath.substr(slash + 1);
    } else {
        path += "unknown-" + std::to_string(kestros::time::wallNanoseconds() / 1'000'000'000);
    }
    return path + "-agent.txt";
}

void TelephonyLogTrace::snapshot(const SnapshotInfo& info) {
    // The folder's place is fixed, whatever the wireless home; a missing folder is no error.
    std::string scratch = kestros::root::path(kGroovalScratchFolder).string();
    if (scratch.size() > 1 && scratch.back() == '/') scratch.pop_back();
    if (isDirectory(scratch)) renameFile(scratch, info.date.path + "-grooval");

    std::shared_ptr<AgentClient> agent = SystemDeterminationManager::instance().getAgentClient();
    if (!agent) return;
    std::string path = agentDumpPath(info.date.path);
    makeDirectory(path.substr(0, path.rfind('/') + 1), 0755, true);
    (void)IMSClientDumpState(agent, info.reason, path);
}

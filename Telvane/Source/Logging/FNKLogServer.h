#pragma once
// The daemon's one log server. Every named logger of the daemon attaches to it; it owns the
// in-memory ring and the writer that feeds the radio stack's text log, keeps the level of every
// log domain, and on internal and carrier builds starts from the configuration saved under
// "LoggingSettings" in "com.quillon.telvane".
#include <memory>
#include <string>
#include <vector>

#include "kestros/dispatch/Group.h"
#include "kestros/fku/LogServer.h"
#include "kestros/qpc/Object.h"
#include "Telvane/Source/ServiceManager/ServiceManager.h"

class FNKLogServer : public fku::LogServer {
public:
    static constexpr const char* kServerName = "qrm";
    // The ring of recent messages: 2000 kept, pushed out only on flush.
    static constexpr size_t kMemoryBufferMessages = 2000;

    // A new server with its writers attached and the loaded configuration applied; called once,
    // by instance().
    static std::shared_ptr<FNKLogServer> create();
    // The process-wide server, created on first use from any thread.
    static std::shared_ptr<FNKLogServer> instance();

    // Registered by the daemon core as ServiceManager::ShutdownService<FNKLogServer>(server,
    // FNKLogServer::kServerName), once the service manager exists.
    std::vector<ShutdownStage> getShutdownStages() const { return {kLoggingSystem}; }
    // The last shutdown stage (kLoggingSystem), called on a global queue once the stage's gate
    // opens: logs, flushes every writer and keeps the stage's perform token until the flush group
    // has emptied (notified on the server's queue).
    void shutdown(kestros::dispatch::Group::Token performToken);

    // Built only through create() (make_shared_ptr needs the constructor).
    FNKLogServer();
};

// The same shared server, as a fresh reference.
std::shared_ptr<fku::LogServer> getLogServer();

// { "kDomainLogLevels": { "atq.client.PDS": 255 } }, built fresh on every call.
kestros::qpc::ObjectPtr makeDefaultLogConfig();
// The saved configuration on internal and carrier builds when it is a dictionary; the default in
// every other case.
kestros::qpc::ObjectPtr loadSavedLogConfig();
// Stores the server's simple configuration under "LoggingSettings" (on every build type).
void saveLogConfig(const std::shared_ptr<fku::LogServer>& server);
// Removes the saved configuration and applies the default, with every other domain the server
// knows set to 0 (back to the default level).
void restoreDefaultLogConfig(const std::shared_ptr<fku::LogServer>& server);

// "<wireless home>/Library/Logs/Ferrowatch/Baseband/" ("" when the wireless user is unknown).
std::string getBasebandLogDirectory();
// Creates the baseband crash-log directory and its parents (wireless user, 0755); failures are
// not reported.
void makeLogDirectory();

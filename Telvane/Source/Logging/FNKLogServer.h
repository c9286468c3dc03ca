#pragma once
// The daemon's one log server. Every named logger of the daemon attaches to it; the daemon core
// adds its writers (ring log, global log files) during start-up.
#include <memory>

#include "kestros/fku/LogServer.h"

class FNKLogServer {
public:
    // A new server; called once, by instance().
    static std::shared_ptr<fku::LogServer> create();
    // The process-wide server, created on first use from any thread.
    static std::shared_ptr<fku::LogServer> instance();
};

// The same shared server, as a fresh reference.
std::shared_ptr<fku::LogServer> getLogServer();

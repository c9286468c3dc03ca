#include "kestros/fku/TerminationHandler.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <typeinfo>

#include <cxxabi.h>

#include "kestros/fku/LogServer.h"
#include "kestros/log/Log.h"

namespace kestros::fku {

namespace {
std::mutex& serverMutex() {
    static std::mutex m;
    return m;
}
std::weak_ptr<LogServer>& boundServer() {
    static std::weak_ptr<LogServer> s;
    return s;
}

std::string currentTypeName() {
    std::type_info* t = abi::__cxa_current_exception_type();
    if (!t) return "unknown";
    int status = 0;
    char* demangled = abi::__cxa_demangle(t->name(), nullptr, nullptr, &status);
    std::string name = status == 0 && demangled ? demangled : t->name();
    std::free(demangled);
    return name;
}

[[noreturn]] void onTerminate() {
    std::string line = describeCurrentException();
    log::write(log::kCrit, line);
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
    std::shared_ptr<LogServer> server;
    {
        std::unique_lock l(serverMutex(), std::try_to_lock);
        if (l.owns_lock()) server = boundServer().lock();
    }
    // Waiting on the server's own queue would never end; elsewhere the wait is bounded.
    if (server && !server->getQueue()->isCurrent()) server->flush().wait(std::chrono::seconds(3));
    std::abort();
}
}  // namespace

std::string describeCurrentException() {
    std::exception_ptr e = std::current_exception();
    if (!e) return "Terminating without an active exception";
    std::string type = currentTypeName();
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return "Terminating with uncaught exception of type " + type + ": " + ex.what();
    } catch (...) {
        return "Terminating with uncaught exception of type " + type;
    }
}

void install_termination_handler(std::shared_ptr<LogServer> server) {
    {
        std::lock_guard l(serverMutex());
        boundServer() = server;
    }
    std::set_terminate(&onTerminate);
}

}  // namespace kestros::fku

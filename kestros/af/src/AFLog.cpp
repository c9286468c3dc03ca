#include "kestros/af/AFLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>

#include "kestros/af/AFDevice.h"
#include "kestros/base/Singleton.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/af/AFPreferences.h"
#include "kestros/plist/Serialization.h"
#include "kestros/log/Sink.h"

namespace kestros::af {

namespace {

struct AssistantLog {
    std::mutex m;
    std::shared_ptr<log::FileSink> sink;
};

AssistantLog& assistantLog() {
    // Outlives every static destructor that logs.
    static AssistantLog* l = [] {
        auto* created = new AssistantLog();
        // The file named under one test's device root is not the next test's.
        registerSingletonReset([created] {
            std::lock_guard g(created->m);
            if (created->sink) log::removeSink(created->sink);
            created->sink.reset();
        });
        return created;
    }();
    return *l;
}

}  // namespace

std::string_view AFLogContextName(AFLogContext context) {
    switch (context) {
        case AFLogContext::Daemon: return "Daemon";
        case AFLogContext::DaemonAce: return "DaemonAce";
        case AFLogContext::Session: return "Session";
        case AFLogContext::Speech: return "Speech";
        case AFLogContext::Analysis: return "Analysis";
        case AFLogContext::Analytics: return "Analytics";
        case AFLogContext::Connection: return "Connection";
        case AFLogContext::IdentityServices: return "IdentityServices";
        case AFLogContext::Location: return "Location";
        case AFLogContext::Proxy: return "Proxy";
        case AFLogContext::Service: return "Service";
        case AFLogContext::Performance: return "Performance";
    }
    return "Assistant";
}

void AFLogWrite(int level, AFLogContext context, std::string_view message) {
    std::string line;
    line.reserve(message.size() + 24);
    line += "[Assistant:";
    line += AFLogContextName(context);
    line += "] ";
    line += message;
    log::write(level, line);
}

std::filesystem::path AFLogDirectory() { return AFSharedResourcesDirectory() / "Library/Logs/Assistant"; }

std::filesystem::path AFLogFilePath() {
    std::string name = log::identity();
    if (name.empty()) name = "Assistant";
    return AFSharedResourcesDirectory() / "Library/Logs/Assistant" / (name + ".log");
}

void AFLogInitIfNeeded() {
    auto& l = assistantLog();
    std::lock_guard g(l.m);
    if (l.sink) return;
    l.sink = std::make_shared<log::FileSink>(AFLogFilePath());
    log::addSink(l.sink);
}

void AFLogStartNewLog() {
    auto& l = assistantLog();
    std::lock_guard g(l.m);
    auto path = l.sink ? l.sink->path() : AFLogFilePath();
    if (l.sink) log::removeSink(l.sink);
    std::error_code ec;
    if (std::filesystem::exists(path, ec)) std::filesystem::rename(path, path.string() + ".1", ec);
    l.sink = std::make_shared<log::FileSink>(path);
    log::addSink(l.sink);
}

void AFLogFlush() {
    // The file sink writes each line as it comes; what is left is the kernel's page cache.
    auto& l = assistantLog();
    std::lock_guard g(l.m);
    if (!l.sink) return;
    auto path = l.sink->path();
    int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

bool AFLogWantsToLogParsedCommandObjects() {
    auto v = _RIVevodazuvudValueForKey(kAFLogParsedCommandObjectsKey);
    return v && v->isBool() && v->boolValue();
}

int64_t AFLogPreferenceIntegerForKey(std::string_view key) {
    auto v = prefs::copyValue(key, kAFLogPreferencesDomain, "mobile", prefs::kAnyHost);
    if (!v || !v->isNumber()) return 0;
    return v->asInt64();
}

std::filesystem::path AFParsedCommandObjectsDirectory() { return AFLogDirectory() / "Parsed Command Objects"; }

std::string AFParsedCommandObjectFileName(std::string_view name) {
    // The name holds the server's identifier: no separator or leading dot may reach the path.
    constexpr size_t kMaxNameBytes = 200;
    std::string out;
    for (char c : name.substr(0, kMaxNameBytes)) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                           c == '-' || c == '_';
        out += plain ? c : '_';
    }
    if (out.empty() || out.front() == '.') out.insert(out.begin(), '_');
    return out + ".plist";
}

void AFLogParsedCommandObject(const plist::Value& dictionary, std::string_view name) {
    const auto directory = AFParsedCommandObjectsDirectory();
    std::error_code ec;
    std::filesystem::create_directories(directory, ec);
    const auto path = directory / AFParsedCommandObjectFileName(name);
    if (auto st = plist::writeFile(path, dictionary, plist::Format::Xml); !st)
        AFLogWrite(3, AFLogContext::Connection,
                   fmt::format("Cannot keep parsed command object {}: {}", path.string(), st.error().description()));
}

void AFInstallLogFlushingUncaughtExceptionHandler() {
    std::set_terminate([] {
        std::string what = "unknown exception";
        if (auto e = std::current_exception()) {
            try {
                std::rethrow_exception(e);
            } catch (const std::exception& x) {
                what = x.what();
            } catch (...) {
            }
        }
        AFLogWrite(3, AFLogContext::Daemon, "Uncaught exception: " + what);
        AFLogFlush();
        std::abort();
    });
}

}  // namespace kestros::af

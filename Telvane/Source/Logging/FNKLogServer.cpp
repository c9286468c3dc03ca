/*
 * Keeps the process's one log server and its level settings. The server is built on first use with
 * a log writer and either the saved settings or a built-in default. Saving and restoring act on
 * the server they are given and change the same preference entry that is read when a server is
 * built. The last two functions work out and create the directory for baseband logs.
 */
#include "Telvane/Source/Logging/FNKLogServer.h"

#include <mutex>

#include "QRM/Source/PlatformSpecific/QRMPlatform.h"
#include "Telvane/Source/Logging/QRMLogWriter.h"
#include "kestros/base/Singleton.h"
#include "kestros/fku/SharedSynchronizable.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/qpc/Convert.h"

namespace {

constexpr const char* kPreferenceDomain = "com.quillon.telvane";
constexpr const char* kSettingsKey = "LoggingSettings";
// The one domain that the built-in default turns off.
constexpr const char* kQuietDomain = "atq.client.PDS";

// Guards gServer both in instance() and in the reset handler.
std::mutex gServerMutex;
std::shared_ptr<FNKLogServer> gServer;
std::once_flag gResetOnce;

// Binds the logger to the server passed in, so messages go to the server being changed and the
// singleton is not needed.
fku::StaticLogger serverLogger(const std::shared_ptr<fku::LogServer>& server) {
    return fku::StaticLogger("log", server);
}

}  // namespace

FNKLogServer::FNKLogServer()
    : fku::LogServer(kServerName, fku::MemoryBufferedLogWriter::create(
                                      kMemoryBufferMessages, fku::MemoryBufferedLogWriter::UNLIMITED)) {}

// Runs with gServerMutex held when called from instance(). Nothing here may call instance() or
// getLogServer(), because the mutex is not recursive and the thread would block on itself.
std::shared_ptr<FNKLogServer> FNKLogServer::create() {
    auto server = fku::make_shared_ptr<FNKLogServer>();
    server->addWriter(QRMLogWriter::create());
    server->updateConfig(loadSavedLogConfig());
    // The daemon core registers the server for the kLoggingSystem stage once the service
    // manager exists (not here: the manager's own logger needs this server).
    return server;
}

std::shared_ptr<FNKLogServer> FNKLogServer::instance() {
    // The handler is registered once per process, although a reset lets instance() build a new
    // server later. Registration happens before the lock is taken, and the handler takes the lock
    // itself.
    std::call_once(gResetOnce, [] {
        kestros::registerSingletonReset([] {
            std::lock_guard<std::mutex> lock(gServerMutex);
            // Drops only this reference; a caller that still holds the pointer keeps the old
            // server alive.
            gServer.reset();
        });
    });
    std::lock_guard<std::mutex> lock(gServerMutex);
    if (!gServer) gServer = create();
    return gServer;
}

void FNKLogServer::shutdown(kestros::dispatch::Group::Token performToken) {
    // Written before the flush begins, so that this last message can be part of it.
    serverLogger(getStrongSelf()).write(fku::level::kNotice, "FNKLogServer shut down");
    kestros::dispatch::Group flushed = flush();
    // The token copy lives in this block, so the stage is performed only after the flush.
    flushed.notify(getQueue(), [performToken]() {});
}

std::shared_ptr<fku::LogServer> getLogServer() { return FNKLogServer::instance(); }

// Builds new objects on each call, so a caller may add levels to the result without changing later
// defaults.
kestros::qpc::ObjectPtr makeDefaultLogConfig() {
    auto levels = kestros::qpc::Object::dictionary();
    levels->set(kQuietDomain, kestros::qpc::Object::int64(fku::level::kOff));
    auto config = kestros::qpc::Object::dictionary();
    config->set(fku::kDomainLogLevelsKey, levels);
    return config;
}

kestros::qpc::ObjectPtr loadSavedLogConfig() {
    // Other build types skip the saved settings and start from the default.
    if (IsInternalBuild() || IsCarrierBuild()) {
        std::optional<kestros::plist::Value> saved = kestros::prefs::copyValue(
            kSettingsKey, kPreferenceDomain, kestros::prefs::kCurrentUser, kestros::prefs::kAnyHost);
        if (saved) {
            kestros::qpc::ObjectPtr config = kestros::qpc::fromPlist(*saved);
            // A saved value that cannot be converted, or is not a dictionary, is ignored and the
            // default is used.
            if (config && config->is(kestros::qpc::Type::Dictionary)) return config;
        }
    }
    return makeDefaultLogConfig();
}

void saveLogConfig(const std::shared_ptr<fku::LogServer>& server) {
    fku::StaticLogger logger = serverLogger(server);
    kestros::Result<kestros::plist::Value> converted = kestros::qpc::toPlist(server->getSimpleConfig());
    // The conversion is checked before the preferences are touched, so a failure leaves the
    // previously saved settings in place.
    if (!converted.ok()) {
        logger.write(fku::level::kError, "Unable to save current config to " + std::string(kPreferenceDomain));
        return;
    }
    kestros::prefs::setValue(kSettingsKey, std::move(converted).value(), kPreferenceDomain,
                             kestros::prefs::kCurrentUser, kestros::prefs::kAnyHost);
    SynchronizeTelvanePreferences();
    logger.write(fku::level::kNotice, "Saving current config to " + std::string(kPreferenceDomain));
}

void restoreDefaultLogConfig(const std::shared_ptr<fku::LogServer>& server) {
    fku::StaticLogger logger = serverLogger(server);
    // Storing no value clears the saved settings, so the next load finds nothing and falls back to
    // the default.
    kestros::prefs::setValue(kSettingsKey, std::nullopt, kPreferenceDomain, kestros::prefs::kCurrentUser,
                             kestros::prefs::kAnyHost);
    SynchronizeTelvanePreferences();

    kestros::qpc::ObjectPtr config = makeDefaultLogConfig();
    kestros::qpc::ObjectPtr defaults = config->get(fku::kDomainLogLevelsKey);
    kestros::qpc::ObjectPtr current = server->getSimpleConfig();
    if (current && current->is(kestros::qpc::Type::Dictionary)) {
        kestros::qpc::ObjectPtr levels =
            current->getOfType(fku::kDomainLogLevelsKey, kestros::qpc::Type::Dictionary);
        if (levels) {
            // Domains the default does not name go back to the default level.
            for (const auto& [domain, level] : levels->entries()) {
                // A domain the default already names keeps that level. If the server has the quiet
                // domain and one other at trace, the quiet one stays at kOff and the other gets
                // kDefault.
                if (!defaults->get(domain)) defaults->set(domain, kestros::qpc::Object::int64(fku::level::kDefault));
            }
        }
    }
    // Logged before updateConfig, so the levels still in force decide whether these messages
    // appear.
    logger.write(fku::level::kNotice, "Restoring default config");
    // The description is built only when trace is enabled, which spares the work otherwise.
    if (logger.enabled(fku::level::kTrace)) {
        logger.write(fku::level::kTrace, "Default config used is: " + config->description());
    }
    server->updateConfig(config);
}

// An empty string means there is no home directory; callers must check for it before using the
// path.
std::string getBasebandLogDirectory() {
    const char* home = GetWirelessUserDirectory();
    if (!home) return std::string();
    return std::string(home) + "/Library/Logs/Ferrowatch/Baseband/";
}

void makeLogDirectory() {
    std::string path = getBasebandLogDirectory();
    if (path.empty()) return;
    // The directories belong to the wireless user, with write access for that owner only.
    CreateDirectoriesToPath(path.c_str(), GetWirelessUserUID(), GetWirelessUserGID(), 0755);
}

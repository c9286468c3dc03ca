#pragma once

// The extension host's view of app extensions: a discovered plug-in (one version of one
// extension), the extension object a host makes from it, and the host's own service connection
// to the running extension, over which it tells the extension about the host app's foreground
// state. The extension's process is simulated: a test (or the device simulator) says when it
// runs, with which pid, which object answers the host's messages and which is its principal
// object. Messages cross the connection in order, on a queue of the connection's own, as they
// would between processes; a connection that is interrupted or invalidated drops what it has not
// delivered.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kestros/base/Object.h"
#include "kestros/plist/Value.h"

namespace kestros::bundle {

// What the host tells an extension about the host app. Completions may come on any queue.
class ExtensionHostContext {
public:
    using Completion = std::function<void()>;
    virtual ~ExtensionHostContext();
    virtual void hostWillEnterForeground(const std::optional<std::string>& contextIdentifier, Completion done) = 0;
    virtual void hostDidBecomeActive(const std::optional<std::string>& contextIdentifier, Completion done) = 0;
    virtual void hostWillResignActive(const std::optional<std::string>& contextIdentifier, Completion done) = 0;
    virtual void hostDidEnterBackground(const std::optional<std::string>& contextIdentifier, Completion done) = 0;
};
using ExtensionHostContextPtr = std::shared_ptr<ExtensionHostContext>;

class PlugIn;
using PlugInPtr = std::shared_ptr<PlugIn>;

class ExtensionServiceConnection : public std::enable_shared_from_this<ExtensionServiceConnection> {
public:
    // Both run once, on the connection's queue, and end the connection.
    void setInterruptionHandler(std::function<void()> handler);
    void setInvalidationHandler(std::function<void()> handler);
    void resume();
    void invalidate();
    bool isValid() const;
    // The extension's side of the host messages, sent across the connection; nullptr before
    // resume() and once the connection has ended.
    ExtensionHostContextPtr remoteObjectProxy();

    struct State;
    explicit ExtensionServiceConnection(std::shared_ptr<State> state);
    ~ExtensionServiceConnection();

private:
    friend class PlugIn;
    void end(bool interrupted);
    std::shared_ptr<State> state_;
};
using ExtensionServiceConnectionPtr = std::shared_ptr<ExtensionServiceConnection>;

class PlugIn : public Object {
public:
    // A discovered plug-in with a unique identifier of its own (a new version is a new plug-in).
    static PlugInPtr create(std::string identifier, plist::Value attributes = {});
    // One found in an installed bundle: its process is started from the executable (real path).
    static PlugInPtr createInstalled(std::string identifier, plist::Value attributes, std::filesystem::path bundlePath,
                                     std::filesystem::path executablePath);

    const std::string& identifier() const { return identifier_; }
    const std::string& uuid() const { return uuid_; }
    const plist::Value& attributes() const { return attributes_; }
    // Empty for a plug-in published without a bundle.
    const std::filesystem::path& bundlePath() const { return bundlePath_; }
    const std::filesystem::path& executablePath() const { return executablePath_; }
    // Whether its process runs (the host has begun using it and it came up).
    bool isActive() const;
    // The host's connection to it: present while it runs.
    bool hasConnection() const;
    // The running process; 0 while it does not run.
    int32_t pid() const;
    // The running extension's principal object; nullptr while it does not run.
    ObjectPtr principalObject() const;
    std::string description() const override;

    // The extension's process came up or went away (a simulated one, or the one the extension
    // host started). Launch: it runs as `pid`; `hostContext` answers the host's messages. Exit:
    // every open connection to it is interrupted.
    void simulateLaunch(int32_t pid, ExtensionHostContextPtr hostContext, ObjectPtr principalObject = nullptr);
    void simulateExit();

    // A new, not yet resumed, connection to the running extension; nullptr while it does not run.
    ExtensionServiceConnectionPtr makeServiceConnection();

    // Told (on a global queue) each time the process starts or stops running; the detail value is
    // what the extension's side attached to the change (none for a plain start or exit). nullptr
    // removes it.
    using ChangeCallback = std::function<void(const std::optional<plist::Value>& detail)>;
    void setNotificationCallback(ChangeCallback callback);
    bool hasNotificationCallback() const;
    // A change that carries a detail value, as the extension's side may report.
    void simulateChange(plist::Value detail);

    // The host's principal object, which the running extension calls; held weakly.
    void setHostPrincipal(const ObjectPtr& principal);
    ObjectPtr hostPrincipal() const;

    PlugIn(std::string identifier, plist::Value attributes, std::string uuid);

private:
    std::string identifier_;
    plist::Value attributes_;
    std::string uuid_;
    std::filesystem::path bundlePath_;
    std::filesystem::path executablePath_;
    mutable std::mutex m_;
    int32_t pid_ = 0;
    ExtensionHostContextPtr hostContext_;
    ObjectPtr principal_;
    std::vector<std::weak_ptr<ExtensionServiceConnection>> connections_;
    std::shared_ptr<ChangeCallback> changeCallback_;
    std::weak_ptr<Object> hostPrincipal_;

    void notifyChange(std::optional<plist::Value> detail);
};

// The host's extension object of a discovered plug-in.
class Extension : public Object {
public:
    static std::shared_ptr<Extension> create(PlugInPtr plugIn);
    const PlugInPtr& plugIn() const { return plugIn_; }
    // A connection of its own to the extension's service, not yet resumed; nullptr while the
    // extension does not run.
    ExtensionServiceConnectionPtr bareExtensionServiceConnection();

    explicit Extension(PlugInPtr plugIn) : plugIn_(std::move(plugIn)) {}

private:
    PlugInPtr plugIn_;
};
using ExtensionPtr = std::shared_ptr<Extension>;

}  // namespace kestros::bundle

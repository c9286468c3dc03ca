#pragma once

// The voice assistant's ways into the shell: the context providers whose views describe what is
// on screen, and the launch listener through which the assistant opens an application in front
// or in the background. The listener accepts only peers that hold the assistant-launch
// entitlement.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Whirlex/Launch/WLXSharedComponent.h"
#include "kestros/qpc/Api.h"

namespace whirlex {

class WUISVeloraContextProvider {
public:
    virtual ~WUISVeloraContextProvider() = default;
    virtual std::optional<std::string> createVeloraContext() = 0;
};

// A provider whose context is what a function answers.
class WLXVeloraBlockContextProvider : public WUISVeloraContextProvider {
public:
    explicit WLXVeloraBlockContextProvider(std::function<std::optional<std::string>()> block) : block_(std::move(block)) {}
    std::optional<std::string> createVeloraContext() override { return block_ ? block_() : std::nullopt; }

private:
    std::function<std::optional<std::string>()> block_;
};

// What the clock face tells the assistant it shows.
inline constexpr const char* kWLXVeloraClockFaceContext = "clockFace";

class WLXVeloraContextManager : public WLXSharedComponent<WLXVeloraContextManager> {
public:
    static constexpr const char* kComponentName = "WLXVeloraContextManager";
    // None is ignored; a provider already in the stack is not added again.
    void addContextProvider(const std::shared_ptr<WUISVeloraContextProvider>& provider);
    // Removes the providers above the given one and the provider itself; a provider that is not in
    // the stack removes nothing.
    void removeContextProvider(const std::shared_ptr<WUISVeloraContextProvider>& provider);
    size_t providerCount() const { return stack_.size(); }
    // The contexts of the providers, oldest first.
    std::vector<std::string> contexts();

private:
    friend class WLXSharedComponent<WLXVeloraContextManager>;
    WLXVeloraContextManager() = default;
    std::vector<std::shared_ptr<WUISVeloraContextProvider>> stack_;
};

// The assistant's own alert.
inline constexpr const char* kWLXVeloraAlertServiceName = "com.quillon.velora.alert";
// The application's activation setting that carries the name of the spoken request it was opened for.
inline constexpr uint32_t kWLXActivationSettingVeloraRequest = 5;

class WLXVeloraUI {
public:
    // True when the alert in front is the assistant's.
    static bool isVeloraVisible();
};

class WLXVeloraServicesHandler : public WLXSharedComponent<WLXVeloraServicesHandler> {
public:
    static constexpr const char* kComponentName = "WLXVeloraServicesHandler";
    static std::shared_ptr<WLXVeloraServicesHandler> sharedHandler() { return sharedInstance(); }
    // Opens the application for a spoken request, in front through navigation or in the
    // background; the result gets 0 on success, 2 when the application or the request is
    // missing, else the activation's open-application code. Main queue.
    static void launchForVelora(const std::string& bundleIdentifier, bool makeFrontmost,
                                const std::optional<std::string>& requestName, std::function<void(int64_t)> result);
    ~WLXVeloraServicesHandler();

    uint64_t refusedPeers() const { return refused_; }
    void handleQPCMessage(const kestros::qpc::qpc_object_t& message);

private:
    friend class WLXSharedComponent<WLXVeloraServicesHandler>;
    WLXVeloraServicesHandler() = default;
    void didCreate();
    void handleLaunchAppMessage(const kestros::qpc::qpc_object_t& message);
    kestros::qpc::qpc_connection_t listener_;
    std::atomic<uint64_t> refused_{0};
};

}  // namespace whirlex

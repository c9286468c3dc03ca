#pragma once

// The registration delegate of a process that is not the shell: it keeps the process's providers
// and carries each registration to the shell's UI-trigger service ("com.quillon.whirlex.uitrigger";
// the process needs the entitlement of that name), which adds a provider of its own under the name
// that hands every request back here. A request the shell hands over runs the provider on this
// process's main queue; the provider's completion goes back as the reply.
//
// The connection is made at the first registration. When the shell restarts (the connection is
// interrupted) every registration is sent again. A shell that cuts the connection again before it
// answered anything (it refuses this process) is asked again only after a pause that doubles up
// to kMaxRetryDelay, so that a refused process does not keep knocking. When the service cannot be
// reached at all the connection is dropped and the next registration or removal makes a new one
// carrying them all.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "kestros/dispatch/Queue.h"
#include "kestros/qpc/Api.h"
#include "kestros/time/Clock.h"
#include "kestros/wlx/WLXSUITriggerRegistration.h"

namespace kestros::wlx {

class WLXSUITriggerShellLink : public WLXSUITriggerControllerDelegate,
                               public std::enable_shared_from_this<WLXSUITriggerShellLink> {
public:
    static std::shared_ptr<WLXSUITriggerShellLink> create();
    ~WLXSUITriggerShellLink() override;

    void addUIProvider(std::shared_ptr<WLXSUIProvider> provider, const std::string& name,
                       const std::optional<std::string>& englishUsage) override;
    void removeUIProvider(const std::shared_ptr<WLXSUIProvider>& provider, const std::string& name) override;

    // The registration handed to providers with each request.
    void setRegistration(std::weak_ptr<WLXSUITriggerRegistration> registration);
    // Trigger name -> usage text ("" when none) of this process's registrations.
    std::map<std::string, std::string> registeredUsages() const;
    // How many trigger requests of the shell reached a provider here.
    uint64_t requestsServed() const;
    // Ends the connection; the shell then drops this process's registrations.
    void invalidate();

    static constexpr time::Duration kFirstRetryDelay = std::chrono::seconds(1);
    static constexpr time::Duration kMaxRetryDelay = std::chrono::minutes(5);

    WLXSUITriggerShellLink();

private:
    struct Entry {
        std::shared_ptr<WLXSUIProvider> provider;
        std::string usage;
    };
    qpc::qpc_connection_t connectionLocked();
    void sendLocked(const qpc::qpc_connection_t& c, const qpc::qpc_object_t& message);
    void registerAllLocked();
    void handle(const qpc::qpc_object_t& event);
    void serve(const qpc::qpc_object_t& message);

    dispatch::QueuePtr queue_;
    mutable std::mutex mutex_;
    std::map<std::string, Entry> providers_;
    std::weak_ptr<WLXSUITriggerRegistration> registration_;
    qpc::qpc_connection_t connection_;
    bool invalidated_ = false;
    uint64_t served_ = 0;
    // Interruptions since the shell last answered; a pending re-registration after a pause.
    int unansweredInterruptions_ = 0;
    uint64_t retryGeneration_ = 0;
};

}  // namespace kestros::wlx

#include "kestros/wlx/WLXSUITriggerShellLink.h"

#include <algorithm>
#include <atomic>
#include <vector>

#include "kestros/log/Log.h"
#include "kestros/wlx/WLXSConstants.h"
#include "kestros/wlx/WLXSUITriggerMessages.h"

namespace kestros::wlx {

using namespace kestros::qpc;

std::shared_ptr<WLXSUITriggerShellLink> WLXSUITriggerShellLink::create() {
    return std::make_shared<WLXSUITriggerShellLink>();
}

WLXSUITriggerShellLink::WLXSUITriggerShellLink()
    : queue_(dispatch::Queue::createSerial("com.quillon.wlx.uitrigger.shell")) {}

WLXSUITriggerShellLink::~WLXSUITriggerShellLink() { invalidate(); }

void WLXSUITriggerShellLink::setRegistration(std::weak_ptr<WLXSUITriggerRegistration> registration) {
    std::lock_guard lock(mutex_);
    registration_ = std::move(registration);
}

qpc_connection_t WLXSUITriggerShellLink::connectionLocked() {
    if (invalidated_) return nullptr;
    if (connection_) return connection_;
    connection_ = qpc_connection_create_mach_service(WLXSUITriggerMachServiceName, queue_, 0);
    if (!connection_) {
        KESTROS_LOG(log::kWarning, "UI triggers: cannot reach {}", WLXSUITriggerMachServiceName);
        return nullptr;
    }
    std::weak_ptr<WLXSUITriggerShellLink> weak = weak_from_this();
    qpc_connection_set_event_handler(connection_, [weak](qpc_object_t event) {
        if (auto self = weak.lock()) self->handle(event);
    });
    qpc_connection_resume(connection_);
    // A new connection carries every registration made so far (the first one carries none yet).
    registerAllLocked();
    return connection_;
}

// Registrations ask for an answer: an answer shows that the shell took this process.
void WLXSUITriggerShellLink::sendLocked(const qpc_connection_t& c, const qpc_object_t& message) {
    std::weak_ptr<WLXSUITriggerShellLink> weak = weak_from_this();
    qpc_connection_send_message_with_reply(c, message, nullptr, [weak](qpc_object_t reply) {
        if (qpc_get_type(reply) != QPC_TYPE_DICTIONARY) return;
        auto self = weak.lock();
        if (!self) return;
        auto answer = WLXSUITriggerReply::from(reply);
        if (!answer.success)
            KESTROS_LOG(log::kWarning, "UI triggers: the shell dropped a registration: {}", answer.error.value_or(""));
        std::lock_guard lock(self->mutex_);
        self->unansweredInterruptions_ = 0;
    });
}

void WLXSUITriggerShellLink::registerAllLocked() {
    if (!connection_) return;
    for (auto& [name, entry] : providers_)
        sendLocked(connection_, WLXSUITriggerProviderRegistration{true, name, entry.usage}.message());
}

void WLXSUITriggerShellLink::addUIProvider(std::shared_ptr<WLXSUIProvider> provider, const std::string& name,
                                           const std::optional<std::string>& englishUsage) {
    if (!provider || name.empty()) return;
    std::lock_guard lock(mutex_);
    const bool fresh = !connection_;
    providers_[name] = Entry{std::move(provider), englishUsage.value_or("")};
    auto c = connectionLocked();
    // A fresh connection has sent the whole table, this entry included.
    if (c && !fresh) sendLocked(c, WLXSUITriggerProviderRegistration{true, name, englishUsage.value_or("")}.message());
}

void WLXSUITriggerShellLink::removeUIProvider(const std::shared_ptr<WLXSUIProvider>& provider,
                                              const std::string& name) {
    std::lock_guard lock(mutex_);
    auto it = providers_.find(name);
    // Only the provider stored under the name removes it, as in the shell.
    if (it == providers_.end() || it->second.provider != provider) return;
    providers_.erase(it);
    const bool fresh = !connection_;
    auto c = connectionLocked();
    if (c && !fresh) sendLocked(c, WLXSUITriggerProviderRegistration{false, name, std::nullopt}.message());
}

std::map<std::string, std::string> WLXSUITriggerShellLink::registeredUsages() const {
    std::lock_guard lock(mutex_);
    std::map<std::string, std::string> out;
    for (auto& [name, entry] : providers_) out[name] = entry.usage;
    return out;
}

uint64_t WLXSUITriggerShellLink::requestsServed() const {
    std::lock_guard lock(mutex_);
    return served_;
}

void WLXSUITriggerShellLink::invalidate() {
    qpc_connection_t c;
    {
        std::lock_guard lock(mutex_);
        invalidated_ = true;
        c.swap(connection_);
    }
    if (c) qpc_connection_cancel(c);
}

void WLXSUITriggerShellLink::handle(const qpc_object_t& event) {
    if (qpc_get_type(event) == QPC_TYPE_ERROR) {
        std::lock_guard lock(mutex_);
        if (event == QPC_ERROR_CONNECTION_INTERRUPTED) {
            const uint64_t generation = ++retryGeneration_;
            const int n = ++unansweredInterruptions_;
            if (n == 1) {
                // The shell started again and knows nothing of this process: register everything anew.
                KESTROS_LOG(log::kNotice, "UI triggers: the shell's service restarted; registering {} trigger(s) again",
                            providers_.size());
                registerAllLocked();
                return;
            }
            // Cut off again before any answer: most likely refused. Ask again after a pause.
            time::Duration delay = kFirstRetryDelay;
            for (int i = 2; i < n && delay < kMaxRetryDelay; ++i) delay *= 2;
            delay = std::min(delay, kMaxRetryDelay);
            KESTROS_LOG(log::kWarning, "UI triggers: the shell's service cut this process off; asking again in {} s",
                        std::chrono::duration_cast<std::chrono::seconds>(delay).count());
            std::weak_ptr<WLXSUITriggerShellLink> weak = weak_from_this();
            queue_->after(delay, [weak, generation] {
                auto self = weak.lock();
                if (!self) return;
                std::lock_guard lock(self->mutex_);
                if (self->retryGeneration_ == generation) self->registerAllLocked();
            });
        } else if (event == QPC_ERROR_CONNECTION_INVALID && !invalidated_) {
            KESTROS_LOG(log::kWarning, "UI triggers: {} is not available", WLXSUITriggerMachServiceName);
            connection_.reset();
        }
        return;
    }
    if (WLXSUITriggerMessageKindOf(event) != WLXSUITriggerMessageKind::RequestUITrigger) {
        KESTROS_LOG(log::kDebug, "UI triggers: dropping a message of the shell that is not a trigger request");
        return;
    }
    {
        std::lock_guard lock(mutex_);
        unansweredInterruptions_ = 0;
    }
    serve(event);
}

void WLXSUITriggerShellLink::serve(const qpc_object_t& message) {
    auto reply = qpc_dictionary_create_reply(message);
    auto remote = qpc_dictionary_get_remote_connection(message);
    auto request = WLXSUITriggerRequest::from(message);
    // Providers are called on the main queue, as inside the shell.
    std::weak_ptr<WLXSUITriggerShellLink> weak = weak_from_this();
    dispatch::Queue::main()->async([weak, reply, remote, request] {
        auto answered = std::make_shared<std::atomic<bool>>(false);
        auto answer = [reply, remote, answered](bool success, const std::optional<std::string>& error) {
            if (answered->exchange(true)) return;  // one answer per request
            if (!reply || !remote) return;
            WLXSUITriggerReply{success, error}.fill(reply);
            qpc_connection_send_message(remote, reply);
        };
        auto self = weak.lock();
        if (!self) {
            answer(false, std::string(kWLXSUITriggerProviderGone));
            return;
        }
        std::shared_ptr<WLXSUIProvider> provider;
        std::shared_ptr<WLXSUITriggerRegistration> registration;
        {
            std::lock_guard lock(self->mutex_);
            if (auto it = self->providers_.find(request.name); it != self->providers_.end()) provider = it->second.provider;
            registration = self->registration_.lock();
            if (provider) ++self->served_;
        }
        if (!provider) {
            answer(false, std::string("UI Provider not found"));
            return;
        }
        if (!registration) registration = WLXSUITriggerRegistration::sharedInstance();
        provider->requestUITrigger(*registration, request.name, request.dictionary, request.reason, answer);
    });
}

}  // namespace kestros::wlx

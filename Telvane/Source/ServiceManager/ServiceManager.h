#pragma once
// The daemon's registry of long-lived components. It boots every registered service and starts
// them, and shuts the daemon down in ordered stages, each in a notify and a perform phase. Every
// wait is a dispatch group that services hold tokens of, bounded at 12 s; a time-out only logs.
#include <cstdint>
#include <cstdlib>
#include <cxxabi.h>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "kestros/dispatch/Group.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/fku/SharedSynchronizable.h"
#include "kestros/fku/Singleton.h"

enum ShutdownStage : uint8_t {
    kShutdownBegin = 0,
    kQpcServices = 1,
    kQmiServices = 2,
    kBaseband = 3,
    kShutdownEnd = 4,
    kLoggingSystem = 5,
};

// "kShutdownBegin" ...; "???" above kLoggingSystem.
const char* getShutdownStageName(unsigned stage);

class ServiceManager : public fku::SharedLoggable<ServiceManager>, public fku::Singleton<ServiceManager> {
public:
    using Group = kestros::dispatch::Group;
    using Token = Group::Token;

    // What a service gets for one stage: hold a copy of notify to be waited for before the
    // perform phase; schedule perform-phase work behind gate (scheduleOnGate).
    struct GroupTokens {
        Token notify;
        Token gate;
        Token perform;
        // Handles (no entries) of the groups, for scheduling behind the gate.
        Group gateGroup;
        Group performGroup;
    };

    class Service {
    public:
        virtual ~Service() = default;
        virtual std::string getName() const = 0;
        // The stages the service takes part in; a stage named twice is called twice.
        virtual std::vector<ShutdownStage> getShutdownStages() const = 0;
        // A service with start-up work outstanding keeps a token of bootstrapGroup until it is done.
        virtual void bootstrap(Group bootstrapGroup) = 0;
        // Once every service bootstrapped (or the wait timed out).
        virtual void start() = 0;
        // Must return promptly; work goes to the service's own queue.
        virtual void shutdown(ShutdownStage stage, const GroupTokens& tokens) = 0;
    };

    class FunctorShutdownService;
    template <class T>
    class ShutdownService;
    template <class T>
    class FullService;

    static constexpr kestros::dispatch::Duration kWaitLimit = std::chrono::seconds(12);

    static std::shared_ptr<ServiceManager> create();
    using fku::Singleton<ServiceManager>::instance;

    // Takes ownership; the append is queued, so a service added before bootstrap is seen by it.
    void addService(std::unique_ptr<Service> service);
    // Runs f off the manager's queue in the perform phase of stage.
    void addShutdownFunctor(std::string name, ShutdownStage stage, std::function<void()> f);

    // The group completes when every service bootstrapped (or timed out) and was started.
    Group bootstrap();
    // The group completes when every stage has finished.
    Group shutdown();

    // Runs work on queue once the stage's gate opens; the perform phase waits for it.
    static void scheduleOnGate(const GroupTokens& tokens, const kestros::dispatch::QueuePtr& queue,
                               kestros::dispatch::Block work);
    // The same; work gets its own perform token to keep the phase open for asynchronous work.
    static void scheduleOnGateWithToken(const GroupTokens& tokens, const kestros::dispatch::QueuePtr& queue,
                                        std::function<void(Token)> work);
    // Another name for scheduleOnGate that some components use.
    static void notifyWhenDone(const GroupTokens& tokens, const kestros::dispatch::QueuePtr& queue,
                               kestros::dispatch::Block work) {
        scheduleOnGate(tokens, queue, std::move(work));
    }

    ServiceManager();
    ~ServiceManager() override;

private:
    void runBootstrap_sync();
    void runShutdown_sync();

    std::vector<std::unique_ptr<Service>> services_;
};

namespace service_detail {
template <class T>
std::string className() {
    int status = 0;
    char* name = abi::__cxa_demangle(typeid(T).name(), nullptr, nullptr, &status);
    std::string out = status == 0 && name ? name : typeid(T).name();
    std::free(name);
    return out;
}

template <class T, class = void>
struct HasOwnStages : std::false_type {};
template <class T>
struct HasOwnStages<T, std::void_t<decltype(std::declval<const T&>().getShutdownStages())>> : std::true_type {};
}  // namespace service_detail

class ServiceManager::FunctorShutdownService : public ServiceManager::Service {
public:
    FunctorShutdownService(std::string name, ShutdownStage stage, std::function<void()> f)
        : name_(std::move(name)), stage_(stage), f_(std::move(f)) {}
    std::string getName() const override { return name_; }
    std::vector<ShutdownStage> getShutdownStages() const override { return {stage_}; }
    void bootstrap(Group) override {}
    void start() override {}
    void shutdown(ShutdownStage stage, const GroupTokens& tokens) override;

private:
    std::string name_;
    ShutdownStage stage_;
    std::function<void()> f_;
};

// A component that takes part in shutdown only. The component answers one of
//   shutdown(ShutdownStage, const GroupTokens&), shutdown(const GroupTokens&), shutdown(Token)
// (the last is given a perform token, on the default global queue once the gate opens). Its
// stages come from its own getShutdownStages() or from the adapter's constructor.
template <class T>
class ServiceManager::ShutdownService : public ServiceManager::Service {
public:
    ShutdownService(std::shared_ptr<T> component, std::vector<ShutdownStage> stages,
                    std::string name = service_detail::className<T>())
        : component_(std::move(component)), stages_(std::move(stages)), name_(std::move(name)) {}
    explicit ShutdownService(std::shared_ptr<T> component, std::string name = service_detail::className<T>())
        : component_(std::move(component)), name_(std::move(name)) {
        static_assert(service_detail::HasOwnStages<T>::value, "give the stages when the component has none");
        if constexpr (service_detail::HasOwnStages<T>::value) stages_ = component_->getShutdownStages();
    }

    std::string getName() const override { return name_; }
    std::vector<ShutdownStage> getShutdownStages() const override { return stages_; }
    void bootstrap(Group) override {}
    void start() override {}
    void shutdown(ShutdownStage stage, const GroupTokens& tokens) override {
        if constexpr (requires(T& c) { c.shutdown(stage, tokens); }) {
            component_->shutdown(stage, tokens);
        } else if constexpr (requires(T& c) { c.shutdown(tokens); }) {
            component_->shutdown(tokens);
        } else {
            static_assert(requires(T& c, Token t) { c.shutdown(std::move(t)); }, "no shutdown operation");
            std::shared_ptr<T> c = component_;
            scheduleOnGateWithToken(tokens, kestros::dispatch::Queue::global(),
                                    [c](Token perform) { c->shutdown(std::move(perform)); });
        }
    }

protected:
    const std::shared_ptr<T>& component() const { return component_; }

private:
    std::shared_ptr<T> component_;
    std::vector<ShutdownStage> stages_;
    std::string name_;
};

// A component that also boots: it is given a token of the bootstrap group through its
// bootstrap(Token) and keeps a copy while its start-up work is outstanding.
template <class T>
class ServiceManager::FullService : public ServiceManager::ShutdownService<T> {
public:
    using ServiceManager::ShutdownService<T>::ShutdownService;
    void bootstrap(Group bootstrapGroup) override {
        Token token = bootstrapGroup.token();
        this->component()->bootstrap(token);
    }
};

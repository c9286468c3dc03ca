#pragma once
// Client assertions: named, counted holdings that clients take through requests and the server
// drops when their connection closes. One object per kind, registered with the server under its
// name; holders and hooks live on the kind's own queue "<name>::assertion".
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kestros/dispatch/Queue.h"
#include "kestros/fku/SharedSynchronizable.h"
#include "kestros/qpc/Api.h"

class TVNQpcAssertionBase : public fku::SharedLoggable<TVNQpcAssertionBase>,
                            public std::enable_shared_from_this<TVNQpcAssertionBase> {
public:
    using qpc_object_t = kestros::qpc::qpc_object_t;

    struct Holder {
        std::string holderName;
        qpc_object_t owner;  // the client connection
    };
    using StateCallback = std::function<void(bool held)>;
    using HolderCallback = std::function<void(const std::string& holderName, bool added)>;

    ~TVNQpcAssertionBase() override;

    const std::string& getAssertionName() const { return name_; }

    // Queued on the assertion's queue. An owner that is not a connection adds nothing.
    void add(const qpc_object_t& owner, const std::string& holderName);
    // Drops the first holding of owner (a connection; anything else does nothing).
    void remove(const qpc_object_t& owner);
    // Drops every holding of owner, one after the other, each with the full removal steps.
    void removeAll(const qpc_object_t& owner);
    // Synchronously on the assertion's queue: the holder names in holder order.
    std::vector<std::string> getHolderNames() const;

    // Callbacks run asynchronously on their queue: state ones on the first holder (true) and
    // when the last leaves (false), holder ones for every holder added or removed.
    void addStateCallback(kestros::dispatch::QueuePtr queue, StateCallback callback);
    void addHolderCallback(kestros::dispatch::QueuePtr queue, HolderCallback callback);

protected:
    // name: the registry key; logModule: the log module whose logger the kind writes to.
    TVNQpcAssertionBase(const std::string& name, const std::string& logModule);

    // Hooks, on the assertion's queue. The holder list is empty.
    virtual void onAllReleased_sync() {}
    // A holder is about to be removed.
    virtual void onRemoval_sync(const qpc_object_t& owner, const Holder& holder) {
        (void)owner;
        (void)holder;
    }
    // Whether the new holder is accepted.
    virtual bool onAddition_sync(const qpc_object_t& owner, const std::string& holderName) {
        (void)owner;
        (void)holderName;
        return true;
    }

private:
    struct QueuedStateCallback {
        kestros::dispatch::QueuePtr queue;
        StateCallback callback;
    };
    struct QueuedHolderCallback {
        kestros::dispatch::QueuePtr queue;
        HolderCallback callback;
    };

    void add_sync(const qpc_object_t& owner, const std::string& holderName);
    bool removeOne_sync(const qpc_object_t& owner);
    void runStateCallbacks_sync(bool held);
    void runHolderCallbacks_sync(const std::string& holderName, bool added);

    const std::string name_;
    std::vector<Holder> holders_;
    std::vector<std::shared_ptr<QueuedStateCallback>> stateCallbacks_;
    std::vector<std::shared_ptr<QueuedHolderCallback>> holderCallbacks_;
};

// The class each kind T derives from; it makes the kind's shared pointer (destroyed on the
// kind's own queue, its logger registered with the log server).
template <class T>
class TVNQpcAssertion : public TVNQpcAssertionBase {
public:
    template <class... Args>
    static std::shared_ptr<T> make_shared_ptr(Args&&... args) {
        return fku::adopt_shared_ptr<T>(new T(std::forward<Args>(args)...));
    }

protected:
    using TVNQpcAssertionBase::TVNQpcAssertionBase;
};

#pragma once
// Sessions: what a client holds while it does NFC work. The hardware manager starts and ends them
// (NFSessionQueue); every call into a session runs on the manager's work queue.
//
// A client names its callback object by an identifier of its choice and gets the session's own
// identifier back; calls to the callback object go over the client's connection, addressed by
// that identifier.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "kestros/base/Object.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/qpc/Interface.h"
#include "tapnard/HardwareManager/NFSessionSecureElementEvents.h"
#include "tapnard/HardwareManager/NFHardwareManagerInterface.h"
#include "tapnard/QPC/Objects/NFTechnologyEvent.h"

namespace tapnard {

class NFSession;

// What manages sessions: the hardware manager.
class NFSessionQueue {
public:
    virtual ~NFSessionQueue() = default;
    // Ends the session and starts the next waiting one.
    virtual void dequeueSession(const std::shared_ptr<NFSession>& session) { dequeueSession(session, true); }
    // Ends the session; the next waiting one starts only when startNextSession.
    virtual void dequeueSession(const std::shared_ptr<NFSession>& session, bool startNextSession) = 0;
};

// The client's callback object of a session, as the daemon sees it. Holds the connection weakly:
// a gone client is simply not called.
class NFSessionRemoteObject : public kestros::Object {
public:
    NFSessionRemoteObject(std::weak_ptr<kestros::qpc::ObjectConnection> connection, uint64_t identifier);
    uint64_t identifier() const { return identifier_; }
    void didStartSession(const NFErrorOrNone& error) const;
    void didDetectField(bool present) const;
    void didDetectTechnology(const NFTechnologyEvent& event) const;
    // Any callback of the client's callbacks protocol (a session kind's own included), addressed
    // by this object's identifier: call<&NFSomeSessionCallbacks::method>(arguments...).
    template <auto M, class... A>
    void call(A&&... arguments) const {
        if (auto c = connection_.lock())
            c->remoteObjectProxy<NFHardwareManagerCallbacks>().call<M>(identifier_, std::forward<A>(arguments)...);
    }
    std::string description() const override;

private:
    std::weak_ptr<kestros::qpc::ObjectConnection> connection_;
    uint64_t identifier_;
};

// Controller events a running session may take; a session that takes them derives from this.
class NFSessionEventHandler {
public:
    virtual ~NFSessionEventHandler() = default;
    virtual void handleFieldChanged(bool present) = 0;
    virtual void handleTechnologyDetected(const std::shared_ptr<NFTechnologyEvent>& event) = 0;
};

class NFSession : public kestros::Object {
public:
    static constexpr const char* kClassName = "_NFSession";

    NFSession(std::shared_ptr<NFSessionRemoteObject> remoteObject, kestros::dispatch::QueuePtr workQueue);
    ~NFSession() override;

    // The routing mode the manager applies when the session gets the controller.
    virtual uint32_t initialRoutingMode() const { return 0; }
    // Just before the session gets the controller (the manager ignores the answer).
    virtual bool willStartSession() { return true; }
    // The session runs. Subclasses call the base first, then tell their client.
    virtual void didStartSession();
    // The session is over; the base ignores the error.
    virtual void didEndSession(const NFErrorOrNone& error);
    // The client's (or the daemon's) request to end the session; the reply, when given, runs
    // once the request is handed to the queue.
    void endSession(std::function<void()> reply) { endSession(std::move(reply), true); }
    // The same with the choice whether the queue then starts its next session (false while a
    // suspended client's sessions are taken away). Subclasses that override it stop their own
    // activity first, then call the base.
    virtual void endSession(std::function<void()> reply, bool startNextSession);

    std::shared_ptr<NFSessionQueue> queue() const;
    void setQueue(std::weak_ptr<NFSessionQueue> queue);
    std::shared_ptr<kestros::qpc::ObjectConnection> connection() const;
    void setConnection(const std::shared_ptr<kestros::qpc::ObjectConnection>& connection);
    const kestros::dispatch::QueuePtr& workQueue() const { return workQueue_; }
    const std::shared_ptr<NFSessionRemoteObject>& remoteObject() const { return remoteObject_; }
    bool didStart() const;
    bool didEnd() const;

    // The identifier the client names the session by (unique in the process).
    uint64_t identifier() const { return identifier_; }
    std::string className() const override { return kClassName; }
    std::string description() const override;

protected:
    virtual const char* sessionClassName() const { return kClassName; }

private:
    mutable std::recursive_mutex lock_;
    bool didStart_ = false;
    bool didEnd_ = false;
    std::weak_ptr<NFSessionQueue> queue_;
    std::weak_ptr<kestros::qpc::ObjectConnection> connection_;
    kestros::dispatch::QueuePtr workQueue_;
    std::shared_ptr<NFSessionRemoteObject> remoteObject_;
    uint64_t identifier_;
};

// Tells its client about fields and readers while it runs; never takes the controller.
class NFFieldDetectSession : public NFSession, public NFSessionEventHandler {
public:
    static constexpr const char* kClassName = "_NFFieldDetectSession";
    using NFSession::NFSession;
    void didStartSession() override;
    void handleFieldChanged(bool present) override;
    void handleTechnologyDetected(const std::shared_ptr<NFTechnologyEvent>& event) override;
    std::string className() const override { return kClassName; }

protected:
    const char* sessionClassName() const override { return kClassName; }
};

// Routes the field to the UICC while it holds the controller.
class NFContactlessUICCSession : public NFSession, public NFSessionEventHandler, public NFSessionSecureElementEvents {
public:
    static constexpr const char* kClassName = "_NFContactlessUICCSession";
    static constexpr uint32_t kRoutingModeUICC = 3;
    using NFSession::NFSession;
    uint32_t initialRoutingMode() const override { return kRoutingModeUICC; }
    void didStartSession() override;
    void handleFieldChanged(bool present) override;
    void handleTechnologyDetected(const std::shared_ptr<NFTechnologyEvent>& event) override;
    // Takes a selection and does nothing with it.
    bool handleSelectEvent(const std::string&) override { return true; }
    std::string className() const override { return kClassName; }

protected:
    const char* sessionClassName() const override { return kClassName; }
};

}  // namespace tapnard

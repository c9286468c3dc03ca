#pragma once

// A client of one baseband message service, reached over a loopback "modem" endpoint. Every
// handler runs on the client's queue. Requests and indications cross the endpoint as encoded
// bytes, so a peer sees exactly what a modem would.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kestros/dispatch/Group.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/qmi/MessageBase.h"
#include "kestros/qmi/Tlv.h"

namespace kestros::qmi {

// QMI error codes the library names; 0 is success.
enum QmiError : int32_t {
    kQmiErrNone = 0,
    kQmiErrMalformedMsg = 1,
    kQmiErrNoMemory = 2,
    kQmiErrInternal = 3,
    kQmiErrAborted = 4,
    kQmiErrInvalidArg = 0x30,
    kQmiErrNotSupported = 0x5e,
    kQmiErrTimeout = 0x1000,      // no answer within the request's time-out
    kQmiErrNotStarted = 0x1001,   // the client has no server (not started, or the server left)
};
// "QMI_ERR_NONE" ... ; "QMI_ERR_UNKNOWN(<n>)" for others.
std::string qmiErrorName(int32_t error);

class Endpoint;

class Client : public std::enable_shared_from_this<Client> {
public:
    using Handler = std::function<void()>;
    using IndicationHandler = std::function<void(const Message&)>;
    using ResponseHandler = std::function<void(int32_t error, const Message& response)>;
    using ParseErrorHandler = std::function<void(const Error&)>;

    // endpoint names the modem end ("voice", "ims", ...).
    static std::shared_ptr<Client> create(std::string name, uint32_t serviceType, dispatch::QueuePtr queue,
                                          std::string endpoint);
    ~Client();

    // The client's events, by the numbers the library reports them with.
    enum Event : int32_t {
        kEventStopped = 1,
        kEventStarted = 2,
        kEventError = 5,
    };
    // One block per event; a later one replaces it. The info form gets the error code (an
    // int32_t) for kEventError and null otherwise; the group form gets a group it may enter to
    // hold the event's work open.
    void setHandler(Event event, std::function<void()> block);
    void setHandler(Event event, std::function<void(const void* info)> block);
    void setHandler(Event event, std::function<void(dispatch::Group* group)> block);
    // The indication of that id as a service message; replaces an earlier handler of the id.
    void setIndHandler(uint16_t messageId, std::function<void(const QMIServiceMsg&)> block);

    class SendProxy;
    // Sends the handle's service message with its time-out; its reply block (if any) runs once
    // with the reply or, when the exchange failed, a service message holding only the error.
    void send(SendProxy& proxy);

    const std::string& name() const { return name_; }
    uint32_t serviceType() const { return serviceType_; }

    void setStartedHandler(Handler h);
    void setStoppedHandler(Handler h);
    void setServerErrorHandler(std::function<void(int32_t)> h);
    // wakesSystem is recorded for the baseband; nothing sleeps here.
    void setIndicationHandler(uint16_t messageId, bool wakesSystem, IndicationHandler h);
    // Indications and responses that do not parse go here (and are dropped).
    void setParseErrorHandler(ParseErrorHandler h);

    // Connects to the endpoint's server for the service; the started handler runs once it is
    // there, the server-error handler (kQmiErrNotStarted) when there is none.
    void start();
    void stop();
    bool started() const;

    // The handler gets exactly one answer: the server's, kQmiErrTimeout after timeoutMs, or
    // kQmiErrNotStarted at once without a server.
    void send(uint16_t messageId, std::vector<Tlv> tlvs, uint32_t timeoutMs, ResponseHandler handler);

    // ---- the endpoint side ----
    void deliverIndication(const Bytes& bytes);
    void deliverResponse(uint32_t transaction, int32_t error, const Bytes& bytes);
    void serverGone();
    bool wakesSystem(uint16_t messageId) const;

private:
    Client(std::string name, uint32_t serviceType, dispatch::QueuePtr queue, std::string endpoint);
    void complete(uint32_t transaction, int32_t error, const Message& response);

    std::string name_;
    uint32_t serviceType_;
    dispatch::QueuePtr queue_;
    std::string endpoint_;

    // On the queue (and read by the endpoint under mutex_ for wakes).
    mutable std::mutex mutex_;
    Handler started_, stopped_;
    std::function<void(int32_t)> serverError_;
    ParseErrorHandler parseError_;
    std::map<uint16_t, std::pair<bool, IndicationHandler>> indications_;
    std::map<uint32_t, ResponseHandler> pending_;
    std::shared_ptr<Endpoint> server_;
    uint32_t nextTransaction_ = 1;
};

// A server of one service on a named endpoint (the fake baseband is one). The endpoint registry
// is process-wide; registering a second server for the same endpoint and service replaces it.
class Endpoint : public std::enable_shared_from_this<Endpoint> {
public:
    virtual ~Endpoint() = default;
    // A request's bytes; answer later with respond().
    virtual void receive(const std::shared_ptr<Client>& client, uint32_t transaction, const Bytes& request) = 0;

    static void registerServer(const std::string& endpoint, uint32_t serviceType, std::shared_ptr<Endpoint> server);
    static void unregisterServer(const std::string& endpoint, uint32_t serviceType, const Endpoint* server);
    static std::shared_ptr<Endpoint> find(const std::string& endpoint, uint32_t serviceType);

protected:
    // Clients started against this server, for indications.
    std::vector<std::shared_ptr<Client>> clients() const;
    void attach(const std::shared_ptr<Client>& client);
    void detach(const Client* client);
    friend class Client;

private:
    mutable std::mutex mutex_;
    std::vector<std::weak_ptr<Client>> clients_;
};

// The send handle of one request: the request goes out when the handle that still holds its
// service message is destroyed, so a request built and handed on in one step is sent exactly once,
// at the end of that step.
class Client::SendProxy {
public:
    static constexpr uint32_t kDefaultTimeout = 25000;
    using ReplyBlock = std::function<void(const QMIServiceMsg&)>;

    SendProxy(Client& client, const MutableMessageBase& request);
    // Takes everything: the moved-from handle sends nothing.
    SendProxy(SendProxy&& other) noexcept;
    SendProxy& operator=(SendProxy&&) = delete;
    SendProxy(const SendProxy&) = delete;
    ~SendProxy();

    // Wraps a block taking the typed response (a ResponseBase, or a MessageBase holding the
    // exchange's error; its id checked against the request's) and moves the handle on.
    SendProxy callback(std::function<void(const MessageBase&)> block) &&;

    uint32_t timeout() const { return timeout_; }
    const QMIServiceMsg* serviceMsg() const { return msg_.get(); }
    const ReplyBlock* replyBlock() const { return reply_.get(); }

private:
    friend class Client;
    Client* client_;
    std::unique_ptr<QMIServiceMsg> msg_;
    uint32_t timeout_ = kDefaultTimeout;
    uint32_t flags_ = 0;
    std::unique_ptr<ReplyBlock> reply_;
};

// Installs a block that gets each indication of that id as a received message, its id checked.
void setIndHandler(Client& client, uint16_t messageId, std::function<void(const MessageBase&)> block);

}  // namespace kestros::qmi

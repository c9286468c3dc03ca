/*
 * Connects clients to servers registered under an endpoint name and service type, and carries
 * encoded messages between them. Starting, stopping, sending and delivering all post blocks to the
 * client's queue, so parsing and handler calls happen there and not in the caller. A request waits
 * in pending_ under its transaction number until an answer, its time-out or the loss of the server
 * removes it and runs its handler. Handlers are taken out under mutex_ but run after it is
 * released, so they may call back into the client. SendProxy puts a handle on top that sends when
 * it is destroyed.
 */
#include "kestros/qmi/Client.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "kestros/log/Log.h"

namespace kestros::qmi {
namespace {

// Holds strong references, so a registered server lives at least until its entry is replaced or
// unregistered.
struct Registry {
    std::mutex mutex;
    std::map<std::pair<std::string, uint32_t>, std::shared_ptr<Endpoint>> servers;
};
Registry& registry() {
    static Registry* r = new Registry;  // outlives every static client
    return *r;
}

}  // namespace

std::string qmiErrorName(int32_t error) {
    switch (error) {
    case kQmiErrNone: return "QMI_ERR_NONE";
    case kQmiErrMalformedMsg: return "QMI_ERR_MALFORMED_MSG";
    case kQmiErrNoMemory: return "QMI_ERR_NO_MEMORY";
    case kQmiErrInternal: return "QMI_ERR_INTERNAL";
    case kQmiErrAborted: return "QMI_ERR_ABORTED";
    case kQmiErrInvalidArg: return "QMI_ERR_INVALID_ARG";
    case kQmiErrNotSupported: return "QMI_ERR_NOT_SUPPORTED";
    case kQmiErrTimeout: return "QMI_ERR_TIMEOUT";
    case kQmiErrNotStarted: return "QMI_ERR_NOT_STARTED";
    default: return "QMI_ERR_UNKNOWN(" + std::to_string(error) + ")";
    }
}

// ---- Endpoint ----

void Endpoint::registerServer(const std::string& endpoint, uint32_t serviceType, std::shared_ptr<Endpoint> server) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    // Assignment replaces a server already registered under the same key, so the last registration
    // wins.
    r.servers[{endpoint, serviceType}] = std::move(server);
}

// Removes the entry only while it still points at this server. An old server that leaves late
// therefore cannot unregister the one that replaced it.
void Endpoint::unregisterServer(const std::string& endpoint, uint32_t serviceType, const Endpoint* server) {
    auto& r = registry();
    std::shared_ptr<Endpoint> gone;  // released outside the lock
    // Must stay declared after gone: locals are destroyed in reverse order, so the mutex is
    // released before the server can be destroyed.
    std::lock_guard lock(r.mutex);
    auto it = r.servers.find({endpoint, serviceType});
    if (it != r.servers.end() && it->second.get() == server) {
        gone = std::move(it->second);
        r.servers.erase(it);
    }
}

std::shared_ptr<Endpoint> Endpoint::find(const std::string& endpoint, uint32_t serviceType) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.servers.find({endpoint, serviceType});
    return it == r.servers.end() ? nullptr : it->second;
}

// Gives strong references to the clients still alive, so the caller can walk the result without
// the lock while others attach or detach. Expired entries are skipped here and dropped by detach.
std::vector<std::shared_ptr<Client>> Endpoint::clients() const {
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<Client>> out;
    for (const auto& w : clients_)
        if (auto c = w.lock()) out.push_back(std::move(c));
    return out;
}

void Endpoint::attach(const std::shared_ptr<Client>& client) {
    std::lock_guard lock(mutex_);
    // Kept weak because the client holds its server strongly; strong pointers both ways would keep
    // both alive.
    clients_.push_back(client);
}

// Drops expired entries as well as the given client. The destructor of Client relies on this: by
// then the weak pointer no longer locks, so comparing addresses alone would miss the entry.
void Endpoint::detach(const Client* client) {
    std::lock_guard lock(mutex_);
    std::erase_if(clients_, [&](const std::weak_ptr<Client>& w) {
        auto c = w.lock();
        return !c || c.get() == client;
    });
}

// ---- Client ----

Client::Client(std::string name, uint32_t serviceType, dispatch::QueuePtr queue, std::string endpoint)
    : name_(std::move(name)), serviceType_(serviceType), queue_(std::move(queue)), endpoint_(std::move(endpoint)) {}

// A client has to be owned by a shared_ptr, since weak_from_this would otherwise give an empty
// pointer and the posted blocks would return without doing their work.
std::shared_ptr<Client> Client::create(std::string name, uint32_t serviceType, dispatch::QueuePtr queue,
                                       std::string endpoint) {
    return std::shared_ptr<Client>(new Client(std::move(name), serviceType, std::move(queue), std::move(endpoint)));
}

Client::~Client() {
    if (server_) server_->detach(this);
}

void Client::setStartedHandler(Handler h) {
    std::lock_guard lock(mutex_);
    started_ = std::move(h);
}
void Client::setStoppedHandler(Handler h) {
    std::lock_guard lock(mutex_);
    stopped_ = std::move(h);
}
void Client::setServerErrorHandler(std::function<void(int32_t)> h) {
    std::lock_guard lock(mutex_);
    serverError_ = std::move(h);
}
void Client::setIndicationHandler(uint16_t messageId, bool wakesSystem, IndicationHandler h) {
    std::lock_guard lock(mutex_);
    // Replaces both the flag and the handler of an earlier registration for the same id.
    indications_[messageId] = {wakesSystem, std::move(h)};
}
void Client::setParseErrorHandler(ParseErrorHandler h) {
    std::lock_guard lock(mutex_);
    parseError_ = std::move(h);
}

bool Client::wakesSystem(uint16_t messageId) const {
    std::lock_guard lock(mutex_);
    auto it = indications_.find(messageId);
    return it != indications_.end() && it->second.first;
}

bool Client::started() const {
    std::lock_guard lock(mutex_);
    return server_ != nullptr;
}

// The lookup runs on the queue, so started() stays false until that block has run.
void Client::start() {
    // Weak, so that a waiting block does not prolong the client's life; if the client is gone by
    // then, the block does nothing.
    std::weak_ptr<Client> weak = weak_from_this();
    queue_->async([weak] {
        auto self = weak.lock();
        if (!self) return;
        auto server = Endpoint::find(self->endpoint_, self->serviceType_);
        Handler started;
        std::function<void(int32_t)> error;
        {
            std::lock_guard lock(self->mutex_);
            // A start while a server is already held changes nothing and does not run the started
            // handler again.
            if (self->server_) return;
            // Null is stored too when the lookup fails. The client then counts as not started, and
            // a later start looks again.
            self->server_ = server;
            started = self->started_;
            error = self->serverError_;
        }
        if (server) {
            // Attached before the started handler runs, so the server can already reach this
            // client when the handler acts.
            server->attach(self);
            if (started) started();
        } else {
            KESTROS_LOG(log::kErr, "qmi: {}: no server for service {} on endpoint \"{}\"", self->name_,
                        self->serviceType_, self->endpoint_);
            if (error) error(kQmiErrNotStarted);
        }
    });
}

void Client::stop() {
    std::weak_ptr<Client> weak = weak_from_this();
    queue_->async([weak] {
        // Takes the same path as a server that leaves. serverGone posts a block of its own, so the
        // teardown happens in a later block than this one.
        if (auto self = weak.lock()) self->serverGone();
    });
}

void Client::serverGone() {
    std::weak_ptr<Client> weak = weak_from_this();
    queue_->async([weak] {
        auto self = weak.lock();
        if (!self) return;
        std::shared_ptr<Endpoint> server;
        std::map<uint32_t, ResponseHandler> pending;
        Handler stopped;
        {
            std::lock_guard lock(self->mutex_);
            // The server and the pending requests leave under one lock. A late answer or time-out
            // then finds no entry in complete, and no request is answered twice.
            server = std::move(self->server_);
            self->server_.reset();
            pending.swap(self->pending_);
            stopped = self->stopped_;
        }
        // No server means the client never started or was stopped before. Nothing is lost by
        // returning: send adds to pending_ only while a server is held, so pending is empty here.
        if (!server) return;
        server->detach(self.get());
        // Open requests are failed before the stopped handler hears of it.
        for (auto& [id, handler] : pending) handler(kQmiErrNotStarted, Message{});
        if (stopped) stopped();
    });
}

// Encodes before posting, so the block owns finished bytes. The handler runs once, with the
// answer, a time-out or kQmiErrNotStarted, but not at all if the client is destroyed first.
void Client::send(uint16_t messageId, std::vector<Tlv> tlvs, uint32_t timeoutMs, ResponseHandler handler) {
    Bytes bytes = encodeMessage(Message{messageId, std::move(tlvs)});
    std::weak_ptr<Client> weak = weak_from_this();
    queue_->async([weak, messageId, bytes = std::move(bytes), timeoutMs, handler = std::move(handler)]() mutable {
        auto self = weak.lock();
        if (!self) return;
        std::shared_ptr<Endpoint> server;
        uint32_t transaction = 0;
        {
            std::lock_guard lock(self->mutex_);
            server = self->server_;
            if (server) {
                transaction = self->nextTransaction_++;
                // The handler is moved away only in this branch. Without a server it is still in
                // the block and can be called below.
                self->pending_[transaction] = std::move(handler);
            }
        }
        if (!server) {
            if (handler) handler(kQmiErrNotStarted, Message{messageId, {}});
            return;
        }
        // An answer does not cancel this timer. It fires regardless, and complete then finds the
        // transaction gone and returns.
        self->queue_->after(std::chrono::milliseconds(timeoutMs), [weak, transaction, messageId] {
            if (auto s = weak.lock()) s->complete(transaction, kQmiErrTimeout, Message{messageId, {}});
        });
        server->receive(self, transaction, bytes);
    });
}

// Answers and time-outs both end here, and erasing the entry under the lock decides between them:
// the first to arrive gets the handler, the second finds nothing.
void Client::complete(uint32_t transaction, int32_t error, const Message& response) {
    ResponseHandler handler;
    {
        std::lock_guard lock(mutex_);
        auto it = pending_.find(transaction);
        if (it == pending_.end()) return;  // answered already (or timed out)
        handler = std::move(it->second);
        pending_.erase(it);
    }
    if (handler) handler(error, response);
}

void Client::deliverResponse(uint32_t transaction, int32_t error, const Bytes& bytes) {
    std::weak_ptr<Client> weak = weak_from_this();
    queue_->async([weak, transaction, error, bytes] {
        auto self = weak.lock();
        if (!self) return;
        auto parsed = parseMessage(bytes);
        if (!parsed) {
            ParseErrorHandler pe;
            {
                std::lock_guard lock(self->mutex_);
                pe = self->parseError_;
            }
            KESTROS_LOG(log::kErr, "qmi: {}: dropping a response that does not parse: {}", self->name_,
                        parsed.error().localizedDescription());
            if (pe) pe(parsed.error());
            // Ends the request now with kQmiErrMalformedMsg; otherwise the caller would wait for
            // the time-out and be told the wrong reason.
            self->complete(transaction, kQmiErrMalformedMsg, Message{});
            return;
        }
        self->complete(transaction, error, *parsed);
    });
}

// An indication carries no transaction, so its message id alone picks the handler. One without a
// handler is dropped without a log entry.
void Client::deliverIndication(const Bytes& bytes) {
    std::weak_ptr<Client> weak = weak_from_this();
    queue_->async([weak, bytes] {
        auto self = weak.lock();
        if (!self) return;
        auto parsed = parseMessage(bytes);
        IndicationHandler handler;
        ParseErrorHandler pe;
        {
            std::lock_guard lock(self->mutex_);
            pe = self->parseError_;
            if (parsed) {
                auto it = self->indications_.find(parsed->id);
                if (it != self->indications_.end()) handler = it->second.second;
            }
        }
        if (!parsed) {
            KESTROS_LOG(log::kErr, "qmi: {}: dropping an indication that does not parse: {}", self->name_,
                        parsed.error().localizedDescription());
            if (pe) pe(parsed.error());
            return;
        }
        if (handler) handler(*parsed);
    });
}

}  // namespace kestros::qmi

namespace kestros::qmi {

void Client::setHandler(Event event, std::function<void()> block) {
    switch (event) {
    case kEventStarted: setStartedHandler(std::move(block)); break;
    case kEventStopped: setStoppedHandler(std::move(block)); break;
    case kEventError:
        // An empty block is passed on as nullptr. Wrapped in the lambda it would look like a set
        // handler and throw std::bad_function_call when run.
        setServerErrorHandler(block ? std::function<void(int32_t)>([block](int32_t) { block(); }) : nullptr);
        break;
    }
}

// For kEventError, info points at the int32_t error code and is valid only during the call; for
// the other events it is null.
void Client::setHandler(Event event, std::function<void(const void* info)> block) {
    if (!block) return setHandler(event, std::function<void()>());
    if (event == kEventError) {
        setServerErrorHandler([block](int32_t error) { block(&error); });
        return;
    }
    setHandler(event, std::function<void()>([block] { block(nullptr); }));
}

void Client::setHandler(Event event, std::function<void(dispatch::Group* group)> block) {
    if (!block) return setHandler(event, std::function<void()>());
    // Every run gets a new Group on the stack, so the block must not keep the pointer after it
    // returns.
    setHandler(event, std::function<void()>([block] {
                   dispatch::Group group;
                   block(&group);
               }));
}

void Client::setIndHandler(uint16_t messageId, std::function<void(const QMIServiceMsg&)> block) {
    setIndicationHandler(messageId, false, [block = std::move(block)](const Message& m) {
        // The temporary message lives until the end of this statement, so the block must copy what
        // it wants to keep.
        if (block) block(*QMIServiceMsg::received(m));
    });
}

// Takes the message out of the handle, so a second call for the same handle finds none and returns
// at the top.
void Client::send(SendProxy& proxy) {
    if (!proxy.msg_) return;
    const uint16_t id = proxy.msg_->messageId();
    // The library keeps its own copy: the handle releases its block right after.
    std::shared_ptr<SendProxy::ReplyBlock> reply;
    if (proxy.reply_ && *proxy.reply_) reply = std::make_shared<SendProxy::ReplyBlock>(*proxy.reply_);
    std::vector<Tlv> tlvs = proxy.msg_->message().tlvs;
    proxy.msg_.reset();
    // A refusal by the baseband has an error and TLV 0x02, and is passed on as a received message.
    // A time-out arrives with no TLVs and becomes a failed one, which callback can tell apart.
    send(id, std::move(tlvs), proxy.timeout_, [id, reply](int32_t error, const Message& response) {
        if (!reply) return;
        // A baseband answer always carries its result TLV; without one the exchange itself failed.
        if (error != 0 && response.find(0x02) == nullptr) {
            (*reply)(*QMIServiceMsg::failed(id, error));
            return;
        }
        (*reply)(*QMIServiceMsg::received(response));
    });
}

// The request is serialized here, so changing it afterwards does not alter what is sent. Only a
// plain pointer to the client is kept, so the client must outlive the handle.
Client::SendProxy::SendProxy(Client& client, const MutableMessageBase& request)
    : client_(&client), msg_(QMIServiceMsg::create(request)) {}

// Emptying msg_ is what stops the source from sending in its destructor; client_ and timeout_ are
// merely copied.
Client::SendProxy::SendProxy(SendProxy&& other) noexcept
    : client_(other.client_),
      msg_(std::move(other.msg_)),
      timeout_(other.timeout_),
      flags_(std::exchange(other.flags_, 0)),
      reply_(std::move(other.reply_)) {}

Client::SendProxy::~SendProxy() {
    if (msg_ && client_) client_->send(*this);
    reply_.reset();
}

// The message moves into the returned handle, and the one left behind sends nothing. If the result
// is not kept, the request goes out at the end of the full expression.
Client::SendProxy Client::SendProxy::callback(std::function<void(const MessageBase&)> block) && {
    const uint16_t expected = msg_ ? msg_->messageId() : 0;
    reply_ = std::make_unique<ReplyBlock>([expected, block = std::move(block)](const QMIServiceMsg& m) {
        std::unique_ptr<MessageBase> response;
        // A received message is parsed again from its bytes so that ResponseBase can read the
        // result TLV. A failed exchange has only an id and an error to pass on.
        if (!m.hasTransportError())
            response = std::make_unique<ResponseBase>(m.serialize());
        else
            response = std::make_unique<MessageBase>(m.messageId(), m.getNewError());
        // An answer under another id still reaches the block, but without TLVs and with an error
        // set.
        response->validateMsgId(expected);
        if (block) block(*response);
    });
    return SendProxy(std::move(*this));
}

void setIndHandler(Client& client, uint16_t messageId, std::function<void(const MessageBase&)> block) {
    client.setIndHandler(messageId, [messageId, block = std::move(block)](const QMIServiceMsg& m) {
        // MessageBase rather than ResponseBase, which would mark an indication without a result
        // TLV as malformed.
        MessageBase received(m.serialize());
        received.validateMsgId(messageId);
        if (block) block(received);
    });
}

}  // namespace kestros::qmi

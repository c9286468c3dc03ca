#include "kestros/lks/Session.h"

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <vector>

#include "kestros/base/UUID.h"
#include "kestros/lks/ProtobufCodec.h"
#include "Uplink.h"

namespace kestros::lks {

namespace {
constexpr int64_t kSessionPriority = 300;

}  // namespace

plist::Bytes encodeSessionEnvelope(const std::string& id, const plist::Bytes& data) {
    pb::Writer w;
    w.writeString(1, id);
    if (!data.empty()) w.writeBytes(2, data);
    return w.take();
}

bool decodeSessionEnvelope(const plist::Bytes& bytes, std::string* id, plist::Bytes* data) {
    pb::Reader r(bytes);
    while (r.hasMoreData() && !r.hasError()) {
        uint32_t f;
        uint8_t wire;
        if (!r.readKey(f, wire)) return false;
        if ((f == 1 || f == 2) && wire == pb::kWireLengthDelimited) {
            auto b = r.readLengthDelimited();
            if (f == 1) id->assign(b.begin(), b.end());
            else data->assign(b.begin(), b.end());
        } else if (!r.skip(f, wire)) {
            return false;
        }
    }
    return !r.hasError() && !id->empty();
}

// One per service: the service's delegate that hands session envelopes to their sessions.
struct Session::Router : ServiceDelegate, std::enable_shared_from_this<Router> {
    std::weak_ptr<Service> service;
    std::mutex m;
    std::map<std::string, std::weak_ptr<Session>> sessions;
    std::weak_ptr<SessionInviteHandler> handler;
    dispatch::QueuePtr handlerQueue;
    // Invitations that came before anyone listened for them (a program still starting).
    struct Held {
        SessionPtr session;
        std::string fromID;
        plist::Bytes data;
    };
    static constexpr size_t kMaxHeld = 8;
    std::vector<Held> held;

    static void hand(const std::shared_ptr<SessionInviteHandler>& h, const dispatch::QueuePtr& q, Held invite) {
        std::weak_ptr<SessionInviteHandler> weak = h;
        auto run = [weak, invite = std::move(invite)] {
            if (auto h = weak.lock()) h->inviteReceivedForSession(invite.session, invite.fromID, invite.data);
        };
        if (q) q->async(std::move(run));
        else run();
    }

    void serviceAccountIncomingUnhandledProtobufFromIDContext(Service& s, const Account&, const Protobuf& p,
                                                              const std::string& fromID, const MessageContext&) override {
        if (p.type < kSessionInvite || p.type > kSessionEnd) return;
        std::string id;
        plist::Bytes data;
        if (!decodeSessionEnvelope(p.data, &id, &data)) {  // malformed: dropped
            return;
        }
        SessionPtr session;
        {
            std::lock_guard lock(m);
            if (auto it = sessions.find(id); it != sessions.end()) session = it->second.lock();
        }
        if (session) {
            // A session answers only the device it was made with.
            if (!session->answersTo(fromID)) return;
            session->receive(SessionEnvelopeType(p.type), fromID, data);
            return;
        }
        if (p.type != kSessionInvite) return;
        auto svc = service.lock();
        if (!svc) return;
        session = SessionPtr(new Session(svc, fromID, id, true));
        {
            std::lock_guard lock(m);
            sessions[id] = session;
        }
        std::shared_ptr<SessionInviteHandler> h;
        dispatch::QueuePtr q;
        {
            std::lock_guard lock(m);
            h = handler.lock();
            q = handlerQueue;
            if (!h) {
                if (held.size() == kMaxHeld) held.erase(held.begin());
                held.push_back({session, fromID, data});
                return;
            }
        }
        hand(h, q, {session, fromID, data});
    }
};

namespace {
std::mutex gRoutersMutex;
std::map<const Service*, std::shared_ptr<Session::Router>>* gRouters = nullptr;  // leaked on purpose

std::shared_ptr<Session::Router> routerFor(const ServicePtr& service) {
    std::lock_guard lock(gRoutersMutex);
    if (!gRouters) gRouters = new std::map<const Service*, std::shared_ptr<Session::Router>>();
    for (auto it = gRouters->begin(); it != gRouters->end();)
        it = it->second->service.expired() ? gRouters->erase(it) : std::next(it);
    auto& r = (*gRouters)[service.get()];
    if (!r) {
        r = std::make_shared<Session::Router>();
        r->service = service;
        service->addRoutingDelegate(r, nullptr);
    }
    return r;
}
}  // namespace

Session::Session(ServicePtr service, std::string destination, std::string id, bool incoming)
    : service_(std::move(service)), destination_(std::move(destination)), id_(std::move(id)), incoming_(incoming) {
    if (!incoming_) state_ = SessionState::Waiting;
}

SessionPtr Session::create(ServicePtr service, std::string destination) {
    auto router = routerFor(service);
    SessionPtr s(new Session(std::move(service), std::move(destination), UUID::createString(), false));
    std::lock_guard lock(router->m);
    router->sessions[s->id_] = s;
    return s;
}

SessionPtr Session::create(ServicePtr service, std::set<std::string> destinations) {
    if (destinations.size() == 1) return create(std::move(service), *destinations.begin());
    auto s = create(std::move(service), std::string());
    std::lock_guard lock(s->m_);
    s->invited_ = std::move(destinations);
    return s;
}

std::string Session::destination() const {
    std::lock_guard lock(m_);
    return destination_;
}

bool Session::answersTo(const std::string& fromID) const {
    std::lock_guard lock(m_);
    return destination_.empty() ? invited_.count(fromID) > 0 : destination_ == fromID;
}

Session::~Session() {
    for (int& fd : sockets_)
        if (fd >= 0) ::close(fd);
}

void Session::registerInviteHandler(const ServicePtr& service, std::weak_ptr<SessionInviteHandler> handler,
                                    dispatch::QueuePtr queue) {
    auto r = routerFor(service);
    std::vector<Router::Held> held;
    auto h = handler.lock();
    {
        std::lock_guard lock(r->m);
        r->handler = std::move(handler);
        r->handlerQueue = queue;
        if (h) held.swap(r->held);
    }
    for (auto& invite : held)
        if (invite.session->state() != SessionState::Ended)  // cancelled while held
            Router::hand(h, queue, std::move(invite));
}

namespace detail {
void routeSessionsOf(const ServicePtr& service) { routerFor(service); }
}  // namespace detail

SessionState Session::state() const {
    std::lock_guard lock(m_);
    return state_;
}

void Session::setDelegate(std::weak_ptr<SessionDelegate> d, dispatch::QueuePtr queue) {
    std::lock_guard lock(m_);
    delegate_ = std::move(d);
    queue_ = std::move(queue);
}

template <class F>
void Session::tell(F f) {
    std::weak_ptr<SessionDelegate> d;
    dispatch::QueuePtr q;
    {
        std::lock_guard lock(m_);
        d = delegate_;
        q = queue_;
    }
    auto self = shared_from_this();
    auto run = [d, self, f] {
        if (auto del = d.lock()) f(*del, *self);
    };
    if (q) q->async(run);
    else run();
}

bool Session::send(SessionEnvelopeType type, const plist::Bytes& data) {
    std::set<std::string> destinations;
    {
        std::lock_guard lock(m_);
        destinations = destination_.empty() ? invited_ : std::set<std::string>{destination_};
    }
    return sendTo(type, data, destinations);
}

void Session::setInvitationTimeOut(double seconds) {
    bool receivedAndOpen;
    {
        std::lock_guard lock(m_);
        timeout_ = seconds;
        receivedAndOpen = incoming_ && state_ == SessionState::Invited;
    }
    if (receivedAndOpen) armInvitationTimeOut(seconds);
}

double Session::invitationTimeOut() const {
    std::lock_guard lock(m_);
    return timeout_;
}

void Session::armInvitationTimeOut(double seconds) {
    uint64_t generation;
    {
        std::lock_guard lock(m_);
        generation = ++timeoutGeneration_;
    }
    if (!(seconds > 0)) return;
    std::weak_ptr<Session> weak = weak_from_this();
    auto delay = std::chrono::duration_cast<dispatch::Duration>(std::chrono::duration<double>(seconds));
    dispatch::Queue::global()->after(delay, [weak, generation] {
        if (auto self = weak.lock()) self->invitationTimedOut(generation);
    });
}

void Session::invitationTimedOut(uint64_t generation) {
    {
        std::lock_guard lock(m_);
        if (generation != timeoutGeneration_) return;
        bool open = incoming_ ? state_ == SessionState::Invited : state_ == SessionState::Waiting;
        if (!open) return;
    }
    // The devices still ringing for it stop.
    if (!incoming_) send(kSessionCancel, {});
    end(kSessionEndedInvitationTimedOut, false);
}

bool Session::sendTo(SessionEnvelopeType type, const plist::Bytes& data, const std::set<std::string>& destinations) {
    if (destinations.empty()) return false;
    plist::Dictionary options;
    options.set(LKSSendMessageOptionFireAndForgetKey, plist::Value(true));
    double timeout = invitationTimeOut();
    if (timeout > 0 && type == kSessionInvite) options.set(LKSSendMessageOptionTimeoutKey, plist::Value(timeout));
    std::string identifier;
    std::optional<Error> error;
    return service_->sendProtobuf(Protobuf(encodeSessionEnvelope(id_, data), type, false), destinations, kSessionPriority,
                                  options, &identifier, &error);
}

void Session::setState(SessionState s) {
    std::lock_guard lock(m_);
    state_ = s;
}

void Session::start() {
    {
        std::lock_guard lock(m_);
        if (state_ == SessionState::Connected || state_ == SessionState::Ended) return;
        state_ = SessionState::Connected;
        if (sockets_[0] < 0) ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets_);
    }
    tell([](SessionDelegate& d, Session& s) { d.sessionStarted(s); });
}

void Session::end(int reason, bool tellPeer) {
    {
        std::lock_guard lock(m_);
        if (state_ == SessionState::Ended) return;
        state_ = SessionState::Ended;
    }
    if (tellPeer) send(kSessionEnd, {});
    tell([reason](SessionDelegate& d, Session& s) { d.sessionEnded(s, reason); });
}

bool Session::sendInvitationWithData(const plist::Bytes& data) { return sendInvitationWithData(data, false); }

bool Session::sendInvitationWithData(const plist::Bytes& data, bool declineOnError) {
    if (incoming_ || state() != SessionState::Waiting) return false;
    bool ok = send(kSessionInvite, data);
    if (!ok && declineOnError) end(kSessionEndedDeclined, false);
    if (ok) armInvitationTimeOut(invitationTimeOut());
    return ok;
}

bool Session::acceptInvitationWithData(const plist::Bytes& data) {
    if (!incoming_ || state() != SessionState::Invited) return false;
    setState(SessionState::Connecting);
    bool ok = send(kSessionAccept, data);
    if (ok) start();
    return ok;
}

bool Session::declineInvitationWithData(const plist::Bytes& data) {
    if (!incoming_ || state() != SessionState::Invited) return false;
    bool ok = send(kSessionDecline, data);
    end(kSessionEndedDeclined, false);
    return ok;
}

bool Session::cancelInvitationWithData(const plist::Bytes& data) {
    if (incoming_ || state() != SessionState::Waiting) return false;
    bool ok = send(kSessionCancel, data);
    end(kSessionEndedCancelled, false);
    return ok;
}

bool Session::sendSessionMessage(const plist::Bytes& data) {
    if (state() != SessionState::Connected) return false;
    return send(kSessionMessage, data);
}

void Session::endSession() { end(kSessionEndedNormally, true); }

int Session::socket() const {
    std::lock_guard lock(m_);
    return state_ == SessionState::Connected ? sockets_[0] : -1;
}

void Session::receive(SessionEnvelopeType type, const std::string& fromID, const plist::Bytes& data) {
    switch (type) {
        case kSessionAccept: {
            if (incoming_ || state() != SessionState::Waiting) return;
            std::set<std::string> others;
            {
                std::lock_guard lock(m_);
                if (destination_.empty()) {
                    destination_ = fromID;
                    others = std::move(invited_);
                    others.erase(fromID);
                    invited_.clear();
                }
            }
            // The other devices stop ringing: the invitation was answered here.
            if (!others.empty()) sendTo(kSessionCancel, {}, others);
            tell([fromID, data](SessionDelegate& d, Session& s) { d.sessionReceivedInvitationAccept(s, fromID, data); });
            start();
            break;
        }
        case kSessionDecline: {
            if (incoming_ || state() != SessionState::Waiting) return;
            {
                std::lock_guard lock(m_);
                if (destination_.empty()) {
                    invited_.erase(fromID);
                    if (!invited_.empty()) return;  // the others may still answer
                }
            }
            tell([fromID, data](SessionDelegate& d, Session& s) { d.sessionReceivedInvitationDecline(s, fromID, data); });
            end(kSessionEndedDeclined, false);
            break;
        }
        case kSessionCancel:
            if (!incoming_ || state() != SessionState::Invited) return;
            tell([fromID, data](SessionDelegate& d, Session& s) { d.sessionReceivedInvitationCancel(s, fromID, data); });
            end(kSessionEndedCancelled, false);
            break;
        case kSessionMessage:
            if (state() != SessionState::Connected) return;
            tell([fromID, data](SessionDelegate& d, Session& s) { d.sessionReceivedSessionMessage(s, fromID, data); });
            break;
        case kSessionEnd: end(kSessionEndedRemoteEnded, false); break;
        default: break;
    }
}

}  // namespace kestros::lks

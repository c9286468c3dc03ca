#include "kestros/nfc/NFClient.h"

#include <atomic>
#include <chrono>
#include <map>
#include <utility>

#include "kestros/dispatch/Semaphore.h"
#include "kestros/log/Log.h"
#include "kestros/nfc/NFClientWire.h"

namespace kestros::nfc {

namespace {

constexpr const char* kIdentifierKey = "identifier";
constexpr const char* kSerialNumberKey = "serialNumber";

// Upper-case hex bytes, or none.
std::optional<std::string> hexIdentifier(const std::string& text) {
    if (text.empty() || text.size() % 2 != 0) return std::nullopt;
    std::string out = text;
    for (char& c : out) {
        if (c >= 'a' && c <= 'f') c = char(c - 'a' + 'A');
        else if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return std::nullopt;
    }
    return out;
}

Error clientError(int64_t code, std::string text) { return Error(kNFClientErrorDomain, code, std::move(text)); }

}  // namespace

// ---- records ----------------------------------------------------------------------------------

std::shared_ptr<NFApplet> NFApplet::appletWithDictionary(const plist::Value& dictionary) {
    if (!dictionary.isDictionary()) return nullptr;
    const plist::Value* identifier = dictionary.get(kIdentifierKey);
    if (!identifier || !identifier->isString()) return nullptr;
    auto hex = hexIdentifier(identifier->stringValue());
    if (!hex) return nullptr;
    auto applet = std::make_shared<NFApplet>();
    applet->identifier_ = std::move(*hex);
    return applet;
}

void NFApplet::encodeWithCoder(plist::Archiver& coder) const { coder.encodeString(kIdentifierKey, identifier_); }

Result<std::shared_ptr<NFApplet>> NFApplet::decode(plist::Unarchiver& coder) {
    auto identifier = coder.decodeString(kIdentifierKey);
    auto hex = identifier ? hexIdentifier(*identifier) : std::nullopt;
    if (!hex) return Error(kNFClientErrorDomain, kNFClientErrorConnection, "an applet without a hexadecimal identifier");
    auto applet = std::make_shared<NFApplet>();
    applet->identifier_ = std::move(*hex);
    return applet;
}

std::shared_ptr<NFSecureElementInfo> NFSecureElementInfo::make(std::optional<std::string> identifier,
                                                               std::optional<std::string> serialNumber) {
    auto info = std::make_shared<NFSecureElementInfo>();
    info->identifier_ = std::move(identifier);
    info->serialNumber_ = std::move(serialNumber);
    return info;
}

void NFSecureElementInfo::encodeWithCoder(plist::Archiver& coder) const {
    if (identifier_) coder.encodeString(kIdentifierKey, *identifier_);
    if (serialNumber_) coder.encodeString(kSerialNumberKey, *serialNumber_);
}

Result<std::shared_ptr<NFSecureElementInfo>> NFSecureElementInfo::decode(plist::Unarchiver& coder) {
    // The daemon's record holds much more; a client reads only these.
    return make(coder.decodeString(kIdentifierKey), coder.decodeString(kSerialNumberKey));
}

void wire::registerRecordClasses() {
    static std::once_flag once;
    std::call_once(once, [] {
        plist::registerArchivableClass<NFApplet>(kNFClientAppletClassName);
        plist::registerArchivableClass<NFSecureElementInfo>(kNFClientSecureElementInfoClassName);
    });
}

// ---- the manager's state ----------------------------------------------------------------------

struct NFHardwareManager::State : std::enable_shared_from_this<NFHardwareManager::State> {
    // One session request, by the callback identifier it was made with.
    struct Entry {
        SessionCompletion completion;
        std::optional<uint64_t> session;
        bool started = false;    // the daemon said so
        bool endAsked = false;   // ended before its identifier was known
        std::shared_ptr<NFContactlessPaymentSession> running;
    };

    // The object the connection exports: it holds the state weakly, so that the connection does
    // not keep it.
    class Forwarder final : public wire::Callbacks {
    public:
        explicit Forwarder(std::weak_ptr<State> state) : state_(std::move(state)) {}
        void didStartSession(uint64_t callback, wire::ErrorOrNone error) override {
            if (auto s = state_.lock()) s->started(callback, std::move(error));
        }
        void didDetectField(uint64_t callback, bool present) override {
            if (auto s = state_.lock()) s->field(callback, present);
        }
        void didSelectApplet(uint64_t callback, std::string applet) override {
            if (auto s = state_.lock()) s->selected(callback, std::move(applet));
        }

    private:
        std::weak_ptr<State> state_;
    };

    std::weak_ptr<NFHardwareManager> owner;
    dispatch::QueuePtr delivery = dispatch::Queue::createSerial("com.quillon.nfc.client.delivery");
    std::mutex m;
    qpc::ObjectConnection::Ptr connection;
    dispatch::Duration timeout = std::chrono::seconds(10);
    uint64_t nextCallback = 1;
    std::map<uint64_t, Entry> entries;

    // The connection, made when there is none.
    qpc::ObjectConnection::Ptr connect() {
        {
            std::lock_guard l(m);
            if (connection) return connection;
        }
        auto c = qpc::ObjectConnection::toService(kNFClientServiceName);
        if (!c) return nullptr;
        c->setRemoteObjectInterface(wire::hardwareManagerInterface());
        c->setExportedInterface(wire::callbacksInterface());
        c->setExportedObject<wire::Callbacks>(std::make_shared<Forwarder>(weak_from_this()));
        std::weak_ptr<State> weak = weak_from_this();
        std::weak_ptr<qpc::ObjectConnection> weakConnection = c;
        c->setInterruptionHandler([weak, weakConnection] {
            if (auto s = weak.lock()) s->lost(weakConnection.lock(), false);
        });
        c->setInvalidationHandler([weak, weakConnection] {
            if (auto s = weak.lock()) s->lost(weakConnection.lock(), true);
        });
        {
            std::lock_guard l(m);
            if (connection) return connection;  // another thread made one meanwhile
            connection = c;
        }
        // Outside the lock: a handler that runs at once takes it.
        c->resume();
        return c;
    }

    // The daemon went away (and forgot this client's sessions) or the connection ended: every
    // session it knew ends unexpectedly, every request still waiting fails.
    void lost(const qpc::ObjectConnection::Ptr& c, bool invalid) {
        std::map<uint64_t, Entry> gone;
        {
            std::lock_guard l(m);
            if (!c || connection != c) return;
            gone.swap(entries);
            if (invalid) connection = nullptr;
        }
        KESTROS_LOG(log::kNotice, "nfc client: connection to the NFC daemon {}; {} session(s) lost",
                    invalid ? "invalidated" : "interrupted", gone.size());
        for (auto& [callback, entry] : gone) {
            if (entry.running) {
                delivery->async([session = entry.running] {
                    if (auto d = session->delegate()) d->contactlessPaymentSessionDidEndUnexpectedly(*session);
                });
            } else if (entry.completion) {
                deliver(std::move(entry.completion), nullptr,
                        clientError(kNFClientErrorConnection, "the connection to the NFC daemon was lost"));
            }
        }
    }

    void deliver(SessionCompletion completion, std::shared_ptr<NFContactlessPaymentSession> session,
                 std::optional<Error> error) {
        if (!completion) return;
        delivery->async([completion = std::move(completion), session = std::move(session), error = std::move(error)] {
            completion(session, error);
        });
    }

    void sendEnd(const qpc::ObjectConnection::Ptr& c, uint64_t session) {
        if (c) c->remoteObjectProxy<wire::HardwareManager>().call<&wire::HardwareManager::endSession>(session, [] {});
    }

    // The daemon's answer to a session request.
    void queued(uint64_t callback, std::optional<uint64_t> session, wire::ErrorOrNone error) {
        SessionCompletion failed;
        std::optional<Error> why;
        bool end = false, start = false;
        qpc::ObjectConnection::Ptr c;
        {
            std::lock_guard l(m);
            auto it = entries.find(callback);
            if (it == entries.end()) return;
            if (error || !session) {
                failed = std::move(it->second.completion);
                why = error ? *error : clientError(kNFClientErrorConnection, "the NFC daemon made no session");
                entries.erase(it);
            } else {
                it->second.session = session;
                end = it->second.endAsked;
                start = it->second.started;
                c = connection;
            }
        }
        if (failed) deliver(std::move(failed), nullptr, std::move(why));
        if (end) {
            endEntry(callback);
        } else if (start) {
            started(callback, std::nullopt);
        }
    }

    void started(uint64_t callback, wire::ErrorOrNone error) {
        SessionCompletion completion;
        std::shared_ptr<NFContactlessPaymentSession> session;
        {
            std::lock_guard l(m);
            auto it = entries.find(callback);
            if (it == entries.end() || it->second.running) return;
            if (error) {
                completion = std::move(it->second.completion);
                entries.erase(it);
            } else if (!it->second.session) {
                it->second.started = true;  // its identifier is on its way
                return;
            } else {
                session = std::make_shared<NFContactlessPaymentSession>(owner, callback, *it->second.session);
                it->second.running = session;
                completion = std::move(it->second.completion);
            }
        }
        deliver(std::move(completion), session, std::move(error));
    }

    std::shared_ptr<NFContactlessPaymentSession> runningSession(uint64_t callback) {
        std::lock_guard l(m);
        auto it = entries.find(callback);
        return it == entries.end() ? nullptr : it->second.running;
    }

    void field(uint64_t callback, bool present) {
        auto session = runningSession(callback);
        if (!session) return;
        delivery->async([session, present] {
            if (auto d = session->delegate()) d->contactlessPaymentSessionDidDetectField(*session, present);
        });
    }

    void selected(uint64_t callback, std::string identifier) {
        auto session = runningSession(callback);
        if (!session) return;
        auto applet = NFApplet::appletWithDictionary(plist::Value::dictionary({{kIdentifierKey, plist::Value(identifier)}}));
        if (!applet) {
            KESTROS_LOG(log::kNotice, "nfc client: selection of an applet without a hexadecimal identifier dropped");
            return;
        }
        delivery->async([session, applet] {
            if (auto d = session->delegate()) d->contactlessPaymentSessionDidSelectApplet(*session, applet);
        });
    }

    // Ends the request made with this callback identifier; a session not yet numbered ends when
    // its number comes, and its completion hears that it ended.
    void endEntry(uint64_t callback) {
        SessionCompletion completion;
        std::optional<uint64_t> session;
        qpc::ObjectConnection::Ptr c;
        {
            std::lock_guard l(m);
            auto it = entries.find(callback);
            if (it == entries.end()) return;
            if (!it->second.session) {
                it->second.endAsked = true;
                return;
            }
            session = it->second.session;
            completion = std::move(it->second.completion);
            entries.erase(it);
            c = connection;
        }
        sendEnd(c, *session);
        deliver(std::move(completion), nullptr, clientError(kNFClientErrorConnection, "the session was ended"));
    }

    // Sends one call and waits (bounded) for its answer; false without one.
    template <class Send>
    bool ask(Send send) {
        auto c = connect();
        if (!c) return false;
        struct Answer {
            dispatch::Semaphore done{0};
            std::atomic<bool> ok{false};
            std::atomic<bool> once{false};
        };
        auto answer = std::make_shared<Answer>();
        auto finish = [answer](bool ok) {
            if (answer->once.exchange(true)) return;
            answer->ok = ok;
            answer->done.signal();
        };
        dispatch::Duration wait;
        {
            std::lock_guard l(m);
            wait = timeout;
        }
        send(c->remoteObjectProxyWithErrorHandler<wire::HardwareManager>([finish](const Error&) { finish(false); }),
             finish);
        if (!answer->done.wait(wait)) {
            KESTROS_LOG(log::kWarning, "nfc client: the NFC daemon did not answer in time");
            return false;
        }
        return answer->ok;
    }
};

// ---- the manager ------------------------------------------------------------------------------

std::shared_ptr<NFHardwareManager> NFHardwareManager::sharedHardwareManager() {
    static auto* shared = new std::shared_ptr<NFHardwareManager>(std::make_shared<NFHardwareManager>());
    return *shared;
}

NFHardwareManager::NFHardwareManager() : state_(std::make_shared<State>()) { wire::registerRecordClasses(); }

NFHardwareManager::~NFHardwareManager() { resetForTests(); }

std::shared_ptr<NFSessionController> NFHardwareManager::startContactlessPaymentSession(SessionCompletion completion) {
    uint64_t callback;
    {
        std::lock_guard l(state_->m);
        state_->owner = weak_from_this();
        callback = state_->nextCallback++;
        state_->entries[callback].completion = std::move(completion);
    }
    auto controller = std::make_shared<NFSessionController>(weak_from_this(), callback);
    auto c = state_->connect();
    if (!c) {
        SessionCompletion failed;
        {
            std::lock_guard l(state_->m);
            failed = std::move(state_->entries[callback].completion);
            state_->entries.erase(callback);
        }
        state_->deliver(std::move(failed), nullptr, clientError(kNFClientErrorConnection, "no NFC daemon to ask"));
        return controller;
    }
    std::weak_ptr<State> weak = state_;
    // A connection error reaches the entry through the interruption and invalidation handlers.
    c->remoteObjectProxy<wire::HardwareManager>().call<&wire::HardwareManager::queueContactlessPaymentSession>(
        callback, [weak, callback](std::optional<uint64_t> session, bool, wire::ErrorOrNone error) {
            if (auto s = weak.lock()) s->queued(callback, session, std::move(error));
        });
    return controller;
}

std::optional<std::vector<std::shared_ptr<NFSecureElementInfo>>> NFHardwareManager::secureElements() {
    auto found = std::make_shared<std::optional<std::vector<std::shared_ptr<NFSecureElementInfo>>>>();
    const bool answered = state_->ask([found](qpc::Proxy<wire::HardwareManager> proxy, auto finish) {
        proxy.call<&wire::HardwareManager::secureElements>([found, finish](qpc::ObjectPtr all) {
            if (!all || all->type() != qpc::Type::Array) return finish(false);
            std::vector<std::shared_ptr<NFSecureElementInfo>> out;
            for (const auto& e : all->elements()) {
                auto one = qpc::detail::Codec<std::shared_ptr<NFSecureElementInfo>>::decode(
                    e, {kNFClientSecureElementInfoClassName});
                if (!one || !*one) return finish(false);
                out.push_back(std::move(*one));
            }
            *found = std::move(out);
            finish(true);
        });
    });
    if (!answered) return std::nullopt;
    return *found;
}

std::optional<std::string> NFHardwareManager::embeddedSecureElementSerialNumber() {
    auto all = secureElements();
    if (!all) return std::nullopt;
    for (const auto& e : *all)
        if (e->identifier() == kNFClientEmbeddedSecureElement) return e->serialNumber();
    return std::nullopt;
}

void NFHardwareManager::setTimeout(dispatch::Duration timeout) {
    std::lock_guard l(state_->m);
    state_->timeout = timeout;
}

dispatch::Duration NFHardwareManager::timeout() const {
    std::lock_guard l(state_->m);
    return state_->timeout;
}

void NFHardwareManager::resetForTests() {
    qpc::ObjectConnection::Ptr c;
    {
        std::lock_guard l(state_->m);
        c = std::move(state_->connection);
        state_->connection = nullptr;
        state_->entries.clear();
    }
    if (c) c->invalidate();
}

// ---- sessions ---------------------------------------------------------------------------------

NFContactlessPaymentSession::NFContactlessPaymentSession(std::weak_ptr<NFHardwareManager> manager, uint64_t callback,
                                                         uint64_t identifier)
    : manager_(std::move(manager)), callback_(callback), identifier_(identifier) {}

void NFContactlessPaymentSession::setDelegate(std::weak_ptr<NFContactlessPaymentSessionDelegate> delegate) {
    std::lock_guard l(m_);
    delegate_ = std::move(delegate);
}

std::shared_ptr<NFContactlessPaymentSessionDelegate> NFContactlessPaymentSession::delegate() const {
    std::lock_guard l(m_);
    return delegate_.lock();
}

bool NFContactlessPaymentSession::setActivePaymentApplet(const std::shared_ptr<NFApplet>& applet, bool makeDefault,
                                                         const std::optional<std::vector<uint8_t>>& authorization) {
    auto manager = manager_.lock();
    if (!manager) return false;
    const uint64_t session = identifier_;
    return manager->state_->ask([&](qpc::Proxy<wire::HardwareManager> proxy, auto finish) {
        proxy.call<&wire::HardwareManager::setActivePaymentApplet>(
            session, applet, makeDefault, authorization,
            [finish](std::shared_ptr<NFApplet>, std::shared_ptr<NFApplet>, wire::ErrorOrNone error) { finish(!error); });
    });
}

bool NFContactlessPaymentSession::startCardEmulation(const std::optional<std::vector<uint8_t>>& authorization) {
    auto manager = manager_.lock();
    if (!manager) return false;
    const uint64_t session = identifier_;
    return manager->state_->ask([&](qpc::Proxy<wire::HardwareManager> proxy, auto finish) {
        proxy.call<&wire::HardwareManager::startCardEmulation>(
            session, authorization, [finish](wire::ErrorOrNone error) { finish(!error); });
    });
}

void NFContactlessPaymentSession::endSession() {
    if (auto manager = manager_.lock()) manager->state_->endEntry(callback_);
}

void NFSessionController::endSession() {
    if (auto manager = manager_.lock()) manager->state_->endEntry(callback_);
}

NFRemoteAdminManager& NFRemoteAdminManager::sharedRemoteAdminManager() {
    static NFRemoteAdminManager manager;
    return manager;
}

}  // namespace kestros::nfc

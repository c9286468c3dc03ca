#pragma once

// Object interfaces over QPC: a protocol is a C++ abstract class whose methods return void; a
// method whose last parameter is a std::function is answered through it (the reply block). One
// declaration per service gives both the client's calls and the server's dispatch table:
//
//   struct Greeter {
//       virtual ~Greeter() = default;
//       virtual void greet(std::string name, std::function<void(std::string)> reply) = 0;
//       virtual void note(int64_t n) = 0;
//   };
//   inline std::shared_ptr<const qpc::Interface<Greeter>> greeterInterface() {
//       static const auto i = qpc::makeInterface<Greeter>("GreeterProtocol",
//           qpc::method<&Greeter::greet>("greetWithName:reply:", {{"NSString"}}),
//           qpc::method<&Greeter::note>("note:"));
//       return i;
//   }
//   // client: c->setRemoteObjectInterface(greeterInterface());
//   //         c->remoteObjectProxy<Greeter>().call<&Greeter::greet>(std::string("ann"), [](std::string) {});
//   // server: c->setExportedInterface(greeterInterface()); c->setExportedObject<Greeter>(greeter);
//
// Exported calls run on the connection's own serial queue with ObjectConnection::current() set.
//
// A call travels as {"selector": string, "arguments": array, "wantsReply": bool}; the answer as a
// reply {"arguments": array}. Arguments use these codecs: bool, int/int64_t, uint64_t, double,
// std::string, Bytes, std::vector<std::string>, ObjectPtr (as it stands), plist::Value (property-list classes, checked
// against the allowed classes of its position: "NSString", "NSNumber", "NSArray", "NSDictionary",
// "NSData", "NSDate", "NSNull"; empty = all), and std::shared_ptr<T> of a keyed-archivable T
// (archived, decoded with the allowed classes of its position). A call whose arguments do not
// decode is dropped and logged. A reply block answers at most once; dropping it answers nothing.

#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <type_traits>
#include <typeindex>
#include <utility>
#include <vector>

#include "kestros/base/Assert.h"
#include "kestros/base/Error.h"
#include "kestros/plist/KeyedArchive.h"
#include "kestros/qpc/Api.h"
#include "kestros/qpc/Convert.h"

namespace kestros::qpc {

using AllowedClasses = std::set<std::string>;

// The class name an allowed-classes list names a property-list value by ("" for none).
const char* plistClassName(const plist::Value& v);

namespace detail {

// True when every class in v is allowed (empty allows all property-list classes).
bool plistAllowed(const plist::Value& v, const AllowedClasses& allowed, int depth = 0);

template <class T, class = void>
struct Codec;

template <>
struct Codec<bool> {
    static ObjectPtr encode(bool v) { return Object::boolean(v); }
    static std::optional<bool> decode(const ObjectPtr& o, const AllowedClasses&) {
        if (o->type() != Type::Bool) return std::nullopt;
        return o->boolValue();
    }
};
template <class T>
struct Codec<T, std::enable_if_t<std::is_integral_v<T> && std::is_signed_v<T>>> {
    static ObjectPtr encode(T v) { return Object::int64(int64_t(v)); }
    static std::optional<T> decode(const ObjectPtr& o, const AllowedClasses&) {
        if (o->type() != Type::Int64) return std::nullopt;
        int64_t v = o->int64Value();
        if (v < int64_t(std::numeric_limits<T>::min()) || v > int64_t(std::numeric_limits<T>::max())) return std::nullopt;
        return T(v);
    }
};
template <class T>
struct Codec<T, std::enable_if_t<std::is_integral_v<T> && std::is_unsigned_v<T> && !std::is_same_v<T, bool>>> {
    static ObjectPtr encode(T v) { return Object::uint64(uint64_t(v)); }
    static std::optional<T> decode(const ObjectPtr& o, const AllowedClasses&) {
        if (o->type() != Type::UInt64 || o->uint64Value() > uint64_t(std::numeric_limits<T>::max())) return std::nullopt;
        return T(o->uint64Value());
    }
};
template <>
struct Codec<double> {
    static ObjectPtr encode(double v) { return Object::real(v); }
    static std::optional<double> decode(const ObjectPtr& o, const AllowedClasses&) {
        if (o->type() != Type::Double) return std::nullopt;
        return o->doubleValue();
    }
};
template <>
struct Codec<std::string> {
    static ObjectPtr encode(const std::string& v) { return Object::string(v); }
    static std::optional<std::string> decode(const ObjectPtr& o, const AllowedClasses&) {
        if (o->type() != Type::String) return std::nullopt;
        return o->stringValue();
    }
};
template <>
struct Codec<Bytes> {
    static ObjectPtr encode(const Bytes& v) { return Object::data(v); }
    static std::optional<Bytes> decode(const ObjectPtr& o, const AllowedClasses&) {
        if (o->type() != Type::Data) return std::nullopt;
        return o->dataValue();
    }
};
template <>
struct Codec<std::vector<std::string>> {
    static ObjectPtr encode(const std::vector<std::string>& v) {
        auto a = Object::array();
        for (const auto& s : v) a->append(Object::string(s));
        return a;
    }
    static std::optional<std::vector<std::string>> decode(const ObjectPtr& o, const AllowedClasses&) {
        if (o->type() != Type::Array) return std::nullopt;
        std::vector<std::string> out;
        for (const auto& e : o->elements()) {
            if (e->type() != Type::String) return std::nullopt;
            out.push_back(e->stringValue());
        }
        return out;
    }
};
template <>
struct Codec<plist::Value> {
    static ObjectPtr encode(const plist::Value& v) { return fromPlist(v); }
    static std::optional<plist::Value> decode(const ObjectPtr& o, const AllowedClasses& allowed) {
        auto v = toPlist(o);
        if (!v || !plistAllowed(*v, allowed)) return std::nullopt;
        return std::move(*v);
    }
};
template <class T>
struct Codec<std::shared_ptr<T>, std::enable_if_t<std::is_base_of_v<plist::Archivable, T>>> {
    static ObjectPtr encode(const std::shared_ptr<T>& v) {
        if (!v) return Object::null();
        auto data = plist::archivedData(std::static_pointer_cast<const plist::Archivable>(v));
        return data ? Object::data(std::move(*data)) : Object::null();
    }
    static std::optional<std::shared_ptr<T>> decode(const ObjectPtr& o, const AllowedClasses& allowed) {
        if (o->type() == Type::Null) return std::shared_ptr<T>();
        if (o->type() != Type::Data) return std::nullopt;
        auto r = plist::unarchive<T>(o->dataValue(), allowed);
        if (!r) return std::nullopt;
        return std::move(*r);
    }
};

// A QPC object as it stands: endpoints, descriptors and shared memory that no other codec carries.
// A missing one travels as null and arrives as nullptr.
template <>
struct Codec<ObjectPtr> {
    static ObjectPtr encode(const ObjectPtr& v) { return v ? v : Object::null(); }
    static std::optional<ObjectPtr> decode(const ObjectPtr& o, const AllowedClasses&) {
        if (o->type() == Type::Null) return ObjectPtr();
        return o;
    }
};

template <class T>
using Plain = std::remove_cv_t<std::remove_reference_t<T>>;

template <class... A>
ObjectPtr encodeAll(const A&... a) {
    auto arr = Object::array();
    (arr->append(Codec<Plain<A>>::encode(a)), ...);
    return arr;
}

// Decodes the elements from K on, one at a time, and builds the tuple from the ones decoded so far
// and the rest; nullopt at the first that does not decode. Each decoded value is checked where it
// is made, so no half-filled tuple of optionals is ever moved from.
template <class Tuple, size_t K, class... Done>
std::optional<Tuple> decodeFrom(const ObjectPtr& arr, const std::vector<AllowedClasses>& allowed, Done&&... done) {
    if constexpr (K == std::tuple_size_v<Tuple>) {
        return Tuple(std::forward<Done>(done)...);
    } else {
        static const AllowedClasses kAny;
        using T = std::tuple_element_t<K, Tuple>;
        auto v = Codec<T>::decode(arr->at(K), K < allowed.size() ? allowed[K] : kAny);
        if (!v) return std::nullopt;
        return decodeFrom<Tuple, K + 1>(arr, allowed, std::forward<Done>(done)..., std::move(*v));
    }
}

template <class Tuple, size_t... I>
std::optional<Tuple> decodeAll(const ObjectPtr& arr, const std::vector<AllowedClasses>& allowed,
                               std::index_sequence<I...>) {
    if (!arr || arr->type() != Type::Array || arr->count() != sizeof...(I)) return std::nullopt;
    return decodeFrom<Tuple, 0>(arr, allowed);
}

// The shape of a protocol method: void (P::*)(Args..., [std::function<void(R...)>]).
template <class M>
struct MethodTraits;
template <class P, class... A>
struct MethodTraits<void (P::*)(A...)> {
    using Protocol = P;
    using All = std::tuple<Plain<A>...>;
    static constexpr size_t kCount = sizeof...(A);
};

template <class F>
struct ReplyTraits {
    static constexpr bool kIsReply = false;
};
template <class... R>
struct ReplyTraits<std::function<void(R...)>> {
    static constexpr bool kIsReply = true;
    using Args = std::tuple<Plain<R>...>;
};

template <class Tuple>
struct SplitLast;
template <class... T>
struct SplitLast<std::tuple<T...>> {
    using Last = std::tuple_element_t<sizeof...(T) - 1, std::tuple<T...>>;
    template <size_t... I>
    static auto front(std::index_sequence<I...>) -> std::tuple<std::tuple_element_t<I, std::tuple<T...>>...>;
    using Front = decltype(front(std::make_index_sequence<sizeof...(T) - 1>()));
};
template <>
struct SplitLast<std::tuple<>> {
    using Last = void;
    using Front = std::tuple<>;
};

template <auto M>
struct MethodKey {
    static inline const char id = 0;
};

}  // namespace detail

class ObjectConnection;

// Sends the reply of one call (at most once).
using ReplySender = std::function<void(ObjectPtr arguments)>;

class InterfaceBase {
public:
    struct Method {
        std::string selector;
        const void* key;
        std::vector<AllowedClasses> arguments;
        std::vector<AllowedClasses> replyArguments;
        bool hasReply;
        // Decodes and calls; false when the arguments do not decode.
        std::function<bool(void* object, const ObjectPtr& arguments, ReplySender reply)> invoke;
    };

    InterfaceBase(std::string protocol, std::type_index type) : protocol_(std::move(protocol)), type_(type) {}
    virtual ~InterfaceBase() = default;
    const std::string& protocol() const { return protocol_; }
    std::type_index type() const { return type_; }
    const Method* find(const std::string& selector) const;
    const Method* find(const void* key) const;
    void add(Method m) { methods_.push_back(std::move(m)); }

private:
    std::string protocol_;
    std::type_index type_;
    std::vector<Method> methods_;
};

template <class P>
class Interface : public InterfaceBase {
public:
    explicit Interface(std::string protocol) : InterfaceBase(std::move(protocol), typeid(P)) {}
};

// One method of a declaration: selector and the allowed classes per argument and reply argument.
template <auto M>
struct MethodDecl {
    std::string selector;
    std::vector<AllowedClasses> arguments;
    std::vector<AllowedClasses> replyArguments;
};
template <auto M>
MethodDecl<M> method(std::string selector, std::vector<AllowedClasses> arguments = {},
                     std::vector<AllowedClasses> replyArguments = {}) {
    return {std::move(selector), std::move(arguments), std::move(replyArguments)};
}

namespace detail {
template <class P, auto M>
InterfaceBase::Method buildMethod(MethodDecl<M> d) {
    using T = MethodTraits<decltype(M)>;
    using All = typename T::All;
    using Last = typename SplitLast<All>::Last;
    InterfaceBase::Method m;
    m.selector = std::move(d.selector);
    m.key = &MethodKey<M>::id;
    m.arguments = std::move(d.arguments);
    m.replyArguments = std::move(d.replyArguments);
    if constexpr (!std::is_void_v<Last> && ReplyTraits<Last>::kIsReply) {
        using Front = typename SplitLast<All>::Front;
        m.hasReply = true;
        auto allowed = m.arguments;
        m.invoke = [allowed](void* object, const ObjectPtr& args, ReplySender reply) {
            auto decoded = decodeAll<Front>(args, allowed, std::make_index_sequence<std::tuple_size_v<Front>>());
            if (!decoded) return false;
            Last block = [reply](auto&&... r) { reply(encodeAll(r...)); };
            std::apply([&](auto&&... a) { (static_cast<P*>(object)->*M)(std::move(a)..., std::move(block)); },
                       std::move(*decoded));
            return true;
        };
    } else {
        m.hasReply = false;
        auto allowed = m.arguments;
        m.invoke = [allowed](void* object, const ObjectPtr& args, ReplySender) {
            auto decoded = decodeAll<All>(args, allowed, std::make_index_sequence<std::tuple_size_v<All>>());
            if (!decoded) return false;
            std::apply([&](auto&&... a) { (static_cast<P*>(object)->*M)(std::move(a)...); }, std::move(*decoded));
            return true;
        };
    }
    return m;
}
}  // namespace detail

template <class P, auto... M>
std::shared_ptr<const Interface<P>> makeInterface(std::string protocol, MethodDecl<M>... methods) {
    auto i = std::make_shared<Interface<P>>(std::move(protocol));
    (i->add(detail::buildMethod<P, M>(std::move(methods))), ...);
    return i;
}

// Adds methods to an interface being put together from several protocols: a service whose one
// exported object also serves the protocols its class derives from (each protocol's header adds its
// own methods). A method of a base protocol B of P is declared with &B::method.
template <class P, auto... M>
void addMethods(Interface<P>& i, MethodDecl<M>... methods) {
    (i.add(detail::buildMethod<P, M>(std::move(methods))), ...);
}

// Connection errors as the error handlers of proxies see them.
inline constexpr const char* kConnectionErrorDomain = "NSCocoaErrorDomain";
inline constexpr int64_t kConnectionInterruptedCode = 4097;
inline constexpr int64_t kConnectionInvalidCode = 4099;
inline constexpr int64_t kConnectionReplyInvalidCode = 4101;

using ErrorHandler = std::function<void(const Error&)>;

// The calls of one remote interface on one connection.
template <class P>
class Proxy {
public:
    Proxy(std::shared_ptr<ObjectConnection> c, std::shared_ptr<const Interface<P>> i, ErrorHandler e, bool sync)
        : connection_(std::move(c)), interface_(std::move(i)), errorHandler_(std::move(e)), sync_(sync) {}

    // Calls the method M of the protocol with its arguments (the reply block last, when it has one).
    template <auto M, class... A>
    void call(A&&... args);

private:
    std::shared_ptr<ObjectConnection> connection_;
    std::shared_ptr<const Interface<P>> interface_;
    ErrorHandler errorHandler_;
    bool sync_;
};

class ObjectListener;

class ObjectConnection : public std::enable_shared_from_this<ObjectConnection> {
public:
    using Ptr = std::shared_ptr<ObjectConnection>;

    // A client of a named service (options: QPC_CONNECTION_MACH_SERVICE_PRIVILEGED).
    static Ptr toService(const std::string& name, uint64_t options = 0);
    static Ptr fromEndpoint(const ObjectPtr& endpoint);
    // The connection whose call runs on this thread, or nullptr.
    static Ptr current();

    void setExportedInterface(std::shared_ptr<const InterfaceBase> i);
    template <class P>
    void setExportedObject(std::shared_ptr<P> object) {
        setExportedObjectErased(std::shared_ptr<void>(object, object.get()), typeid(P));
    }
    void setRemoteObjectInterface(std::shared_ptr<const InterfaceBase> i);

    template <class P>
    Proxy<P> remoteObjectProxy() {
        return Proxy<P>(shared_from_this(), remoteInterface<P>(), nullptr, false);
    }
    template <class P>
    Proxy<P> remoteObjectProxyWithErrorHandler(ErrorHandler handler) {
        return Proxy<P>(shared_from_this(), remoteInterface<P>(), std::move(handler), false);
    }
    // Calls wait for their reply; the reply block runs before call() returns.
    template <class P>
    Proxy<P> synchronousRemoteObjectProxyWithErrorHandler(ErrorHandler handler) {
        return Proxy<P>(shared_from_this(), remoteInterface<P>(), std::move(handler), true);
    }

    void setInterruptionHandler(std::function<void()> h);
    void setInvalidationHandler(std::function<void()> h);
    void resume();
    void invalidate();

    // The connection's own serial queue: calls, replies and handlers run there.
    const dispatch::QueuePtr& queue() const { return queue_; }

    int processIdentifier() const;
    AuditToken auditToken() const;
    ObjectPtr valueForEntitlement(const std::string& key) const;
    std::string processName() const;
    // The full path of the peer's executable as the transport says (never the peer); empty when
    // unknown.
    std::string executablePath() const;
    const qpc_connection_t& qpcConnection() const { return connection_; }

    // What the connection's owner keeps with it (kept as long as the connection, or until
    // replaced). Read back as the type it was set with; another type reads as absent.
    template <class T>
    void setUserInfo(std::shared_ptr<T> info) {
        setUserInfoErased(std::shared_ptr<void>(info, info.get()), typeid(T));
    }
    template <class T>
    std::shared_ptr<T> userInfo() const {
        auto [info, type] = userInfoErased();
        if (!info || type != std::type_index(typeid(T))) return nullptr;
        return std::static_pointer_cast<T>(info);
    }

    // Internal: sends a call; reply is null for one-way calls.
    void sendCall(const std::string& selector, ObjectPtr arguments, std::function<void(ObjectPtr)> reply, bool sync);
    struct Private;
    ObjectConnection(qpc_connection_t c, Private);

private:
    friend class ObjectListener;
    template <class P>
    std::shared_ptr<const Interface<P>> remoteInterface() {
        auto i = std::dynamic_pointer_cast<const Interface<P>>(remoteInterfaceErased());
        KESTROS_ASSERT(i != nullptr);
        return i;
    }
    std::shared_ptr<const InterfaceBase> remoteInterfaceErased() const;
    void setExportedObjectErased(std::shared_ptr<void> object, std::type_index type);
    void setUserInfoErased(std::shared_ptr<void> info, std::type_index type);
    std::pair<std::shared_ptr<void>, std::type_index> userInfoErased() const;
    void attach();
    void handle(const ObjectPtr& event);
    void handleCall(const ObjectPtr& message);

    qpc_connection_t connection_;
    dispatch::QueuePtr queue_;
    mutable std::mutex m_;
    std::shared_ptr<const InterfaceBase> exported_;
    std::shared_ptr<void> exportedObject_;
    std::type_index exportedType_{typeid(void)};
    std::shared_ptr<const InterfaceBase> remote_;
    std::function<void()> interruptionHandler_;
    std::function<void()> invalidationHandler_;
    bool invalidated_ = false;
    std::shared_ptr<void> userInfo_;
    std::type_index userInfoType_{typeid(void)};
};

class ListenerDelegate {
public:
    virtual ~ListenerDelegate() = default;
    // Configure and resume the connection to accept it; answer false to refuse it.
    virtual bool shouldAcceptNewConnection(ObjectListener& listener, const ObjectConnection::Ptr& connection) = 0;
};

class ObjectListener : public std::enable_shared_from_this<ObjectListener> {
public:
    using Ptr = std::shared_ptr<ObjectListener>;
    // nullptr when the name is served already.
    static Ptr forService(const std::string& name, uint64_t options = 0);
    static Ptr anonymous();

    // Transaction tracking (process-wide, off by default): while an exported call that takes a
    // reply block is under way, until its reply is sent or the block is dropped, a transaction
    // is open, so that an exit when clean waits for the answer.
    static void setTransactionTrackingEnabled(bool enabled);
    static bool transactionTrackingEnabled();

    // Held weakly: the delegate's owner keeps it alive.
    void setDelegate(std::weak_ptr<ListenerDelegate> delegate);
    // Starts accepting; after suspend, accepts again, the peers that arrived meanwhile first.
    void resume();
    // Holds new peers back (queued, not refused) until the next resume; pairs with resume.
    void suspend();
    void invalidate();
    ObjectPtr endpoint() const;
    // The listener's own serial queue: its delegate runs there (a caller may retarget it).
    const dispatch::QueuePtr& queue() const { return queue_; }

    struct Private;
    ObjectListener(qpc_connection_t listener, Private);

private:
    qpc_connection_t listener_;
    dispatch::QueuePtr queue_;
    std::mutex m_;
    std::weak_ptr<ListenerDelegate> delegate_;
    bool started_ = false;
};

Error connectionError(const ObjectPtr& errorObject);

template <class P>
template <auto M, class... A>
void Proxy<P>::call(A&&... args) {
    using T = detail::MethodTraits<decltype(M)>;
    static_assert(std::is_base_of_v<typename T::Protocol, P>, "the method belongs to another protocol");
    using All = typename T::All;
    using Last = typename detail::SplitLast<All>::Last;
    const InterfaceBase::Method* m = interface_->find(&detail::MethodKey<M>::id);
    KESTROS_ASSERT(m != nullptr);
    auto tuple = std::forward_as_tuple(std::forward<A>(args)...);
    if constexpr (!std::is_void_v<Last> && detail::ReplyTraits<Last>::kIsReply) {
        static_assert(sizeof...(A) == T::kCount, "wrong number of arguments");
        using ReplyArgs = typename detail::ReplyTraits<Last>::Args;
        constexpr size_t n = sizeof...(A) - 1;
        ObjectPtr encoded = [&]<size_t... I>(std::index_sequence<I...>) {
            return detail::encodeAll(std::get<I>(tuple)...);
        }(std::make_index_sequence<n>());
        Last block = std::get<n>(tuple);
        auto allowed = m->replyArguments;
        auto onError = errorHandler_;
        std::string selector = m->selector;
        connection_->sendCall(selector, encoded, [block, allowed, onError, selector](ObjectPtr reply) {
            if (reply->type() == Type::Error) {
                if (onError) onError(connectionError(reply));
                return;
            }
            auto decoded = detail::decodeAll<ReplyArgs>(reply->get("arguments"), allowed,
                                                        std::make_index_sequence<std::tuple_size_v<ReplyArgs>>());
            if (!decoded) {
                if (onError) onError(Error(kConnectionErrorDomain, kConnectionReplyInvalidCode,
                                           "reply to " + selector + " does not decode"));
                return;
            }
            std::apply(block, std::move(*decoded));
        }, sync_);
    } else {
        static_assert(sizeof...(A) == T::kCount, "wrong number of arguments");
        connection_->sendCall(m->selector, std::apply([](const auto&... a) { return detail::encodeAll(a...); }, tuple),
                              nullptr, false);
    }
}

}  // namespace kestros::qpc

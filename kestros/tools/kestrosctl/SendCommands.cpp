// kestrosctl send: sends QPC dictionaries, written as JSON, in order on one connection to a named
// service and prints each reply (or, with --events, each message the service sends) as JSON.
// Kinds JSON lacks are spelled {"$data": base64}, {"$date": seconds since 1970}, {"$uint64": n}
// (and, in replies only, {"$uuid": text}, {"$fd": n}, {"$error": description}).

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Commands.h"
#include "kestros/mach/Port.h"
#include "kestros/plist/Serialization.h"
#include "kestros/qpc/Api.h"
#include "kestros/qpc/Connection.h"
#include "kestros/root/Root.h"

namespace kestrosctl {

namespace {

using namespace kestros;
using namespace kestros::qpc;

const char* kSendUsage =
    "usage: kestrosctl send SERVICE JSON [JSON...] [--no-reply | --timeout SECONDS | --events --timeout SECONDS]\n"
    "JSON is an object; {\"$data\": base64}, {\"$date\": seconds since 1970} and {\"$uint64\": n}\n"
    "give data, date and unsigned values. The reply prints as JSON in the same forms.\n"
    "--timeout gives up (exit 1) when no reply came in that time; a service may drop a request it\n"
    "cannot serve without answering. --no-reply sends one way; the tool then waits at exit (10 s at\n"
    "most) until the service has taken the message, so that it is judged by who sent it.\n"
    "Several JSON messages go in order on the one connection, each answered (or its time passed:\n"
    "\"no reply within\" is said and the next still goes) before the next is sent; the exit is 1 if any\n"
    "had no reply. --events is for a service that answers with messages of its own rather than\n"
    "replies: each is printed as JSON as it comes, a message is sent one way once the service has\n"
    "said something since the one before (or SECONDS passed), and after the last the tool listens\n"
    "SECONDS more.\n";

const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string base64Encode(const Bytes& in) {
    std::string out;
    for (size_t i = 0; i < in.size(); i += 3) {
        uint32_t n = uint32_t(in[i]) << 16;
        if (i + 1 < in.size()) n |= uint32_t(in[i + 1]) << 8;
        if (i + 2 < in.size()) n |= in[i + 2];
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += i + 1 < in.size() ? kAlphabet[(n >> 6) & 63] : '=';
        out += i + 2 < in.size() ? kAlphabet[n & 63] : '=';
    }
    return out;
}

std::optional<Bytes> base64Decode(const std::string& in) {
    Bytes out;
    uint32_t acc = 0;
    int bits = 0;
    size_t pad = 0;
    for (char c : in) {
        if (c == '=') {
            ++pad;
            continue;
        }
        if (c == '\n' || c == '\r' || c == ' ') continue;
        const char* p = std::strchr(kAlphabet, c);
        if (!p || !*p || pad) return std::nullopt;
        acc = (acc << 6) | uint32_t(p - kAlphabet);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(uint8_t(acc >> bits));
        }
    }
    if (pad > 2) return std::nullopt;
    return out;
}

Result<ObjectPtr> fromJson(const plist::Value& v, int depth) {
    if (depth > 64) return Error(Error::kCocoaDomain, 3840, "JSON nested too deeply");
    if (v.isDictionary() && v.size() == 1) {
        const auto& [key, inner] = v.entries()[0];
        if (key == "$data") {
            auto bytes = inner.isString() ? base64Decode(inner.stringValue()) : std::nullopt;
            if (!bytes) return Error(Error::kCocoaDomain, 3840, "$data needs a base64 string");
            return Object::data(std::move(*bytes));
        }
        if (key == "$date") {
            if (!inner.isNumber()) return Error(Error::kCocoaDomain, 3840, "$date needs a number of seconds");
            double s = inner.asDouble();
            if (!std::isfinite(s) || std::fabs(s) > 9e9) return Error(Error::kCocoaDomain, 3840, "$date out of range");
            return Object::date(int64_t(std::llround(s * 1e9)));
        }
        if (key == "$uint64") {
            if (inner.isNumber() && !plist::isFloatKind(inner.numberKind()) &&
                (plist::isUnsignedKind(inner.numberKind()) || inner.asInt64() >= 0))
                return Object::uint64(inner.asUInt64());
            if (inner.isString() && !inner.stringValue().empty() &&
                inner.stringValue().find_first_not_of("0123456789") == std::string::npos) {
                errno = 0;
                unsigned long long n = std::strtoull(inner.stringValue().c_str(), nullptr, 10);
                if (errno == 0) return Object::uint64(n);
            }
            return Error(Error::kCocoaDomain, 3840, "$uint64 needs a non-negative integer");
        }
    }
    switch (v.type()) {
    case plist::Type::Array: {
        auto a = Object::array();
        for (const auto& e : v.elements()) {
            auto o = fromJson(e, depth + 1);
            if (!o) return o;
            a->append(*o);
        }
        return a;
    }
    case plist::Type::Dictionary: {
        auto d = Object::dictionary();
        for (const auto& [k, e] : v.entries()) {
            auto o = fromJson(e, depth + 1);
            if (!o) return o;
            d->set(k, *o);
        }
        return d;
    }
    case plist::Type::Number:
        if (plist::isFloatKind(v.numberKind())) return Object::real(v.asDouble());
        if (plist::isUnsignedKind(v.numberKind()) && v.asUInt64() > uint64_t(INT64_MAX)) return Object::uint64(v.asUInt64());
        return Object::int64(v.asInt64());
    case plist::Type::Null: return Object::null();
    case plist::Type::Bool: return Object::boolean(v.boolValue());
    case plist::Type::String: return Object::string(v.stringValue());
    default: return Error(Error::kCocoaDomain, 3840, "unsupported JSON value");
    }
}

plist::Value single(const char* key, plist::Value v) { return plist::Value::dictionary({{key, std::move(v)}}); }

plist::Value toJson(const ObjectPtr& o) {
    switch (o->type()) {
    case Type::Null: return plist::Value();
    case Type::Bool: return plist::Value(o->boolValue());
    case Type::Int64: return plist::Value(o->int64Value());
    case Type::UInt64: return single("$uint64", plist::Value(o->uint64Value()));
    case Type::Double: return plist::Value(o->doubleValue());
    case Type::String: return plist::Value(o->stringValue());
    case Type::Data: return single("$data", plist::Value(base64Encode(o->dataValue())));
    case Type::Date: return single("$date", plist::Value(double(o->dateValue()) / 1e9));
    case Type::UUID: return single("$uuid", plist::Value(o->uuidValue().string()));
    case Type::Fd:
    case Type::MachSendRight: return single("$fd", plist::Value(int64_t(o->fdValue())));
    case Type::Error:
        return single("$error", plist::Value(o->getString(QPC_ERROR_KEY_DESCRIPTION).value_or("")));
    case Type::Array: {
        plist::Array a;
        for (const auto& e : o->elements()) a.append(toJson(e));
        return std::move(a).freeze();
    }
    case Type::Dictionary: {
        plist::Dictionary d;
        for (const auto& [k, e] : o->entries()) d.set(k, toJson(e));
        return std::move(d).freeze();
    }
    default: return single("$object", plist::Value(std::string(typeName(o->type()))));
    }
}

// Why a name has no QPC server. A program may serve it as a Mach port instead (the shell's routine
// ports): looked up as any other program would, so the answer says what the running device serves.
std::string whyNobodyServes(const std::string& service) {
    const std::string where = " on " + root::deviceRoot().string();
    mach::mach_port_t port = mach::MACH_PORT_NULL;
    if (mach::bootstrap_look_up(mach::bootstrap_port, service.c_str(), &port) == mach::KERN_SUCCESS) {
        mach::mach_port_deallocate(mach::mach_task_self(), port);
        return "send: " + service + where + " is a Mach port (routine messages), not a QPC service: send speaks QPC only";
    }
    return "send: nobody serves " + service + where + " (kestrosctl services lists the services of its launcher)";
}

}  // namespace

int runSend(const Args& args) {
    if (!args.empty() && (args[0] == "--help" || args[0] == "help")) {
        std::cout << kSendUsage;
        return 0;
    }
    bool noReply = false;
    bool events = false;
    std::optional<double> timeout;
    std::string timeoutText;
    std::vector<std::string> words;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--no-reply") {
            noReply = true;
        } else if (args[i] == "--events") {
            events = true;
        } else if (args[i] == "--timeout") {
            char* end = nullptr;
            double t = i + 1 < args.size() ? std::strtod(args[i + 1].c_str(), &end) : 0;
            if (!end || *end || !std::isfinite(t) || t <= 0 || t > 86400) {
                std::cerr << kSendUsage;
                return fail("send: --timeout needs a number of seconds above 0");
            }
            timeout = t;
            timeoutText = args[++i];
        } else {
            words.push_back(args[i]);
        }
    }
    if (words.size() < 2 || (noReply && (timeout || events)) || (events && !timeout)) {
        std::cerr << kSendUsage;
        return fail("send: wrong arguments");
    }
    const std::string& service = words[0];
    std::vector<ObjectPtr> messages;
    for (size_t i = 1; i < words.size(); ++i) {
        // Which message is wrong, when there are several.
        const std::string which = words.size() > 2 ? "message " + std::to_string(i) + ": " : "";
        auto json = plist::decodeJson(words[i]);
        if (!json) return fail("send: " + which + "invalid JSON: " + json.error().localizedDescription());
        if (!json->isDictionary()) return fail("send: " + which + "the message must be a JSON object");
        auto message = fromJson(*json, 0);
        if (!message) return fail("send: " + which + message.error().localizedDescription());
        messages.push_back(*message);
    }

    // A named connection that never reached its server is invalid: nobody serves the name as QPC.
    auto connection = Connection::from(qpc_connection_create_mach_service(service.c_str(), nullptr, 0));
    if (!connection) return fail("send: cannot create a connection to " + service);
    // Shared with the handler: the events of the cancel below may arrive after return.
    struct Events {
        std::mutex m;
        std::condition_variable cv;
        size_t heard = 0;  // the service's own messages, printed as they came
        bool invalid = false;
        bool interrupted = false;
    };
    auto state = std::make_shared<Events>();
    connection->setEventHandler([state, events](qpc_object_t e) {
        std::lock_guard l(state->m);
        if (e == QPC_ERROR_CONNECTION_INVALID) {
            state->invalid = true;
        } else if (e == QPC_ERROR_CONNECTION_INTERRUPTED) {
            state->interrupted = true;
        } else if (events && e && e->type() == Type::Dictionary) {
            auto text = plist::encodeJson(toJson(e), false);
            std::cout << (text ? *text : std::string("{\"$unprintable\":true}")) << std::endl;
            ++state->heard;
        }
        state->cv.notify_all();
    });
    connection->resume();

    if (noReply) {
        for (const ObjectPtr& m : messages) connection->send(m);
        // Events run in order: once this block ran, an invalid connection has said so.
        connection->queue()->sync([] {});
        bool invalid = false;
        {
            std::lock_guard l(state->m);
            invalid = state->invalid;
        }
        if (invalid) return fail(whyNobodyServes(service));
        connection->cancel();
        return 0;
    }
    const auto wait = timeout ? std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(*timeout))
                              : std::chrono::nanoseconds(0);
    if (events) {
        // Each message goes once the service has said something since the one before (a feature
        // is made by the first message before the next can reach it), or its time passed; after
        // the last, the service is heard out for the whole time.
        for (size_t i = 0; i < messages.size(); ++i) {
            std::unique_lock l(state->m);
            const size_t before = state->heard;
            l.unlock();
            connection->send(messages[i]);
            l.lock();
            const bool last = i + 1 == messages.size();
            state->cv.wait_for(l, wait, [&] {
                return state->invalid || state->interrupted || (!last && state->heard > before);
            });
            if (state->invalid) {
                l.unlock();
                connection->cancel();
                return fail(whyNobodyServes(service));
            }
            if (state->interrupted) {
                l.unlock();
                connection->cancel();
                return fail("send: " + service + ": Connection interrupted");
            }
        }
        connection->cancel();
        skipExitWaitForServers();
        return 0;
    }
    int status = 0;
    for (const ObjectPtr& message : messages) {
        ObjectPtr reply;
        if (timeout) {
            struct Pending {
                std::mutex m;
                std::condition_variable cv;
                ObjectPtr reply;
            };
            auto pending = std::make_shared<Pending>();
            connection->sendWithReply(message, connection->queue(), [pending](qpc_object_t r) {
                std::lock_guard l(pending->m);
                pending->reply = r;
                pending->cv.notify_all();
            });
            std::unique_lock l(pending->m);
            if (!pending->cv.wait_for(l, wait, [&] { return pending->reply != nullptr; })) {
                // A service may take a message without answering it: the next one still goes,
                // after it on the connection.
                fail("send: " + service + ": no reply within " + timeoutText + " s");
                status = 1;
                continue;
            }
            reply = pending->reply;
        } else {
            reply = connection->sendWithReplySync(message);
        }
        if (reply && reply == QPC_ERROR_CONNECTION_INVALID) {
            connection->cancel();
            return fail(whyNobodyServes(service));
        }
        if (!reply || reply->type() == Type::Error) {
            std::string why = reply ? reply->getString(QPC_ERROR_KEY_DESCRIPTION).value_or("error") : "no reply";
            connection->cancel();
            return fail("send: " + service + ": " + why);
        }
        auto text = plist::encodeJson(toJson(reply), false);
        if (!text) {
            connection->cancel();
            return fail("send: reply cannot be printed: " + text.error().localizedDescription());
        }
        std::cout << *text << std::endl;
    }
    connection->cancel();
    // Given up on a reply: a server that has not even taken the request does not hold the exit.
    if (status != 0) skipExitWaitForServers();
    return status;
}

}  // namespace kestrosctl

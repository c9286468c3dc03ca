// kestrosctl send: sends one QPC dictionary, written as JSON, to a named service and prints the
// reply as JSON. Kinds JSON lacks are spelled {"$data": base64}, {"$date": seconds since 1970},
// {"$uint64": n} (and, in replies only, {"$uuid": text}, {"$fd": n}, {"$error": description}).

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

#include "Commands.h"
#include "kestros/plist/Serialization.h"
#include "kestros/qpc/Api.h"
#include "kestros/qpc/Connection.h"
#include "kestros/root/Root.h"

namespace kestrosctl {

namespace {

using namespace kestros;
using namespace kestros::qpc;

const char* kSendUsage =
    "usage: kestrosctl send SERVICE JSON [--no-reply | --timeout SECONDS]\n"
    "JSON is an object; {\"$data\": base64}, {\"$date\": seconds since 1970} and {\"$uint64\": n}\n"
    "give data, date and unsigned values. The reply prints as JSON in the same forms.\n"
    "--timeout gives up (exit 1) when no reply came in that time; a service may drop a request it\n"
    "cannot serve without answering. --no-reply sends one way; the tool then waits at exit (10 s at\n"
    "most) until the service has taken the message, so that it is judged by who sent it.\n";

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

}  // namespace

int runSend(const Args& args) {
    if (!args.empty() && (args[0] == "--help" || args[0] == "help")) {
        std::cout << kSendUsage;
        return 0;
    }
    bool noReply = false;
    std::optional<double> timeout;
    std::string timeoutText;
    std::vector<std::string> words;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--no-reply") {
            noReply = true;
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
    if (words.size() != 2 || (noReply && timeout)) {
        std::cerr << kSendUsage;
        return fail("send: wrong arguments");
    }
    const std::string& service = words[0];
    auto json = plist::decodeJson(words[1]);
    if (!json) return fail("send: invalid JSON: " + json.error().localizedDescription());
    if (!json->isDictionary()) return fail("send: the message must be a JSON object");
    auto message = fromJson(*json, 0);
    if (!message) return fail("send: " + message.error().localizedDescription());

    // A named connection that never reached its server is invalid: nobody serves the name.
    const std::string nobody = "send: nobody serves " + service + " on " + root::deviceRoot().string() +
                               " (kestrosctl services lists the services of its launcher)";
    auto connection = Connection::from(qpc_connection_create_mach_service(service.c_str(), nullptr, 0));
    if (!connection) return fail("send: cannot create a connection to " + service);
    // Shared with the handler: the invalid event of the cancel below may arrive after return.
    auto invalid = std::make_shared<std::atomic<bool>>(false);
    connection->setEventHandler([invalid](qpc_object_t e) {
        if (e == QPC_ERROR_CONNECTION_INVALID) *invalid = true;
    });
    connection->resume();

    if (noReply) {
        connection->send(*message);
        // Events run in order: once this block ran, an invalid connection has said so.
        connection->queue()->sync([] {});
        if (*invalid) return fail(nobody);
        connection->cancel();
        return 0;
    }
    ObjectPtr reply;
    if (timeout) {
        struct Pending {
            std::mutex m;
            std::condition_variable cv;
            ObjectPtr reply;
        };
        auto pending = std::make_shared<Pending>();
        connection->sendWithReply(*message, connection->queue(), [pending](qpc_object_t r) {
            std::lock_guard l(pending->m);
            pending->reply = r;
            pending->cv.notify_all();
        });
        std::unique_lock l(pending->m);
        auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(*timeout));
        if (!pending->cv.wait_for(l, wait, [&] { return pending->reply != nullptr; })) {
            l.unlock();
            connection->cancel();
            // Given up: a server that has not even taken the request does not hold the exit.
            skipExitWaitForServers();
            return fail("send: " + service + ": no reply within " + timeoutText + " s");
        }
        reply = pending->reply;
    } else {
        reply = connection->sendWithReplySync(*message);
    }
    if (reply && reply == QPC_ERROR_CONNECTION_INVALID) {
        connection->cancel();
        return fail(nobody);
    }
    if (!reply || reply->type() == Type::Error) {
        std::string why = reply ? reply->getString(QPC_ERROR_KEY_DESCRIPTION).value_or("error") : "no reply";
        connection->cancel();
        return fail("send: " + service + ": " + why);
    }
    auto text = plist::encodeJson(toJson(reply), false);
    connection->cancel();
    if (!text) return fail("send: reply cannot be printed: " + text.error().localizedDescription());
    std::cout << *text << "\n";
    return 0;
}

}  // namespace kestrosctl

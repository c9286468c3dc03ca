#include "kestros/net/PacEngine.h"

#include <strings.h>

#include <cctype>
#include <map>
#include <mutex>

#include "kestros/dispatch/Queue.h"
#include "kestros/log/Log.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Root.h"
#include "kestros/runloop/RunLoop.h"
#include "kestros/runloop/Source.h"

namespace kestros::net {

namespace {

struct Scripted {
    std::mutex mutex;
    std::map<std::string, PacScriptedAnswer> answers;
    std::map<std::string, size_t> counts;
    std::map<std::string, std::string> targets;
};

Scripted& scripted() {
    static Scripted s;
    return s;
}

// One evaluation: started when its source first joins a loop, answered on that loop.
struct Evaluation {
    std::string key;
    std::string target;
    PacCallback callback;
    bool started = false;
    bool ready = false;
    std::optional<plist::Value> proxies;
    std::optional<Error> error;
    std::weak_ptr<runloop::Source> source;
    std::weak_ptr<runloop::RunLoop> loop;
};

void deliverWhenReady(const std::shared_ptr<Evaluation>& e) {
    e->ready = true;
    if (auto s = e->source.lock()) s->signal();
    if (auto l = e->loop.lock()) l->wakeUp();
}

void begin(const std::shared_ptr<Evaluation>& e, runloop::RunLoop& loop) {
    if (e->started) return;
    e->started = true;
    e->loop = loop.shared_from_this();
    PacScriptedAnswer answer;
    bool known = false;
    {
        auto& s = scripted();
        std::lock_guard lock(s.mutex);
        ++s.counts[e->key];
        s.targets[e->key] = e->target;
        if (auto it = s.answers.find(e->key); it != s.answers.end()) {
            answer = it->second;
            known = true;
        }
    }
    if (!known) {
        std::error_code ec;
        const auto file = root::path(kPacAnswersFile);
        if (std::filesystem::exists(file, ec)) {
            auto read = plist::readFile(file);
            if (!read.ok() || !read.value().isDictionary()) {
                KESTROS_LOG(log::kErr, "the proxy configuration answers {} do not read as a dictionary", file.string());
            } else if (auto entry = read.value().get(e->key)) {
                if (auto parsed = pacScriptedAnswerFromValue(*entry)) {
                    answer = *parsed;
                    known = true;
                }
            }
        }
    }
    if (!known) {
        e->error = Error(kNetErrorDomain, kPacErrorNoEngine, "no evaluation is available for this configuration");
    } else if (answer.neverAnswers) {
        return;
    } else if (answer.errorCode) {
        e->error = Error(kNetErrorDomain, *answer.errorCode, "the configuration's evaluation failed");
    } else if (answer.text) {
        e->proxies = pacParseAnswer(*answer.text);
        if (!e->proxies) e->error = Error(kNetErrorDomain, kPacErrorBadAnswer, "the configuration answered no proxies");
    } else {
        e->proxies = answer.proxies ? *answer.proxies : plist::Value::array({});
    }
    std::weak_ptr<Evaluation> weak = e;
    dispatch::Queue::main()->after(answer.delay, [weak] {
        if (auto e = weak.lock()) deliverWhenReady(e);
    });
}

std::shared_ptr<runloop::Source> makeSource(std::string key, const std::string& target, PacCallback callback) {
    if (key.empty() || target.empty() || !callback) return nullptr;
    auto e = std::make_shared<Evaluation>();
    e->key = std::move(key);
    e->target = target;
    e->callback = std::move(callback);
    runloop::Source::Callbacks callbacks;
    callbacks.perform = [e] {
        if (!e->ready || !e->callback) return;
        auto callback = std::move(e->callback);
        e->callback = nullptr;
        callback(std::move(e->proxies), std::move(e->error));
    };
    callbacks.schedule = [e](runloop::RunLoop& loop, const std::string&) { begin(e, loop); };
    // Leaving a loop ends the evaluation: nothing it captured stays alive.
    callbacks.cancel = [e](runloop::RunLoop&, const std::string&) { e->callback = nullptr; };
    auto source = runloop::Source::create(std::move(callbacks));
    e->source = source;
    return source;
}

std::string trim(std::string_view s) {
    size_t b = 0, end = s.size();
    while (b < end && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (end > b && std::isspace(static_cast<unsigned char>(s[end - 1]))) --end;
    return std::string(s.substr(b, end - b));
}

// "host:port", "[v6]:port" or "host": false for an empty host, a bad port or stray characters.
bool parseHostPort(const std::string& text, std::string* host, int64_t* port) {
    std::string rest;
    if (!text.empty() && text[0] == '[') {
        auto close = text.find(']');
        if (close == std::string::npos || close == 1) return false;
        *host = text.substr(1, close - 1);
        rest = text.substr(close + 1);
        if (!rest.empty() && rest[0] != ':') return false;
    } else {
        auto colon = text.rfind(':');
        if (colon != std::string::npos && text.find(':') != colon) return false;  // bare IPv6 needs brackets
        *host = text.substr(0, colon);
        if (colon != std::string::npos) rest = text.substr(colon);
    }
    if (host->empty()) return false;
    for (char c : *host)
        if (std::isspace(static_cast<unsigned char>(c)) || c == '/' || c == '@') return false;
    *port = 0;
    if (!rest.empty()) {
        const std::string digits = rest.substr(1);
        if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos)
            return false;
        *port = std::stoll(digits);
        if (*port > 65535) return false;
    }
    return true;
}

}  // namespace

std::shared_ptr<runloop::Source> pacCreateRunLoopSourceForScript(const std::string& script, const std::string& targetURL,
                                                                 PacCallback callback) {
    return makeSource(script, targetURL, std::move(callback));
}

std::shared_ptr<runloop::Source> pacCreateRunLoopSourceForURL(const std::string& pacURL, const std::string& targetURL,
                                                              PacCallback callback) {
    return makeSource(pacURL, targetURL, std::move(callback));
}

std::optional<plist::Value> pacParseAnswer(std::string_view text) {
    std::vector<plist::Value> out;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(';', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string entry = trim(text.substr(start, end - start));
        start = end + 1;
        if (entry.empty()) {
            if (end == text.size()) break;
            continue;  // "a; ; b" and a trailing ";" are tolerated
        }
        size_t space = entry.find_first_of(" \t");
        std::string word = entry.substr(0, space);
        std::string argument = space == std::string::npos ? std::string() : trim(entry.substr(space));
        for (auto& c : word) c = char(std::toupper(static_cast<unsigned char>(c)));
        if (word == "DIRECT") {
            if (!argument.empty()) return std::nullopt;
            out.push_back(plist::Value::dictionary({{kPacProxyTypeKey, plist::Value(kPacProxyTypeNone)}}));
            continue;
        }
        const char* type = nullptr;
        const char* version = nullptr;
        if (word == "PROXY" || word == "HTTP") type = kPacProxyTypeHTTP;
        else if (word == "HTTPS") type = kPacProxyTypeHTTPS;
        else if (word == "SOCKS" || word == "SOCKS5") type = kPacProxyTypeSOCKS, version = kSOCKSVersion5;
        else if (word == "SOCKS4") type = kPacProxyTypeSOCKS, version = kSOCKSVersion4;
        else return std::nullopt;
        std::string host;
        int64_t port = 0;
        if (!parseHostPort(argument, &host, &port)) return std::nullopt;
        std::vector<plist::Entry> d{{kPacProxyTypeKey, plist::Value(type)},
                                    {kPacProxyHostKey, plist::Value(host)},
                                    {kPacProxyPortKey, plist::Value::integer(port)}};
        if (version) d.emplace_back(kPacSOCKSVersionKey, plist::Value(version));
        out.push_back(plist::Value::dictionary(std::move(d)));
    }
    if (out.empty()) return std::nullopt;
    return plist::Value::array(std::move(out));
}

void pacScriptedSetAnswer(const std::string& key, PacScriptedAnswer answer) {
    auto& s = scripted();
    std::lock_guard lock(s.mutex);
    s.answers[key] = std::move(answer);
}

std::optional<PacScriptedAnswer> pacScriptedAnswerFromValue(const plist::Value& value) {
    if (!value.isDictionary()) return std::nullopt;
    PacScriptedAnswer a;
    a.text = value.getString("answer");
    if (auto proxies = value.get("proxies"); proxies && proxies->isArray()) a.proxies = *proxies;
    a.errorCode = value.getInt("error");
    if (auto delay = value.getInt("delay_ms"); delay && *delay > 0 && *delay < int64_t(1) << 40)
        a.delay = std::chrono::milliseconds(*delay);
    a.neverAnswers = value.getBool("never").value_or(false);
    return a;
}

void pacScriptedReset() {
    auto& s = scripted();
    std::lock_guard lock(s.mutex);
    s.answers.clear();
    s.counts.clear();
    s.targets.clear();
}

size_t pacScriptedEvaluationCount(const std::string& key) {
    auto& s = scripted();
    std::lock_guard lock(s.mutex);
    auto it = s.counts.find(key);
    return it == s.counts.end() ? 0 : it->second;
}

std::optional<std::string> pacScriptedLastTarget(const std::string& key) {
    auto& s = scripted();
    std::lock_guard lock(s.mutex);
    auto it = s.targets.find(key);
    if (it == s.targets.end()) return std::nullopt;
    return it->second;
}

}  // namespace kestros::net

#include "meshold/Broker/NETPandrel.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <unordered_set>

#include "kestros/dispatch/Queue.h"
#include "kestros/net/HttpGet.h"
#include "kestros/notify/Notify.h"
#include "kestros/plist/Serialization.h"
#include "kestros/qpc/Convert.h"
#include "meshold/Broker/NETClient.h"
#include "meshold/Core/meshold_daemon.h"
#include "meshold/Core/meshold_settings.h"
#include "meshold/Managers/NETMTXManager.h"
#include "meshold/Util/trelvo_log.h"
#include "meshold/Relay/NETPipenelRegistry.h"
#include "meshold/Util/trelvo_utilities.h"

namespace q = kestros::qpc;
namespace d = kestros::dispatch;
namespace plist = kestros::plist;

namespace {

constexpr const char* kDefaultURL = "https://relaylist.quillon.net/pandrel";
// The deployment environments the setting may name instead of a URL.
constexpr std::pair<const char*, const char*> kEnvironments[] = {
    {"production", "https://relaylist.quillon.net/pandrel"},
    {"carry", "https://relaylist-carry.quillon.net/pandrel"},
    {"uat", "https://relaylist-uat.quillon.net/pandrel"},
    {"qa", "https://relaylist-qa.quillon.net/pandrel"},
    {"qa2", "https://relaylist-qa2.quillon.net/pandrel"},
    {"dev", "https://relaylist-dev.quillon.net/pandrel"},
};

std::shared_ptr<NETPandrel> gFetcher;
std::optional<std::vector<std::shared_ptr<NETPandrelClient>>> gClients;
std::vector<std::shared_ptr<NETPandrelTester>> gTesters;
NETPandrelSessionFactory gSessionFactory;

// A relay connection as a client of the fetcher.
class RelayPandrelClient final : public NETPandrelClient {
public:
    explicit RelayPandrelClient(std::shared_ptr<NETPipenelPandrelClient> relay) : relay_(std::move(relay)) {}
    void didReceivePandrel(const std::shared_ptr<NETPandrel>& fetcher) override { relay_->didReceivePandrel(fetcher.get()); }
    const NETPipenelPandrelClient* relay() const { return relay_.get(); }

private:
    std::shared_ptr<NETPipenelPandrelClient> relay_;
};

std::vector<std::shared_ptr<RelayPandrelClient>> gRelayClients;


// The default transport: each task is one GET on a worker queue whose answer is handed to the
// main queue unless the task was cancelled meanwhile.
class HttpPandrelSession final : public NETPandrelHttpSession, public std::enable_shared_from_this<HttpPandrelSession> {
public:
    explicit HttpPandrelSession(const std::vector<std::pair<std::string, std::string>>& headers) {
        for (const auto& [name, value] : headers) options_.headers.push_back({name, value});
        options_.maxBodyBytes = size_t(1) << 20;
        options_.maxRedirects = 3;
        // Plain http is taken only where the configured URL says so; redirects never lead from
        // https to http.
        options_.httpsOnly = false;
    }
    uint64_t startDataTask(const std::string& url, Completion completion) override {
        std::lock_guard lock(mutex_);
        if (invalid_) return 0;
        const uint64_t task = ++nextTask_;
        live_.insert(task);
        std::weak_ptr<HttpPandrelSession> weak = shared_from_this();
        auto options = options_;
        d::Queue::global(d::Priority::Utility)->async([weak, task, url, options, completion = std::move(completion)] {
            auto got = kestros::net::httpGet(url, options);
            NETPandrelHttpResult result;
            if (got) {
                result.hasResponse = true;
                result.status = got->status;
                result.body = std::move(got->body);
                result.responseDescription = "<HTTP " + std::to_string(got->status) + " " + got->finalUrl + ">";
            } else {
                result.error = got.error().description();
            }
            d::Queue::main()->async([weak, task, completion, result = std::move(result)]() mutable {
                auto self = weak.lock();
                if (!self || !self->finish(task)) return;
                completion(std::move(result));
            });
        });
        return task;
    }
    void cancelTask(uint64_t task) override {
        std::lock_guard lock(mutex_);
        live_.erase(task);
    }
    void invalidateAndCancel() override {
        std::lock_guard lock(mutex_);
        invalid_ = true;
        live_.clear();
    }

private:
    bool finish(uint64_t task) {
        std::lock_guard lock(mutex_);
        return live_.erase(task) > 0;
    }
    std::mutex mutex_;
    kestros::net::HttpGetOptions options_;
    uint64_t nextTask_ = 0;
    std::unordered_set<uint64_t> live_;
    bool invalid_ = false;
};

bool isNumberOrText(const q::qpc_object_t& o) {
    const auto t = q::qpc_get_type(o);
    return o && (t == q::QPC_TYPE_INT64 || t == q::QPC_TYPE_UINT64 || t == q::QPC_TYPE_DOUBLE || t == q::QPC_TYPE_STRING);
}

// A number or numeric text as an integer; 0 for anything else.
int64_t integerValue(const q::qpc_object_t& o) {
    if (!o) return 0;
    switch (q::qpc_get_type(o)) {
        case q::QPC_TYPE_INT64: return q::qpc_int64_get_value(o);
        case q::QPC_TYPE_UINT64: {
            const uint64_t v = q::qpc_uint64_get_value(o);
            return v > uint64_t(INT64_MAX) ? INT64_MAX : int64_t(v);
        }
        case q::QPC_TYPE_DOUBLE: {
            const double v = q::qpc_double_get_value(o);
            if (!(v == v)) return 0;
            if (v >= 9.2e18) return INT64_MAX;
            if (v <= -9.2e18) return INT64_MIN;
            return int64_t(v);
        }
        case q::QPC_TYPE_STRING: {
            const char* text = q::qpc_string_get_string_ptr(o);
            errno = 0;
            char* end = nullptr;
            const long long v = std::strtoll(text, &end, 10);
            return end == text ? 0 : int64_t(v);
        }
        default: return 0;
    }
}

// A numeric address literal of the family the key names (device-layout family numbers).
bool isAddressLiteral(const q::qpc_object_t& o, bool v6) {
    const char* text = q::qpc_string_get_string_ptr(o);
    if (!text) return false;
    uint8_t storage[28] = {};
    if (!trelvo_sockaddr_from_string(text, storage, sizeof storage)) return false;
    return storage[1] == (v6 ? 30 : 2);
}

// The host of an absolute http or https URL; none for another text.
std::optional<std::string> hostOfURL(const std::string& url) {
    const auto scheme = url.find("://");
    if (scheme == std::string::npos) return std::nullopt;
    const std::string s = url.substr(0, scheme);
    if (s != "https" && s != "http") return std::nullopt;
    const size_t start = scheme + 3;
    size_t end = url.find_first_of("/?#", start);
    std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (const auto at = authority.rfind('@'); at != std::string::npos) authority = authority.substr(at + 1);
    std::string host;
    if (!authority.empty() && authority[0] == '[') {
        const auto close = authority.find(']');
        if (close == std::string::npos) return std::nullopt;
        host = authority.substr(1, close - 1);
    } else {
        host = authority.substr(0, authority.find(':'));
    }
    if (host.empty() || host.find_first_of(" \t\r\n") != std::string::npos) return std::nullopt;
    return host;
}

std::string textOf(const q::qpc_object_t& o) {
    if (!o) return "<NULL>";
    auto value = q::toPlist(o);
    if (!value) return q::qpc_copy_description(o);
    return trelvo_format("%@", &*value);
}

}  // namespace

// --- class operations ---

std::shared_ptr<NETPandrel> NETPandrel::shared() { return gFetcher; }

void NETPandrel::stopShared() {
    auto fetcher = std::move(gFetcher);
    gFetcher.reset();
    if (fetcher) fetcher->cancel();
}

void NETPandrel::addClient(const std::shared_ptr<NETPandrelClient>& client) {
    if (!client) return;
    if (!gClients) gClients.emplace();
    if (std::find(gClients->begin(), gClients->end(), client) == gClients->end()) gClients->push_back(client);
    if (!gFetcher) {
        gFetcher = init();
        if (gFetcher) gFetcher->start();
        return;
    }
    auto fetcher = gFetcher;
    if (!fetcher->fetching() && !fetcher->pandrelReply()) {
        fetcher->fetchURL();
    } else if (fetcher->pandrelReply()) {
        std::weak_ptr<NETPandrelClient> weakClient = client;
        std::weak_ptr<NETPandrel> weakFetcher = fetcher;
        d::Queue::main()->async([weakClient, weakFetcher] {
            auto c = weakClient.lock();
            auto f = weakFetcher.lock();
            if (c && f) c->didReceivePandrel(f);
        });
    }
}

void NETPandrel::removeClient(const std::shared_ptr<NETPandrelClient>& client) {
    if (!gClients) return;
    gClients->erase(std::remove(gClients->begin(), gClients->end(), client), gClients->end());
    if (gClients->empty()) gClients.reset();
}

void NETPandrel::notifyClients(const std::shared_ptr<NETPandrel>& fetcher) {
    if (gClients) {
        std::weak_ptr<NETPandrel> weakFetcher = fetcher;
        for (const auto& client : *gClients) {
            std::weak_ptr<NETPandrelClient> weakClient = client;
            d::Queue::main()->async([weakClient, weakFetcher] {
                auto c = weakClient.lock();
                auto f = weakFetcher.lock();
                if (c && f) c->didReceivePandrel(f);
            });
        }
    }
    kestros::notify::notify_post(kNETPandrelChangedNotification);
}

q::qpc_object_t NETPandrel::copyReply() { return gFetcher ? gFetcher->pandrelReply() : nullptr; }

std::optional<std::string> NETPandrel::urlForEnvironment(const std::string& name) {
    for (const auto& [env, url] : kEnvironments)
        if (name == env) return std::string(url);
    return std::nullopt;
}

std::string NETPandrel::url() {
    q::qpc_object_t setting = meshold_settings_copy_value_of_type("pandrel_url", q::QPC_TYPE_STRING);
    if (!setting) return kDefaultURL;
    const std::string text = q::qpc_string_get_string_ptr(setting);
    if (auto env = urlForEnvironment(text)) return *env;
    if (hostOfURL(text)) return text;
    return kDefaultURL;
}

bool NETPandrel::isPandrelHostname(const char* hostname) {
    if (!hostname) return false;
    auto host = hostOfURL(url());
    return host && *host == hostname;
}

void NETPandrel::pandrelFellbackToCellular() {
    if (gFetcher) gFetcher->fellbackToCellular();
}

std::string NETPandrel::getStateDump() {
    auto fetcher = gFetcher;
    const plist::Value urlValue(url());
    q::qpc_object_t reply = fetcher ? fetcher->pandrelReply() : nullptr;
    std::optional<plist::Value> list;
    if (reply)
        if (auto v = q::toPlist(reply)) list = std::move(*v);
    return trelvo_format("-- Pandrel --\n%sURL: %@%s%@", fetcher && fetcher->fetching() ? "Fetching " : "", &urlValue,
                         list ? "" : " - ", list ? &*list : nullptr);
}

std::string NETPandrel::userAgent() { return std::string("meshold/").append(kMesholdVersion); }

void NETPandrel::setSessionFactoryForTesting(NETPandrelSessionFactory factory) { gSessionFactory = std::move(factory); }

void NETPandrel::resetForTesting() {
    if (gFetcher) gFetcher->cancel();
    gFetcher.reset();
    gClients.reset();
    gTesters.clear();
    gRelayClients.clear();
    gSessionFactory = nullptr;
}

// --- instance operations ---

std::shared_ptr<NETPandrel> NETPandrel::init() {
    std::shared_ptr<NETPandrel> fetcher(new NETPandrel());
    auto timer = d::TimerSource::create(d::Queue::main());
    if (!timer) return nullptr;
    std::weak_ptr<NETPandrel> weak = fetcher;
    timer->setHandler([weak] {
        auto self = weak.lock();
        if (!self) return;
        trelvo_log(TRELVO_LOG_DEBUG, "%s Pandrel restarting", "NETPandrel::init");
        self->pandrelTimerSet_ = false;
        self->pandrelTimerSource_->setTimer(d::TimerSource::kNever);
        self->fetchURL();
    });
    timer->setCancelHandler([] { trelvo_log(TRELVO_LOG_DEBUG, "%s Cancel timer", "NETPandrel::init"); });
    // Created stopped: armed only by startTimer.
    timer->setTimer(d::TimerSource::kNever);
    timer->resume();
    fetcher->pandrelTimerSource_ = std::move(timer);
    return fetcher;
}

NETPandrel::~NETPandrel() {
    if (pandrelSession_) {
        if (pandrelFetchTask_) pandrelSession_->cancelTask(pandrelFetchTask_);
        pandrelSession_->invalidateAndCancel();
    }
    if (pandrelTimerSource_ && !pandrelTimerSource_->isCancelled()) pandrelTimerSource_->cancel();
    trelvo_log(TRELVO_LOG_DEBUG, "%s dealloc called", "NETPandrel::dealloc");
}

// A retry time from its setting; absent, 0 or negative gives the default, so that a bad setting
// never makes the refresh timer fire at once over and over.
static int64_t retrySeconds(const char* key, int64_t fallback) {
    const int64_t v = meshold_settings_get_int64(key);
    return v > 0 ? v : fallback;
}

void NETPandrel::start() {
    defaultPandrelTTLBasedTimer_.store(retrySeconds("pandrel_restart_time_secs", kNETPandrelDefaultTTLSeconds));
    errInPandrelTimer_.store(retrySeconds("pandrel_restart_err_timer_secs", kNETPandrelDefaultErrorSeconds));
    fetchURL();
}

void NETPandrel::fetchURL() {
    const std::string target = url();
    if (pandrelFetchTask_) {
        trelvo_log(TRELVO_LOG_WARNING, "%s %s pandrelFetchTask is already running", "NETPandrel::fetchURL",
                   target.c_str());
        return;
    }
    if (pandrelTimerSet_) {
        pandrelTimerSet_ = false;
        pandrelTimerSource_->setTimer(d::TimerSource::kNever);
    }
    if (!meshold_settings_pipenel_enabled()) {
        handleResponse(nullptr, std::nullopt);
        return;
    }
    if (q::qpc_object_t override_ = meshold_settings_copy_value_of_type("pandrel_reply", q::QPC_TYPE_DICTIONARY)) {
        handleResponse(q::qpc_copy(override_), std::nullopt);
        return;
    }
    if (!pandrelSession_) {
        const std::vector<std::pair<std::string, std::string>> headers{{"User-Agent", userAgent()}};
        pandrelSession_ = gSessionFactory ? gSessionFactory(headers) : std::make_shared<HttpPandrelSession>(headers);
    }
    std::weak_ptr<NETPandrel> weak = weak_from_this();
    const uint64_t task = pandrelSession_ ? pandrelSession_->startDataTask(target, [weak](NETPandrelHttpResult result) {
        if (auto self = weak.lock()) self->fetchCompleted(std::move(result));
    })
                                          : 0;
    pandrelFetchTask_ = task;
    pandrelReport_.fetchesStarted++;
    if (!task) startTimer();
}

void NETPandrel::fetchCompleted(NETPandrelHttpResult result) {
    if (pandrelSession_ && pandrelFetchTask_) pandrelSession_->cancelTask(pandrelFetchTask_);
    pandrelFetchTask_ = 0;
    if (result.error) {
        const plist::Value text(*result.error);
        trelvo_log(TRELVO_LOG_DEBUG, "%s Pandrel fetch failed: %@", "NETPandrel::fetchURL", &text);
        pandrelReport_.fetchesFailed++;
    }
    q::qpc_object_t parsed;
    if (result.hasResponse) {
        pandrelReport_.fetchesSucceeded++;
        const std::string body(result.body.begin(), result.body.end());
        if (trelvo_log_debug_enabled()) {
            const plist::Value response(result.responseDescription);
            const plist::Value bodyText(body);
            trelvo_log(TRELVO_LOG_DEBUG, "%s Got response %@.\n%@", "NETPandrel::fetchURL", &response, &bodyText);
        }
        auto value = plist::decodeJson(body);
        if (value) {
            parsed = q::fromPlist(*value);
        } else {
            const plist::Value why(value.error().description());
            trelvo_log(TRELVO_LOG_ERR, "%s JSON parse error: %@", "NETPandrel::fetchURL", &why);
        }
    }
    handleResponse(parsed, result.error);
}

void NETPandrel::handleResponse(const q::qpc_object_t& dictionary, const std::optional<std::string>& error) {
    (void)error;
    if (dictionary) {
        if (verifyDictionary(dictionary)) {
            q::qpc_object_t held = pandrelReply();
            if (held && q::qpc_equal(q::qpc_dictionary_get_value(held, "serial"), q::qpc_dictionary_get_value(dictionary, "serial")) &&
                q::qpc_equal(q::qpc_dictionary_get_value(held, "endpoints"), q::qpc_dictionary_get_value(dictionary, "endpoints"))) {
                startTimer();
                return;
            }
            setPandrelReply(dictionary);
            notifyClients(shared_from_this());
            startTimer();
            return;
        }
        trelvo_log(TRELVO_LOG_ERR, "%s Invalid dictionary:\n%s", "NETPandrel::handleResponse",
                   textOf(dictionary).c_str());
        pandrelReport_.fetchesFailed++;
    }
    if (pandrelReply()) {
        startTimer();
        return;
    }
    setPandrelReply(nullptr);
    notifyClients(shared_from_this());
    startTimer();
}

bool NETPandrel::verifyDictionary(const q::qpc_object_t& object) {
    bool valid = false;
    q::qpc_object_t responder;
    if (object && q::qpc_get_type(object) == q::QPC_TYPE_DICTIONARY) {
        responder = q::qpc_dictionary_get_value(object, "responder_id");
        const q::qpc_object_t endpoints = q::qpc_dictionary_get_value(object, "endpoints");
        valid = isNumberOrText(q::qpc_dictionary_get_value(object, "ttl")) &&
                isNumberOrText(q::qpc_dictionary_get_value(object, "serial")) && endpoints &&
                q::qpc_get_type(endpoints) == q::QPC_TYPE_ARRAY && q::qpc_array_get_count(endpoints) > 0;
        for (size_t i = 0; valid && i < q::qpc_array_get_count(endpoints); ++i) {
            const q::qpc_object_t e = q::qpc_array_get_value(endpoints, i);
            if (!e || q::qpc_get_type(e) != q::QPC_TYPE_DICTIONARY) {
                valid = false;
                break;
            }
            const q::qpc_object_t v4 = q::qpc_dictionary_get_value(e, "ipv4");
            const q::qpc_object_t v6 = q::qpc_dictionary_get_value(e, "ipv6");
            valid = (v4 || v6) && (!v4 || isAddressLiteral(v4, false)) && (!v6 || isAddressLiteral(v6, true));
        }
    }
    trelvo_log(TRELVO_LOG_DEBUG, "%s Got %s response from responder_id %s", "NETPandrel::verifyDictionary",
               valid ? "valid" : "invalid", textOf(responder).c_str());
    return valid;
}

void NETPandrel::startTimer() {
    if (pandrelTimerSet_) {
        trelvo_log(TRELVO_LOG_DEBUG, "%s Timer already set", "NETPandrel::startTimer");
        return;
    }
    q::qpc_object_t held = pandrelReply();
    int64_t delay = held ? integerValue(q::qpc_dictionary_get_value(held, "ttl")) : errInPandrelTimer_.load();
    if (delay <= 0) delay = defaultPandrelTTLBasedTimer_.load();
    // Beyond a century the timer is as good as never; this keeps the nanoseconds in range.
    delay = std::min<int64_t>(delay, int64_t(100) * 365 * 86400);
    if (!pandrelTimerSource_ || pandrelTimerSource_->isCancelled()) return;
    // The list's lifetime is wall time: a clock change or a sleep must not stretch it.
    pandrelTimerSource_->setWallTimer(std::chrono::seconds(delay), std::chrono::seconds(1));
    pandrelTimerSet_ = true;
    trelvo_log(TRELVO_LOG_DEBUG, "%s Pandrel timer started", "NETPandrel::startTimer");
}

void NETPandrel::cancel() {
    if (pandrelSession_) {
        if (pandrelFetchTask_) pandrelSession_->cancelTask(pandrelFetchTask_);
        pandrelSession_->invalidateAndCancel();
    }
    pandrelFetchTask_ = 0;
    pandrelSession_.reset();
    if (pandrelTimerSource_ && !pandrelTimerSource_->isCancelled()) pandrelTimerSource_->cancel();
    pandrelTimerSet_ = false;
    if (!statsReported_) {
        NETMTXRecord record;
        record.className = "NETPandrelReport";
        plist::Dictionary fields;
        fields.set("fetchesStarted", plist::Value(pandrelReport_.fetchesStarted));
        fields.set("fetchesSucceeded", plist::Value(pandrelReport_.fetchesSucceeded));
        fields.set("fetchesFailed", plist::Value(pandrelReport_.fetchesFailed));
        fields.set("fellBackToCellular", plist::Value(pandrelReport_.fellBackToCellular));
        record.fields = std::move(fields).freeze();
        statsReported_ = NETMTXManager::sharedMTXManager()->reportStats(&record, kNETPandrelMetricID);
    }
}

q::qpc_object_t NETPandrel::edges() const {
    q::qpc_object_t held = pandrelReply();
    return held ? q::qpc_dictionary_get_value(held, "endpoints") : nullptr;
}

void NETPandrel::fellbackToCellular() { pandrelReport_.fellBackToCellular++; }

q::qpc_object_t NETPandrel::pandrelReply() const {
    std::lock_guard lock(replyMutex_);
    return pandrelReply_;
}

void NETPandrel::setPandrelReply(q::qpc_object_t reply) {
    std::lock_guard lock(replyMutex_);
    pandrelReply_ = std::move(reply);
}

int64_t NETPandrel::timerDeadline() const {
    return pandrelTimerSet_ && pandrelTimerSource_ ? pandrelTimerSource_->deadline() : INT64_MAX;
}


void NETPandrel::installRelayHooks() {
    NETPipenelPandrelHooks hooks;
    hooks.addClient = [](const std::shared_ptr<NETPipenelPandrelClient>& relay) {
        if (!relay) return;
        for (const auto& c : gRelayClients)
            if (c->relay() == relay.get()) return NETPandrel::addClient(c);
        gRelayClients.push_back(std::make_shared<RelayPandrelClient>(relay));
        NETPandrel::addClient(gRelayClients.back());
    };
    hooks.removeClient = [](const std::shared_ptr<NETPipenelPandrelClient>& relay) {
        for (auto it = gRelayClients.begin(); it != gRelayClients.end(); ++it) {
            if ((*it)->relay() != relay.get()) continue;
            NETPandrel::removeClient(*it);
            gRelayClients.erase(it);
            return;
        }
    };
    hooks.pandrelReply = [](NETPandrel* fetcher) { return fetcher ? fetcher->pandrelReply() : q::qpc_object_t(); };
    hooks.copyReply = &NETPandrel::copyReply;
    pipenel_set_pandrel_hooks(std::move(hooks));
}

// --- NETPandrelTester ---

bool NETClient::addPandrelTesterForEndpointID(uint64_t endpointID) {
    return NETPandrelTester::addTesterForClient(shared_from_this(), endpointID);
}

bool NETPandrelTester::addTesterForClient(const std::shared_ptr<NETClient>& client, uint64_t endpointID) {
    auto tester = initWithClient(client, endpointID);
    if (!tester) return false;
    client->addEndpoint(tester);
    return true;
}

std::shared_ptr<NETPandrelTester> NETPandrelTester::initWithClient(const std::shared_ptr<NETClient>& client,
                                                                   uint64_t endpointID) {
    if (!client || !client->hasEntitlement(kNETPandrelEntitlement)) return nullptr;
    std::shared_ptr<NETPandrelTester> tester(new NETPandrelTester());
    if (!tester->NETHelperEndpoint::initWithClient(client, endpointID)) return nullptr;
    tester->clientPid_ = client->pid();
    NETPandrel::addClient(tester);
    gTesters.push_back(tester);
    return tester;
}

void NETPandrelTester::didReceivePandrel(const std::shared_ptr<NETPandrel>& fetcher) {
    const q::qpc_object_t list = fetcher ? fetcher->pandrelReply() : nullptr;
    trelvo_log(TRELVO_LOG_DEBUG, "%s didReceivePandrel %s", "NETPandrelTester::didReceivePandrel",
               textOf(list).c_str());
    sendPandrelUpdate(list);
}

void NETPandrelTester::sendPandrelUpdate(const q::qpc_object_t& list) {
    q::qpc_object_t message = q::qpc_dictionary_create();
    if (!message) {
        trelvo_log(TRELVO_LOG_ERR, "%s failed to allocate message", "NETPandrelTester::sendPandrelUpdate");
        return;
    }
    q::qpc_dictionary_set_uint64(message, "type", kMessagePandrelUpdate);
    if (list) {
        if (q::qpc_object_t copy = q::qpc_copy(list)) q::qpc_dictionary_set_value(message, "pandrel", copy);
        else
            trelvo_log(TRELVO_LOG_ERR, "%s failed to convert to qpc:\n%s", "NETPandrelTester::sendPandrelUpdate",
                       textOf(list).c_str());
    }
    sendMessage(message);
}

void NETPandrelTester::destroy(bool clientRemoved) {
    auto self = std::static_pointer_cast<NETPandrelTester>(shared_from_this());
    NETPandrel::removeClient(self);
    gTesters.erase(std::remove(gTesters.begin(), gTesters.end(), self), gTesters.end());
    NETHelperEndpoint::destroy(clientRemoved);
}

std::string NETPandrelTester::description() const {
    char text[64];
    snprintf(text, sizeof text, "NETPandrelTester %d.%llu", clientPid_, static_cast<unsigned long long>(eid()));
    return text;
}

size_t NETPandrelTester::testerCountForTesting() { return gTesters.size(); }

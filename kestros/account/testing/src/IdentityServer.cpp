#include "kestros/account/testing/IdentityServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <strings.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "AuthSupportWire.h"
#include "kestros/account/AppToken.h"
#include "kestros/account/AuthSupport.h"
#include "kestros/account/Srp.h"
#include "kestros/account/VRLQuillonIDServerResourceLoadDelegate.h"
#include "kestros/account/VRLURLBag.h"
#include "kestros/account/VRLURLSession.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Root.h"
#include "kestros/security/Encoding.h"
#include "kestros/security/Random.h"
#include "kestros/testing/LoopbackListener.h"
#include "kestros/security/TestCertificateAuthority.h"
#include "kestros/security/Trust.h"
#include "kestros/time/Clock.h"

namespace kestros::account::testing {

namespace {

constexpr const char* kPasswordEquivalentService = "com.quillon.kwt.tessary.pet";
constexpr const char* kHeartbeatService = "com.quillon.kwt.tessary.hb";
constexpr const char* kWrongPasswordMessage = "Your account name or password was entered incorrectly.";
constexpr int64_t kUnknownAccount = -22421;
constexpr int64_t kInvalidExchange = -22410;
constexpr int64_t kInvalidCode = -21669;
constexpr size_t kMaxOpenExchanges = 256;

const char* reasonFor(int status) {
    switch (status) {
        case 200: return "OK";
        case 204: return "No Content";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 404: return "Not Found";
        case 409: return "Conflict";
        case 500: return "Internal Server Error";
        default: return "Status";
    }
}

std::string randomText(size_t bytes) {
    auto r = security::randomBytes(bytes);
    return r ? security::hexEncode(*r) : std::string(bytes * 2, '0');
}

std::vector<uint8_t> randomData(size_t bytes) {
    auto r = security::randomBytes(bytes);
    return r ? *r : std::vector<uint8_t>(bytes, 0);
}

std::string base64(std::string_view text) {
    return security::base64Encode(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

// The token wire form: base64 of "name:value".
std::string wireToken(const std::string& name, const std::string& value) { return base64(name + ":" + value); }

const char* authType(uint32_t level) {
    switch (level) {
        case 3: return "kelvo1";
        case 4: return "kelvo2";
        default: return "sa";
    }
}

IdentityServer::Answer plistAnswer(int status, const plist::Value& body, IdentityServer::Fields headers = {}) {
    return IdentityServer::Answer::plist(status, body, std::move(headers));
}

plist::Value statusValue(int64_t hsc, int64_t ec, const std::string& em = {}, const std::string& au = {}) {
    plist::Dictionary d;
    d.set("hsc", plist::Value(hsc));
    d.set("ec", plist::Value(ec));
    if (!em.empty()) d.set("em", em);
    if (!au.empty()) d.set("au", au);
    return d.freeze();
}

IdentityServer::Answer srpAnswer(const plist::Value& response, const plist::Value& status) {
    IdentityServer::Answer a;
    a.status = 200;
    a.body = wire::answerBody(response.isNull() ? plist::Value::dictionary({}) : response, status);
    return a;
}

}  // namespace

IdentityServer::Answer IdentityServer::Answer::plist(int status, const plist::Value& body, Fields headers) {
    Answer a;
    a.status = status;
    a.headers = std::move(headers);
    auto text = plist::encodeXml(body);
    if (text) a.body.assign(text->begin(), text->end());
    return a;
}

struct IdentityServer::Impl {
    struct AccountState {
        Account account;
        std::optional<srp::Verifier> verifier;
        IssuedTokens issued;
    };
    struct Exchange {
        std::string username;
        bool known = false;
        std::vector<uint8_t> clientPublic;
        std::optional<srp::Server> srp;
        bool continuation = false;
        bool askedResetToken = false;
    };
    struct Session {
        std::string username;
        std::vector<uint8_t> sessionKey;
    };
    struct Canned {
        std::optional<Answer> always;
        std::deque<Answer> next;
    };

    Options options;
    std::string base;
    SSL_CTX* ctx = nullptr;
    std::unique_ptr<kestros::testing::LoopbackListener> listener;

    mutable std::mutex mutex;
    mutable std::condition_variable arrived;
    std::map<std::string, AccountState> accounts;
    std::map<std::string, Exchange> exchanges;
    std::map<std::string, Session> sessions;  // identity token -> its sign-in
    std::map<std::string, Canned> canned;
    std::set<std::string> pages;
    Script script;
    std::vector<Request> requests;
    std::function<void(const Request&)> recorder;

    ~Impl() {
        if (ctx) SSL_CTX_free(ctx);
    }

    // --- routing ---

    bool isRoute(const std::string& key) const {
        for (const char* k : kIdentityServerBagKeys)
            if (key == k) return true;
        return pages.count(key) > 0;
    }

    std::string routeOf(const std::string& path) const {
        if (path.size() < 2 || path[0] != '/') return {};
        const std::string key = path.substr(1);
        return isRoute(key) ? key : std::string();
    }

    std::optional<Answer> cannedAnswer(const std::string& route) {
        auto it = canned.find(route);
        if (it == canned.end()) return std::nullopt;
        if (!it->second.next.empty()) {
            Answer a = std::move(it->second.next.front());
            it->second.next.pop_front();
            return a;
        }
        return it->second.always;
    }

    // --- accounts (mutex held) ---

    AccountState* findAccountByHeaders(const Request& request) {
        if (auto auth = request.header(VRLHeaderAuthorization)) {
            const size_t space = auth->find(' ');
            if (auto pair = credentialPair(space == std::string::npos ? *auth : auth->substr(space + 1)))
                if (AccountState* state = findAccountByAltDSID(pair->first)) return state;
        }
        for (auto& [name, state] : accounts) {
            const std::string& altDSID = state.account.altDSID;
            if (altDSID.empty()) continue;
            for (const auto& [field, value] : request.headers) {
                if (value == altDSID) return &state;
                // An authorization made of "<altDSID>:<token>" in base64.
                auto decoded = security::base64Decode(value);
                if (decoded && decoded->size() > altDSID.size() &&
                    std::equal(altDSID.begin(), altDSID.end(), decoded->begin()) && (*decoded)[altDSID.size()] == ':')
                    return &state;
            }
        }
        return nullptr;
    }

    AccountState* findAccountByAltDSID(const std::string& altDSID) {
        for (auto& [name, state] : accounts)
            if (!altDSID.empty() && state.account.altDSID == altDSID) return &state;
        return nullptr;
    }

    // "<altDSID>:<token>" in base64, as the request helpers make it.
    static std::optional<std::pair<std::string, std::string>> credentialPair(const std::string& value) {
        auto decoded = security::base64Decode(value);
        if (!decoded) return std::nullopt;
        const std::string text(decoded->begin(), decoded->end());
        const size_t colon = text.find(':');
        if (colon == std::string::npos || colon == 0) return std::nullopt;
        return std::make_pair(text.substr(0, colon), text.substr(colon + 1));
    }

    // Judges the authorization and short-lived token headers against what was handed out.
    void judgeCredentials(Request& request) {
        auto judge = [&](const std::string& value, bool heartbeat) {
            auto pair = credentialPair(value);
            AccountState* state = pair ? findAccountByAltDSID(pair->first) : nullptr;
            bool valid = false;
            if (state && heartbeat) {
                valid = !state->issued.heartbeatToken.empty() && state->issued.heartbeatToken == pair->second;
            } else if (state) {
                auto it = sessions.find(pair->second);
                valid = it != sessions.end() && it->second.username == state->account.username;
            }
            if (valid) {
                request.credentials = Request::Credentials::Valid;
                request.credentialsAccount = state->account.username;
            } else {
                request.credentials = Request::Credentials::Invalid;
                request.credentialsAccount.clear();
            }
        };
        if (auto auth = request.header(VRLHeaderAuthorization)) {
            const size_t space = auth->find(' ');
            const std::string scheme = space == std::string::npos ? std::string() : auth->substr(0, space);
            const std::string rest = space == std::string::npos ? *auth : auth->substr(space + 1);
            judge(rest, ::strcasecmp(scheme.c_str(), "Heartbeat") == 0);
        }
        if (request.credentials != Request::Credentials::Invalid) {
            if (auto slt = request.header(VRLHeaderShortLivedToken)) judge(*slt, false);
        }
    }

    static bool takesCredentials(const std::string& route) {
        return route == "checkInURL" || route == "notificationAckURL" || route == "configurationInfoURL" ||
               route == "validateCodeURL" || route == "upgradeEligibilityCheckURL" || route == "tokenUpgradeURL";
    }

    // The account a request is for: the one its valid credentials name, else (unless credentials
    // are required) one whose altDSID a header carries.
    AccountState* accountFor(const Request& request) {
        if (request.credentials == Request::Credentials::Valid) {
            auto it = accounts.find(request.credentialsAccount);
            if (it != accounts.end()) return &it->second;
        }
        if (options.requireAuthorization) return nullptr;
        return findAccountByHeaders(request);
    }

    std::string issueIdentityToken(AccountState& state, std::vector<uint8_t> sessionKey) {
        IssuedTokens& t = state.issued;
        t.identityToken = "it-" + randomText(16);
        t.sessionKey = std::move(sessionKey);
        sessions[t.identityToken] = Session{state.account.username, t.sessionKey};
        return t.identityToken;
    }

    void issueTokens(AccountState& state, bool withResetToken) {
        IssuedTokens& t = state.issued;
        t.continuationToken = "ck-" + randomText(16);
        if (withResetToken || !t.passwordResetToken.empty()) t.passwordResetToken = "prk-" + randomText(16);
        t.heartbeatToken = "hb-" + randomText(16);
        t.passwordEquivalentToken = "pet-" + randomText(16);
        for (const auto& [service, value] : state.account.serviceTokens) t.serviceTokens[service] = value;
    }

    plist::Value providedData(const AccountState& state) const {
        const Account& a = state.account;
        const IssuedTokens& t = state.issued;
        plist::Dictionary d;
        if (a.dsid) d.set("DsPrsId", plist::Value(a.dsid));
        if (!a.altDSID.empty()) d.set("adsid", a.altDSID);
        plist::Array aliases;
        for (const auto& alias : a.aliases) aliases.append(alias);
        d.set("alias", aliases.freeze());
        d.set("acname", a.username);
        d.set("ut", plist::Value(a.securityLevel));
        plist::Dictionary tokens;
        auto addToken = [&](const std::string& service, const std::string& value) {
            tokens.set(service, plist::Value::dictionary({{"token", value}, {"duration", plist::Value(options.tokenDuration)}}));
        };
        addToken(kPasswordEquivalentService, t.passwordEquivalentToken);
        addToken(kHeartbeatService, t.heartbeatToken);
        for (const auto& [service, value] : a.serviceTokens) addToken(service, value);
        d.set("t", tokens.freeze());
        d.set("duration", plist::Value(options.tokenDuration));
        if (a.managed) d.set("mu", true);
        if (a.auditLogin) d.set("al", true);
        if (a.serverUIRequired) d.set("uireq", true);
        if (a.passcodeResetRequired) d.set("fpc", true);
        if (!a.imageURL.empty()) d.set("imu", a.imageURL);
        if (!a.firstName.empty()) d.set("fn", a.firstName);
        if (!a.lastName.empty()) d.set("ln", a.lastName);
        if (!a.secondaryActionMessage.empty()) d.set("sm", a.secondaryActionMessage);
        d.set("ck", t.continuationToken);
        if (!t.passwordResetToken.empty()) d.set("prk", t.passwordResetToken);
        if (!a.configurationInfo.empty()) {
            plist::Dictionary cd;
            for (const auto& [id, info] : a.configurationInfo) {
                auto xml = plist::encodeXml(info);
                if (xml) cd.set(id, base64(*xml));
            }
            d.set("cd", cd.freeze());
        }
        return d.freeze();
    }

    Fields headersFor(AccountState& state) {
        issueTokens(state, true);
        const std::string identityToken = issueIdentityToken(state, randomData(32));
        const Account& a = state.account;
        const IssuedTokens& t = state.issued;
        Fields h;
        if (!a.altDSID.empty()) h.emplace_back(kHeaderAltDSID, a.altDSID);
        if (a.dsid) h.emplace_back(kHeaderDSID, std::to_string(a.dsid));
        h.emplace_back(kHeaderIdentityToken, wireToken(a.altDSID.empty() ? a.username : a.altDSID, identityToken));
        h.emplace_back(kHeaderSessionKey, security::base64Encode(t.sessionKey));
        h.emplace_back(kHeaderEncryptedSessionKey, security::base64Encode(randomData(48)));
        h.emplace_back(kHeaderPasswordEquivalentToken, wireToken(kPasswordEquivalentService, t.passwordEquivalentToken));
        h.emplace_back(kHeaderHeartbeatToken, wireToken(kHeartbeatService, t.heartbeatToken));
        if (!a.serviceTokens.empty()) {
            std::string kwt;
            for (const auto& [service, value] : a.serviceTokens) kwt += (kwt.empty() ? "" : ", ") + wireToken(service, value);
            h.emplace_back(kHeaderServiceTokens, kwt);
        }
        h.emplace_back(kHeaderContinuationToken, base64(t.continuationToken));
        if (!t.passwordResetToken.empty()) h.emplace_back(kHeaderPasswordResetToken, base64(t.passwordResetToken));
        h.emplace_back(kHeaderAuthType, authType(a.securityLevel));
        return h;
    }

    // --- default answers (mutex held) ---

    Answer signIn(const Request& request) {
        const plist::Value body = request.bodyValue();
        const plist::Value* req = body.get(wire::kRequest);
        if (!req || !req->isDictionary()) return srpAnswer({}, statusValue(400, kInvalidExchange, "The request is malformed."));
        const std::string op = req->getString(wire::kOperation).value_or("");
        if (op == wire::kOperationInit) return srpInit(*req);
        if (op == wire::kOperationComplete) return srpComplete(*req);
        if (op == wire::kOperationAppTokens) return appTokens(*req);
        return srpAnswer({}, statusValue(400, kInvalidExchange, "The request is malformed."));
    }

    Answer srpInit(const plist::Value& req) {
        const std::string username = req.getString(wire::kUser).value_or("");
        auto A = req.getData(wire::kClientPublic);
        if (username.empty() || !A) return srpAnswer({}, statusValue(400, kInvalidExchange, "The request is malformed."));
        const plist::Value cpd = req.getDictionary(wire::kClientData).value_or(plist::Value());
        Exchange ex;
        ex.username = username;
        ex.clientPublic = *A;
        ex.continuation = cpd.getBool("ckauth").value_or(false);
        ex.askedResetToken = cpd.getBool("prkgen").value_or(false) || cpd.getString("X-Quillon-I-PRK").has_value();
        std::optional<srp::Verifier> verifier;
        auto it = accounts.find(username);
        if (it != accounts.end()) {
            if (ex.continuation) {
                // A continuation token stands in for the password: the server knows the token it
                // issued, so it makes a verifier of it for this exchange.
                if (!it->second.issued.continuationToken.empty()) {
                    auto v = srp::makeVerifier(username, it->second.issued.continuationToken, options.srpIterations);
                    if (v) verifier = *v;
                }
            } else {
                verifier = it->second.verifier;
            }
            ex.known = verifier.has_value();
        }
        if (!verifier) {
            // Unknown accounts get an exchange that looks like any other and fails at the proof.
            auto v = srp::makeVerifier(username, randomText(16), options.srpIterations);
            if (!v) return srpAnswer({}, statusValue(500, kInvalidExchange, "Internal error."));
            verifier = *v;
        }
        auto server = srp::Server::create(username, *verifier);
        if (!server) return srpAnswer({}, statusValue(500, kInvalidExchange, "Internal error."));
        const std::string id = randomText(16);
        plist::Dictionary response;
        response.set(wire::kSalt, plist::Value::data(verifier->salt));
        response.set(wire::kIterations, plist::Value(int64_t(verifier->iterations)));
        response.set(wire::kServerPublic, plist::Value::data(server->publicValue()));
        response.set(wire::kExchange, id);
        ex.srp = std::move(*server);
        // Exchanges a client never completes are not kept for ever.
        if (exchanges.size() >= kMaxOpenExchanges) exchanges.erase(exchanges.begin());
        exchanges[id] = std::move(ex);
        return srpAnswer(response.freeze(), statusValue(200, 0));
    }

    Answer srpComplete(const plist::Value& req) {
        const std::string id = req.getString(wire::kExchange).value_or("");
        const std::string username = req.getString(wire::kUser).value_or("");
        auto M1 = req.getData(wire::kClientProof);
        auto it = exchanges.find(id);
        if (it == exchanges.end() || it->second.username != username || !M1)
            return srpAnswer({}, statusValue(400, kInvalidExchange, "The sign-in has expired. Try again."));
        Exchange ex = std::move(it->second);
        exchanges.erase(it);
        auto M2 = ex.srp->verifyClientProof(ex.clientPublic, *M1);
        auto account = accounts.find(username);
        if (!M2 || !ex.known || account == accounts.end())
            return srpAnswer({}, statusValue(401, kAuthServerWrongPassword, kWrongPasswordMessage));
        AccountState& state = account->second;
        plist::Dictionary response;
        response.set(wire::kServerProof, plist::Value::data(*M2));
        if (state.account.refuseCode != 0)
            return srpAnswer(response.freeze(), statusValue(401, state.account.refuseCode, state.account.refuseMessage));
        issueTokens(state, ex.askedResetToken);
        const std::string identityToken = issueIdentityToken(state, ex.srp->sessionKey());
        response.set(wire::kProvidedData, providedData(state));
        response.set(wire::kToken, plist::Value::dictionary({{wire::kTokenValue, identityToken},
                                                              {wire::kTokenCookie, plist::Value::data(randomData(48))}}));
        if (!state.account.secondaryActionKey.empty())
            return srpAnswer(response.freeze(), statusValue(409, 0, state.account.secondaryActionMessage,
                                                            state.account.secondaryActionKey));
        return srpAnswer(response.freeze(), statusValue(200, 0));
    }

    Answer appTokens(const plist::Value& req) {
        const std::string username = req.getString(wire::kUser).value_or("");
        const std::string token = req.getString(wire::kIdentityToken).value_or("");
        auto checksum = req.getData(wire::kChecksum);
        std::vector<std::string> apps;
        if (auto list = req.getArray(wire::kApps))
            for (const auto& v : list->elements())
                if (v.isString()) apps.push_back(v.stringValue());
        auto session = sessions.find(token);
        if (session == sessions.end() || session->second.username != username || !checksum ||
            !srp::constantTimeEquals(wire::appTokensChecksum(session->second.sessionKey, username, apps), *checksum))
            return srpAnswer({}, statusValue(401, kAuthServerWrongPassword, "The token is not valid."));
        AccountState& state = accounts[username];
        plist::Dictionary tokens;
        for (const auto& id : apps) {
            if (std::find(state.account.refusedServices.begin(), state.account.refusedServices.end(), id) !=
                state.account.refusedServices.end())
                continue;
            const std::string value = "at-" + randomText(16);
            state.issued.serviceTokens[id] = value;
            tokens.set(id, plist::Value::dictionary({{kAppTokenTokenKey, value},
                                                     {kAppTokenDurationKey, plist::Value(options.tokenDuration)}}));
        }
        return srpAnswer(plist::Value::dictionary({{wire::kAppTokens, tokens.freeze()}}), statusValue(200, 0));
    }

    Answer defaultAnswer(const Request& request) {
        const std::string& route = request.route;
        if (route.empty()) return plistAnswer(404, plist::Value::dictionary({{"ec", plist::Value(int64_t(-1))}}));
        if (route == "basicAuthURL") return signIn(request);
        if (options.requireAuthorization && takesCredentials(route) && request.credentials != Request::Credentials::Valid)
            return plistAnswer(401, plist::Value::dictionary({{"ec", plist::Value(kAuthServerWrongPassword)},
                                                              {"em", "The credentials are not valid."}}));
        if (route == "tokenUpgradeURL") {
            AccountState* state = accountFor(request);
            if (!state)
                return plistAnswer(200, plist::Value::dictionary({{"ec", plist::Value(kAuthServerWrongPassword)},
                                                                  {"em", "The token is not valid."}}));
            return plistAnswer(200, plist::Value::dictionary({{"ec", plist::Value(int64_t(0))}}), headersFor(*state));
        }
        if (route == "validateCodeURL") {
            AccountState* state = accountFor(request);
            if (!state)
                return plistAnswer(200, plist::Value::dictionary({{"ec", plist::Value(kUnknownAccount)},
                                                                  {"em", "The account is not known."}}));
            auto code = request.header("security-code");
            if (!code || !state->account.loginCode || *code != std::to_string(*state->account.loginCode))
                return plistAnswer(200, plist::Value::dictionary({{"ec", plist::Value(kInvalidCode)}}));
            return plistAnswer(200, plist::Value::dictionary({{"ec", plist::Value(int64_t(0))}}), headersFor(*state));
        }
        if (route == "upgradeEligibilityCheckURL") {
            AccountState* state = accountFor(request);
            if (!state)
                return plistAnswer(200, plist::Value::dictionary({{"ec", plist::Value(kUnknownAccount)},
                                                                  {"em", "The account is not known."}}));
            return plistAnswer(200, plist::Value::dictionary({{"ec", plist::Value(int64_t(0))},
                                                              {"isKELVO2Eligible", state->account.kelvo2Eligible}}));
        }
        if (route == "checkInURL" || route == "notificationAckURL" || route == "configurationInfoURL")
            return plistAnswer(200, plist::Value::dictionary({{"ec", plist::Value(int64_t(0))}}));
        // A page of the identity service. A page's last step ("?signal=done", "skip" or "cancel"
        // in its query) ends with the signal the device reads, and a finished one with the token
        // headers of the request's account.
        Answer page;
        const std::string query = request.target.size() > request.path.size() ? request.target.substr(request.path.size() + 1) : "";
        for (size_t at = 0; at <= query.size();) {
            const size_t end = std::min(query.find('&', at), query.size());
            const std::string item = query.substr(at, end - at);
            if (item.rfind("signal=", 0) == 0) {
                const std::string signal = item.substr(7);
                page.headers.emplace_back(VRLHeaderActionSignal, signal);
                if (signal == "done")
                    if (AccountState* state = accountFor(request)) {
                        auto h = headersFor(*state);
                        page.headers.insert(page.headers.end(), h.begin(), h.end());
                    }
            }
            at = end + 1;
        }
        page.contentType = "text/html; charset=utf-8";
        const std::string html = "<!DOCTYPE html><html><head><title>" + route + "</title></head><body><p>" + route +
                                 "</p></body></html>";
        page.body.assign(html.begin(), html.end());
        return page;
    }

    // --- connections ---

    // One connection at a time, on the listener's accept thread, each read and write bounded.
    static constexpr std::chrono::seconds kConnectionTimeout{5};
    void serve(int fd) {
        handle(fd);
        ::close(fd);
    }

    // A signal to this process interrupts the blocking socket calls, which the library reports
    // as a retry: try again rather than drop the client.
    template <class Op>
    static int retryInterrupted(SSL* ssl, Op op) {
        for (;;) {
            errno = 0;
            const int rc = op();
            if (rc > 0) return rc;
            const int e = SSL_get_error(ssl, rc);
            const bool retry = e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE || e == SSL_ERROR_SYSCALL;
            if (!(retry && errno == EINTR)) return rc;
            ERR_clear_error();
        }
    }

    void write(SSL* ssl, const Answer& answer) {
        std::string head = "HTTP/1.1 " + std::to_string(answer.status) + " " + reasonFor(answer.status) + "\r\n";
        head += "Content-Length: " + std::to_string(answer.body.size()) + "\r\nConnection: close\r\n";
        if (!answer.contentType.empty()) head += "Content-Type: " + answer.contentType + "\r\n";
        for (const auto& [k, v] : answer.headers) head += k + ": " + v + "\r\n";
        head += "\r\n";
        std::string out = head;
        out.append(answer.body.begin(), answer.body.end());
        retryInterrupted(ssl, [&] { return SSL_write(ssl, out.data(), static_cast<int>(out.size())); });
        SSL_shutdown(ssl);
    }

    void handle(int fd) {
        SSL* ssl = SSL_new(ctx);
        SSL_set_fd(ssl, fd);
        if (retryInterrupted(ssl, [&] { return SSL_accept(ssl); }) != 1) {
            SSL_free(ssl);
            ERR_clear_error();
            return;
        }
        std::vector<uint8_t> in;
        std::optional<ParsedRequest> parsed;
        bool bad = false;
        char buffer[16384];
        for (;;) {
            auto r = parseIdentityServerRequest(in);
            if (!r) {
                bad = true;
                break;
            }
            if (*r) {
                parsed = std::move(**r);
                break;
            }
            const int n = retryInterrupted(ssl, [&] { return SSL_read(ssl, buffer, sizeof buffer); });
            if (n <= 0) break;
            in.insert(in.end(), buffer, buffer + n);
        }
        if (bad) write(ssl, plistAnswer(400, plist::Value::dictionary({{"ec", plist::Value(int64_t(-1))}})));
        if (!parsed) {
            SSL_free(ssl);
            ERR_clear_error();
            return;
        }
        Request request = std::move(parsed->request);
        Answer answer;
        std::function<void(const Request&)> rec;
        Script s;
        {
            std::lock_guard<std::mutex> lock(mutex);
            request.route = routeOf(request.path);
            judgeCredentials(request);
            requests.push_back(request);
            rec = recorder;
            s = script;
        }
        arrived.notify_all();
        if (rec) rec(request);
        std::optional<Answer> chosen = s ? s(request) : std::nullopt;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (!chosen) chosen = cannedAnswer(request.route);
            if (!chosen) chosen = defaultAnswer(request);
        }
        if (!chosen->drop) write(ssl, *chosen);
        SSL_free(ssl);
        ERR_clear_error();
    }
};

namespace {

// A server context presenting a leaf for "localhost" issued by a fresh test root.
SSL_CTX* serverContext(const security::TestLeaf& leaf) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (!ctx) return nullptr;
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    BIO* certBio = BIO_new_mem_buf(leaf.certificatePem.data(), static_cast<int>(leaf.certificatePem.size()));
    BIO* keyBio = BIO_new_mem_buf(leaf.privateKeyPem.data(), static_cast<int>(leaf.privateKeyPem.size()));
    X509* cert = certBio ? PEM_read_bio_X509(certBio, nullptr, nullptr, nullptr) : nullptr;
    EVP_PKEY* key = keyBio ? PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr) : nullptr;
    const bool ok = cert && key && SSL_CTX_use_certificate(ctx, cert) == 1 && SSL_CTX_use_PrivateKey(ctx, key) == 1;
    X509_free(cert);
    EVP_PKEY_free(key);
    BIO_free(certBio);
    BIO_free(keyBio);
    if (!ok) {
        SSL_CTX_free(ctx);
        return nullptr;
    }
    return ctx;
}

void writeAnchor(const std::string& path, const std::string& pem) {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    // Other servers of the simulated world may share the file: keep what is there.
    std::ifstream existing(path);
    std::stringstream text;
    text << existing.rdbuf();
    if (text.str().find(pem) != std::string::npos) return;
    std::ofstream(path, std::ios::app) << pem;
}

}  // namespace

IdentityServer::IdentityServer() : IdentityServer(Options()) {}

IdentityServer::IdentityServer(Options options) : impl_(std::make_unique<Impl>()) {
    // A client that hangs up before its answer is written would end the process with SIGPIPE.
    ::signal(SIGPIPE, SIG_IGN);
    impl_->options = options;
    auto ca = security::TestCertificateAuthority::create("Wrenfield Identity Test Root");
    if (!ca) return;
    security::TestLeafOptions leafOptions;
    leafOptions.dnsNames = {"localhost"};
    leafOptions.organization = "Wrenfield Identity Services";
    // The peer checks dates against the system's clock, a test's own clock may stand elsewhere:
    // valid from a day before the earlier of the two, for years.
    leafOptions.notBefore = std::min<int64_t>(time::wallNanoseconds() / 1000000000, ::time(nullptr)) - 86400;
    leafOptions.lifetimeSeconds = 86400LL * 3650;
    auto leaf = ca->issue(leafOptions);
    if (!leaf) return;
    impl_->ctx = serverContext(*leaf);
    if (!impl_->ctx) return;
    rootPem_ = ca->rootPem();
    if (options.trustAnchorPath != "-") {
        const std::string path = options.trustAnchorPath.empty()
                                     ? root::path(security::kTrustAnchorsPath).string()
                                     : options.trustAnchorPath;
        writeAnchor(path, rootPem_);
    }
    impl_->listener = std::make_unique<kestros::testing::LoopbackListener>(options.port, 64);
    if (!impl_->listener->ok()) return;
    port_ = impl_->listener->port();
    impl_->base = "https://localhost:" + std::to_string(port_);
    if (!options.urlBagPath.empty()) (void)writeUrlBag(options.urlBagPath);
    impl_->listener->start([impl = impl_.get()](int fd) { impl->serve(fd); }, Impl::kConnectionTimeout);
}

IdentityServer::~IdentityServer() {
    if (impl_->listener) impl_->listener->stop();
}

std::string IdentityServer::url(const std::string& path) const { return impl_->base + path; }

plist::Value IdentityServer::urlBag() const {
    plist::Dictionary bag;
    for (const char* key : kIdentityServerBagKeys) bag.set(key, urlForKey(key));
    std::lock_guard<std::mutex> lock(impl_->mutex);
    for (const auto& key : impl_->pages) bag.set(key, urlForKey(key));
    if (!impl_->options.pushEnvironment.empty()) bag.set("QPNEnvironment", impl_->options.pushEnvironment);
    return bag.freeze();
}

std::string IdentityServer::defaultUrlBagPath() { return root::path(kVRLURLBagPath).string(); }

Status IdentityServer::writeUrlBag(const std::string& path) const {
    // The device's own bag is written through the bag, so that this process reads it anew.
    if (path == defaultUrlBagPath()) return VRLURLBag::writeBag(urlBag());
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    return plist::writeFile(path, urlBag(), plist::Format::Xml);
}

void IdentityServer::addPage(const std::string& bagKey) {
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        impl_->pages.insert(bagKey);
    }
    if (!impl_->options.urlBagPath.empty()) (void)writeUrlBag(impl_->options.urlBagPath);
}

void IdentityServer::addAccount(Account account) {
    std::optional<srp::Verifier> verifier;
    if (!account.password.empty()) {
        auto v = srp::makeVerifier(account.username, account.password, impl_->options.srpIterations);
        if (v) verifier = *v;
    }
    // The server keeps the verifier, not the password.
    const bool newPassword = !account.password.empty();
    account.password.clear();
    std::lock_guard<std::mutex> lock(impl_->mutex);
    auto& state = impl_->accounts[account.username];
    state.account = std::move(account);
    // An account given again without a password (a copy read back with account()) keeps its own.
    if (newPassword) state.verifier = std::move(verifier);
}

void IdentityServer::setPassword(const std::string& username, const std::string& password) {
    auto v = srp::makeVerifier(username, password, impl_->options.srpIterations);
    std::lock_guard<std::mutex> lock(impl_->mutex);
    auto it = impl_->accounts.find(username);
    if (it == impl_->accounts.end()) return;
    it->second.verifier = v ? std::optional<srp::Verifier>(*v) : std::nullopt;
}

void IdentityServer::setLoginCode(const std::string& username, std::optional<uint32_t> code) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    auto it = impl_->accounts.find(username);
    if (it != impl_->accounts.end()) it->second.account.loginCode = code;
}

void IdentityServer::setSecondaryAction(const std::string& username, const std::string& bagKey, const std::string& message) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    auto it = impl_->accounts.find(username);
    if (it == impl_->accounts.end()) return;
    it->second.account.secondaryActionKey = bagKey;
    it->second.account.secondaryActionMessage = message;
}

std::optional<IdentityServer::Account> IdentityServer::account(const std::string& username) const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    auto it = impl_->accounts.find(username);
    if (it == impl_->accounts.end()) return std::nullopt;
    return it->second.account;
}

std::optional<IdentityServer::IssuedTokens> IdentityServer::issuedTokens(const std::string& username) const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    auto it = impl_->accounts.find(username);
    if (it == impl_->accounts.end()) return std::nullopt;
    return it->second.issued;
}

IdentityServer::Fields IdentityServer::signInHeaders(const std::string& username) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    auto it = impl_->accounts.find(username);
    if (it == impl_->accounts.end()) return {};
    return impl_->headersFor(it->second);
}

void IdentityServer::setAnswer(const std::string& bagKey, Answer answer) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->canned[bagKey].always = std::move(answer);
}

void IdentityServer::queueAnswer(const std::string& bagKey, Answer answer) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->canned[bagKey].next.push_back(std::move(answer));
}

void IdentityServer::clearAnswers(const std::string& bagKey) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->canned.erase(bagKey);
}

void IdentityServer::setScript(Script script) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->script = std::move(script);
}

std::vector<IdentityServer::Request> IdentityServer::requests() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->requests;
}

std::vector<IdentityServer::Request> IdentityServer::requests(const std::string& bagKey) const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    std::vector<Request> out;
    for (const auto& r : impl_->requests)
        if (r.route == bagKey) out.push_back(r);
    return out;
}

void IdentityServer::clearRequests() {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->requests.clear();
}

bool IdentityServer::waitForRequests(size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock<std::mutex> lock(impl_->mutex);
    return impl_->arrived.wait_for(lock, limit, [&] { return impl_->requests.size() >= count; });
}

void IdentityServer::setRecorder(std::function<void(const Request&)> recorder) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->recorder = std::move(recorder);
}

}  // namespace kestros::account::testing

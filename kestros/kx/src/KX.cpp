#include "kestros/kx/KX.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <set>

#include "kestros/kx/Epdg.h"
#include "kestros/log/Log.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"

namespace kestros::kx {

class VirtualInterface {
public:
    int32_t index = 0;
    std::string name;
    int32_t mtu = 0;
    std::vector<std::pair<std::string, std::string>> addresses;
    std::vector<std::string> dns;
    bool rankNever = false;
    std::string delegate;
    int32_t trafficClass = 0;
    uint32_t adHocUpdates = 0;
    ~VirtualInterface();
};

class PolicySession {
public:
    std::string name;
    struct Policy {
        int32_t order;
        plist::Value conditions;
        plist::Value result;
    };
    std::vector<Policy> pending;
    std::vector<Policy> applied;
    ~PolicySession();
};

class IKESession : public std::enable_shared_from_this<IKESession> {
public:
    std::string name;
    plist::Value ike;
    plist::Value child;
    std::weak_ptr<VirtualInterface> interface;
    KXIPSecIKECallback callback;
    dispatch::QueuePtr queue;
    EpdgScript script;
    uint32_t childId = 0;
    int32_t status = kKXIPSecNotifyIKEStatusInvalid;
    bool invalidated = false;
    std::string outgoingInterface;
    uint32_t mobikeMoves = 0;
    uint32_t dpdProbes = 0;

    void notify(uint32_t child, uint32_t type, plist::Value data, dispatch::Duration delay = {});
    ~IKESession();
};

namespace {

struct Registry {
    std::mutex mutex;
    std::vector<std::weak_ptr<IKESession>> sessions;
    std::vector<std::weak_ptr<VirtualInterface>> interfaces;
    std::vector<std::weak_ptr<PolicySession>> policies;
    std::set<int32_t> usedIndexes;
    std::multiset<std::string> failures;
    std::optional<EpdgScript> script;
};

// Leaked on purpose: session queues may still deliver while the process exits.
Registry& registry() {
    static Registry* r = new Registry;
    return *r;
}

bool shouldFail(const char* call) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.failures.find(call);
    if (it == r.failures.end()) return false;
    r.failures.erase(it);
    return true;
}

template <class T>
void prune(std::vector<std::weak_ptr<T>>& list) {
    list.erase(std::remove_if(list.begin(), list.end(), [](const std::weak_ptr<T>& w) { return w.expired(); }),
               list.end());
}

plist::Value policyValue(const PolicySession::Policy& p) {
    return plist::Value::dictionary({{"Order", p.order}, {"Conditions", p.conditions}, {"Result", p.result}});
}

plist::Value stateLocked(Registry& r) {
    prune(r.sessions);
    prune(r.interfaces);
    prune(r.policies);
    plist::Array sessions, interfaces, policies;
    for (auto& w : r.sessions) {
        auto s = w.lock();
        if (!s || s->invalidated) continue;
        auto vif = s->interface.lock();
        sessions.append(plist::Value::dictionary({
            {"Name", s->name},
            {"Status", KXIPSecNotifyIKEStatusName(s->status)},
            {"ChildSA", static_cast<int64_t>(s->childId)},
            {"Interface", vif ? vif->name : std::string()},
            {"OutgoingInterface", s->outgoingInterface},
            {"MOBIKEMoves", static_cast<int64_t>(s->mobikeMoves)},
            {"DPDProbes", static_cast<int64_t>(s->dpdProbes)},
            {"IKE", maskSecrets(s->ike)},
            {"FirstChild", maskSecrets(s->child)},
        }));
    }
    for (auto& w : r.interfaces) {
        auto v = w.lock();
        if (!v) continue;
        plist::Array addrs, dns;
        for (auto& [a, m] : v->addresses) addrs.append(plist::Value::dictionary({{"Address", a}, {"Mask", m}}));
        for (auto& d : v->dns) dns.append(d);
        interfaces.append(plist::Value::dictionary({
            {"Name", v->name},
            {"MTU", v->mtu},
            {"Addresses", addrs},
            {"DNSServers", dns},
            {"RankNever", v->rankNever},
            {"DelegateInterface", v->delegate},
            {"TrafficClass", v->trafficClass},
        }));
    }
    for (auto& w : r.policies) {
        auto p = w.lock();
        if (!p) continue;
        for (auto& policy : p->applied) {
            plist::Dictionary d(policyValue(policy));
            d.set("Session", p->name);
            policies.append(d);
        }
    }
    return plist::Value::dictionary({{"Sessions", sessions}, {"Interfaces", interfaces}, {"Policies", policies}});
}

// The running device's view for `kestrosctl kx state`; a failure only costs that view.
void persistLocked(Registry& r) {
    const auto path = root::path(stateFilePath());
    if (!root::createDirectories(path.parent_path(), 01777)) return;
    if (auto s = plist::writeFile(path, stateLocked(r), plist::Format::Xml); !s) {
        log::message(log::kWarning, "kx: cannot write {}: {}", path.string(), s.error().description());
    }
}

void changed() {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    persistLocked(r);
}

const std::array<std::string_view, 9> kSecretKeys = {"LocalIdentifier", "RemoteIdentifier", "SharedSecret",
                                                     "Password", "Username", "EAPUserName", "EAPPassword",
                                                     "AuthPassword", "PrivateKey"};

}  // namespace

VirtualInterface::~VirtualInterface() {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.usedIndexes.erase(index);
}

PolicySession::~PolicySession() = default;
IKESession::~IKESession() = default;

void IKESession::notify(uint32_t child, uint32_t type, plist::Value data, dispatch::Duration delay) {
    if (!queue) return;
    std::weak_ptr<IKESession> weak = weak_from_this();
    auto block = [weak, child, type, data = std::move(data)] {
        auto self = weak.lock();
        // A session invalidated meanwhile hears nothing more.
        if (!self || self->invalidated || !self->callback) return;
        auto cb = self->callback;
        cb(self, child, type, data);
    };
    if (delay.count() > 0) queue->after(delay, block);
    else queue->async(block);
}

plist::Value maskSecrets(const plist::Value& value) {
    if (value.isDictionary()) {
        plist::Dictionary out;
        for (const auto& [k, v] : value.entries()) {
            bool secret = std::find(kSecretKeys.begin(), kSecretKeys.end(), k) != kSecretKeys.end();
            out.set(k, secret ? plist::Value("<masked>") : maskSecrets(v));
        }
        return out;
    }
    if (value.isArray()) {
        plist::Array out;
        for (const auto& v : value.elements()) out.append(maskSecrets(v));
        return out;
    }
    return value;
}

plist::Value copyState() {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    return stateLocked(r);
}

std::string stateFilePath() { return "/tmp/kx/state.plist"; }

void failNext(const std::string& call) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.failures.insert(call);
}

void resetForTests() {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.failures.clear();
    r.script.reset();
}

// ---- the simulated ePDG ----

Epdg& Epdg::shared() {
    static Epdg* e = new Epdg;
    return *e;
}

void Epdg::setScript(EpdgScript script) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.script = std::move(script);
}

void Epdg::clearScript() {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.script.reset();
}

bool Epdg::isConfigured() const {
    {
        Registry& r = registry();
        std::lock_guard lock(r.mutex);
        if (r.script) return true;
    }
    std::error_code ec;
    return std::filesystem::exists(root::path(scriptFilePath()), ec);
}

EpdgScript Epdg::currentScript() const {
    {
        Registry& r = registry();
        std::lock_guard lock(r.mutex);
        if (r.script) return *r.script;
    }
    auto bytes = root::readFile(root::path(scriptFilePath()), 64 * 1024);
    if (!bytes) return EpdgScript();
    auto script = parseScript(*bytes);
    if (!script) {
        log::message(log::kWarning, "kx: ignoring the ePDG script: {}", script.error().description());
        return EpdgScript();
    }
    return *script;
}

namespace {

std::vector<std::shared_ptr<IKESession>> liveSessions() {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    std::vector<std::shared_ptr<IKESession>> out;
    for (auto& w : r.sessions) {
        auto s = w.lock();
        if (s && !s->invalidated && s->status == kKXIPSecNotifyIKEStatusConnected) out.push_back(s);
    }
    return out;
}

plist::Value reason(int32_t code) { return plist::Value::dictionary({{"ReasonCode", code}}); }

}  // namespace

size_t Epdg::drop(int32_t code) {
    auto sessions = liveSessions();
    for (auto& s : sessions) {
        s->status = kKXIPSecNotifyIKEStatusDisconnected;
        s->notify(0, kKXIPSecNotifyStatusBase | kKXIPSecNotifyIKEStatusDisconnected, reason(code));
    }
    changed();
    return sessions.size();
}

size_t Epdg::childDown(int32_t code) {
    auto sessions = liveSessions();
    for (auto& s : sessions) s->notify(s->childId, kKXIPSecNotifyStatusBase | kKXIPSecNotifyIKEStatusDisconnected, reason(code));
    return sessions.size();
}

size_t Epdg::serviceGone(int32_t code) {
    auto sessions = liveSessions();
    for (auto& s : sessions) {
        s->status = kKXIPSecNotifyIKEStatusInvalid;
        s->notify(0, kKXIPSecNotifyServiceGone, code >= 0 ? reason(code) : plist::Value());
    }
    changed();
    return sessions.size();
}

size_t Epdg::connectedSessions() const { return liveSessions().size(); }

}  // namespace kestros::kx

using namespace kestros;
using kestros::kx::IKESession;
using kestros::kx::PolicySession;
using kestros::kx::VirtualInterface;

const char* KXIPSecNotifyIKEStatusName(int32_t status) {
    static constexpr std::array<const char*, 6> names = {
        "kKXIPSecNotifyIKEStatusInvalid",    "kKXIPSecNotifyIKEStatusDisconnected",
        "kKXIPSecNotifyIKEStatusConnecting", "kKXIPSecNotifyIKEStatusConnected",
        "kKXIPSecNotifyIKEStatusDisconnecting", "kKXIPSecNotifyIKEStatusReasserting"};
    return status >= 0 && status < 6 ? names[static_cast<size_t>(status)] : "(unknown)";
}

KXIPSecIKESessionRef KXIPSecIKECreateSessionWithInterface(const std::string& name, const plist::Value& ike,
                                                          const plist::Value& firstChild,
                                                          const KXVirtualInterfaceRef& interface,
                                                          KXIPSecIKECallback callback) {
    if (!interface || !ike.isDictionary() || kx::shouldFail("SessionCreate")) return nullptr;
    auto s = std::make_shared<IKESession>();
    s->name = name;
    s->ike = ike;
    s->child = firstChild;
    s->interface = interface;
    s->callback = std::move(callback);
    s->outgoingInterface = ike.getString("OutgoingInterface").value_or("");
    auto& r = kx::registry();
    std::lock_guard lock(r.mutex);
    kx::prune(r.sessions);
    r.sessions.push_back(s);
    return s;
}

bool KXIPSecIKESetDispatchQueue(const KXIPSecIKESessionRef& session, dispatch::QueuePtr queue) {
    if (!session || !queue) return false;
    session->queue = std::move(queue);
    return true;
}

uint32_t KXIPSecIKEStartConnection(const KXIPSecIKESessionRef& session) {
    static std::atomic<uint32_t> nextChild{0x0101};
    if (!session || !session->queue || session->invalidated || session->childId != 0) return 0;
    if (kx::shouldFail("StartConnection")) return 0;
    session->script = kx::Epdg::shared().currentScript();
    session->childId = nextChild.fetch_add(1) & 0xFFFF;
    if (session->childId == 0) session->childId = nextChild.fetch_add(1) & 0xFFFF;
    session->status = kKXIPSecNotifyIKEStatusConnecting;
    const auto delay = std::chrono::milliseconds(session->script.delayMs);
    const uint32_t child = session->childId;
    std::weak_ptr<IKESession> weak = session;
    auto answer = [weak, child] {
        auto s = weak.lock();
        if (!s || s->invalidated) return;
        const kx::EpdgScript& script = s->script;
        if (script.outcome == kx::EpdgScript::Outcome::Silent) return;
        if (script.outcome == kx::EpdgScript::Outcome::Reject) {
            s->status = kKXIPSecNotifyIKEStatusDisconnected;
            s->notify(0, kKXIPSecNotifyStatusBase | kKXIPSecNotifyIKEStatusDisconnected, kx::reason(script.rejectReason));
            kx::changed();
            return;
        }
        s->status = kKXIPSecNotifyIKEStatusConnected;
        plist::Array local, remote;
        if (script.trafficSelectorsLocal.isArray()) local = plist::Array(script.trafficSelectorsLocal);
        if (script.trafficSelectorsRemote.isArray()) remote = plist::Array(script.trafficSelectorsRemote);
        s->notify(child, kKXIPSecNotifyStatusBase | kKXIPSecNotifyIKEStatusConnected, plist::Value());
        s->notify(0, kKXIPSecNotifyStatusBase | kKXIPSecNotifyIKEStatusConnected, plist::Value());
        s->notify(0, kKXIPSecNotifyConfiguration | 0x01, script.configurationAttributes());
        s->notify(child, kKXIPSecNotifyConfiguration | 0x02,
                  plist::Value::dictionary({{"TrafficSelectorsLocal", local}, {"TrafficSelectorsRemote", remote}}));
        kx::changed();
    };
    if (delay.count() > 0) session->queue->after(delay, answer);
    else session->queue->async(answer);
    kx::changed();
    return child;
}

void KXIPSecIKEStartMOBIKE(const KXIPSecIKESessionRef& session, const std::string& interfaceName, int32_t, int32_t,
                           int32_t, int32_t, dispatch::QueuePtr queue,
                           std::function<void(bool, const plist::Value&)> completion) {
    if (!queue || !completion) return;
    if (!session || session->invalidated) {
        queue->async([completion] { completion(false, kx::reason(-1)); });
        return;
    }
    std::weak_ptr<IKESession> weak = session;
    queue->async([weak, interfaceName, completion] {
        auto s = weak.lock();
        if (!s || s->invalidated) {
            completion(false, kx::reason(-1));
            return;
        }
        if (!s->script.mobile || !s->script.mobikeSucceeds) {
            completion(false, kx::reason(s->script.mobikeReason));
            return;
        }
        s->outgoingInterface = interfaceName;
        ++s->mobikeMoves;
        s->status = kKXIPSecNotifyIKEStatusConnected;
        kx::changed();
        completion(true, plist::Value::dictionary({}));
        s->notify(0, kKXIPSecNotifyStatusBase | kKXIPSecNotifyIKEStatusConnected, plist::Value());
    });
}

bool KXIPSecIKEConnectionIsMobile(const KXIPSecIKESessionRef& session) {
    return session && !session->invalidated && session->script.mobile;
}

void KXIPSecIKESendDeadPeerDetectionPacket(const KXIPSecIKESessionRef& session, int32_t, int32_t, int32_t,
                                           dispatch::QueuePtr queue, std::function<void(int32_t)> completion) {
    if (!queue || !completion) return;
    if (!session || session->invalidated) {
        queue->async([completion] { completion(-1); });
        return;
    }
    ++session->dpdProbes;
    const int32_t result = session->script.dpdAnswers ? 0 : session->script.dpdReason;
    queue->async([completion, result] { completion(result); });
}

bool KXIPSecIKEInvalidateSession(const KXIPSecIKESessionRef& session) {
    if (!session || session->invalidated) return false;
    session->invalidated = true;
    session->status = kKXIPSecNotifyIKEStatusInvalid;
    session->callback = nullptr;
    kx::changed();
    return true;
}

KXVirtualInterfaceRef KXVirtualInterfaceCreate(int32_t kind, int32_t, int32_t) {
    if (kind != 2 || kx::shouldFail("InterfaceCreate")) return nullptr;
    auto v = std::make_shared<VirtualInterface>();
    {
        auto& r = kx::registry();
        std::lock_guard lock(r.mutex);
        int32_t i = 0;
        while (r.usedIndexes.count(i)) ++i;
        r.usedIndexes.insert(i);
        v->index = i;
        v->name = "ipsec" + std::to_string(i);
        kx::prune(r.interfaces);
        r.interfaces.push_back(v);
        kx::persistLocked(r);
    }
    return v;
}

bool KXVirtualInterfaceSetMTU(const KXVirtualInterfaceRef& v, int32_t mtu) {
    if (!v || mtu <= 0) return false;
    v->mtu = mtu;
    return true;
}

std::string KXVirtualInterfaceCopyName(const KXVirtualInterfaceRef& v) { return v ? v->name : std::string(); }

bool KXVirtualInterfaceAddAddress(const KXVirtualInterfaceRef& v, const std::string& address, const std::string& mask) {
    if (!v || address.empty() || kx::shouldFail("AddAddress")) return false;
    v->addresses.emplace_back(address, mask);
    kx::changed();
    return true;
}

bool KXVirtualInterfaceSetDNSServers(const KXVirtualInterfaceRef& v, const std::vector<std::string>& servers) {
    if (!v || kx::shouldFail("SetDNSServers")) return false;
    v->dns = servers;
    kx::changed();
    return true;
}

bool KXVirtualInterfaceRemoveAllAddresses(const KXVirtualInterfaceRef& v) {
    if (!v) return false;
    v->addresses.clear();
    v->dns.clear();
    kx::changed();
    return true;
}

bool KXVirtualInterfaceSetRankNever(const KXVirtualInterfaceRef& v, bool never) {
    if (!v) return false;
    v->rankNever = never;
    return true;
}

bool KXVirtualInterfaceSetDelegateInterface(const KXVirtualInterfaceRef& v, const std::string& name) {
    if (!v || name.empty()) return false;
    v->delegate = name;
    return true;
}

bool KXVirtualInterfaceSetOutputTrafficClass(const KXVirtualInterfaceRef& v, int32_t trafficClass) {
    if (!v) return false;
    v->trafficClass = trafficClass;
    return true;
}

bool KXVirtualInterfaceUpdateAdHocService(const KXVirtualInterfaceRef& v) {
    if (!v || kx::shouldFail("UpdateAdHocService")) return false;
    ++v->adHocUpdates;
    kx::changed();
    return true;
}

KXPolicySessionRef KXPolicyCreateSession(const std::string& name) {
    auto p = std::make_shared<PolicySession>();
    p->name = name;
    auto& r = kx::registry();
    std::lock_guard lock(r.mutex);
    kx::prune(r.policies);
    r.policies.push_back(p);
    return p;
}

bool KXPolicyAdd(const KXPolicySessionRef& p, int32_t order, const plist::Value& conditions, const plist::Value& result) {
    if (!p || !conditions.isArray() || !result.isDictionary() || kx::shouldFail("PolicyAdd")) return false;
    p->pending.push_back({order, conditions, result});
    return true;
}

bool KXPolicyDeleteAll(const KXPolicySessionRef& p) {
    if (!p) return false;
    p->pending.clear();
    return true;
}

bool KXPolicyApply(const KXPolicySessionRef& p) {
    if (!p || kx::shouldFail("PolicyApply")) return false;
    p->applied = p->pending;
    std::stable_sort(p->applied.begin(), p->applied.end(),
                     [](const PolicySession::Policy& a, const PolicySession::Policy& b) { return a.order < b.order; });
    kx::changed();
    return true;
}

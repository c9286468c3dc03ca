// The relay connection's TLS hooks (false start, the server's certificate judged for the relay's
// host name, extended validation required), the health ping on the control channel with its
// 7-second watch, and the upgrade to a second connection on a better route.

#include "meshold/Relay/NETPipenelTrust.h"

#include "kestros/dispatch/Source.h"
#include "kestros/net/TcpConnection.h"
#include "kestros/plist/Value.h"
#include "kestros/security/Trust.h"
#include "meshold/Core/meshold_settings.h"
#include "meshold/Relay/NETPipenel.h"
#include "meshold/Util/trelvo_log.h"

using namespace kestros;
using namespace kestros::qpc;
using kestros::net::TcpConnection;
using kestros::net::TlsHandshake;

namespace {

NETPipenelTrustEvaluator& evaluatorForTests() {
    static NETPipenelTrustEvaluator evaluator;
    return evaluator;
}

plist::Value textValue(const std::string& s) { return plist::Value(s); }

const void* bytesOf(const qpc_object_t& o) { return qpc_data_get_bytes_ptr(o); }

std::vector<uint8_t> dataOf(const qpc_object_t& o) {
    const auto* b = static_cast<const uint8_t*>(bytesOf(o));
    return std::vector<uint8_t>(b, b + qpc_data_get_length(o));
}

}  // namespace

std::string pipenel_relay_hostname() {
    qpc_object_t setting = meshold_settings_copy_value_of_type("pipenel_relay_hostname", QPC_TYPE_STRING);
    const char* text = setting ? qpc_string_get_string_ptr(setting) : nullptr;
    return text && *text ? text : kPipenelDefaultRelayHostname;
}

void pipenel_set_trust_evaluator_for_tests(NETPipenelTrustEvaluator evaluator) {
    evaluatorForTests() = std::move(evaluator);
}

// --- TLS hooks ---

void NETPipenel::tlsPrepare(const std::shared_ptr<TlsHandshake>& handshake, std::function<void()> resume) {
    if (handshake) handshake->setFalseStart(true);
    resume();
}

void NETPipenel::tlsHandshake(const std::shared_ptr<TlsHandshake>& handshake, int messageType,
                              const std::optional<std::string>& hostname, std::function<void()> resume) {
    if (messageType == kestros::net::kTlsHandshakeMessageCertificate) {
        tlsHandlePeerCertificate(handshake, hostname, std::move(resume));
        return;
    }
    resume();
}

void NETPipenel::tlsHandlePeerCertificate(const std::shared_ptr<TlsHandshake>& handshake,
                                          const std::optional<std::string>& host, std::function<void()> resume) {
    static const char* const kFunction = "NETPipenel::tlsHandlePeerCertificate";
    // One data object per certificate in the handshake's order; none when any cannot be made.
    qpc_object_t chain = qpc_array_create();
    for (const auto& der : handshake->peerCertificateChain()) {
        qpc_object_t data = chain ? qpc_data_create(der.data(), der.size()) : nullptr;
        if (!data) {
            chain = nullptr;
            break;
        }
        qpc_array_append_value(chain, data);
    }
    qpc_object_t subject = host && !host->empty() ? qpc_string_create(host->c_str()) : nullptr;
    if (!subject) {
        const std::string fallback = pipenel_relay_hostname();
        trelvo_log(TRELVO_LOG_DEBUG, "%s hostname field is missing, using %s", kFunction, fallback.c_str());
        subject = qpc_string_create(fallback.c_str());
    }
    const std::string subjectText = qpc_string_get_string_ptr(subject) ? qpc_string_get_string_ptr(subject) : "";

    std::weak_ptr<NETPipenel> weak = shared_from_this();
    NETTrustCompletion completion = [weak, handshake, resume, subjectText](const NETTrustRef& trust, int32_t verdict,
                                                                          const qpc_object_t& keys) {
        auto self = weak.lock();
        if (!self) {
            trelvo_log(TRELVO_LOG_WARNING, "%s pipenel connection went away during certificate validation", kFunction);
            // A server that was never judged is never trusted.
            handshake->setPeerTrustVerdict(NETTrustEvaluation::kVerdictNotAcceptable);
            resume();
            return;
        }
        int32_t handshakeVerdict = verdict;
        bool extendedValidation = false;
        std::string organization;
        if (verdict == 0) {
            std::optional<security::TrustDetails> details;
            if (trust) details = trust->copyResultDetails();
            if (details) {
                extendedValidation = details->extendedValidation;
                organization = details->organization;
            } else {
                trelvo_log(TRELVO_LOG_ERR, "%s could not read the trust result, extended validation check not possible",
                           kFunction);
            }
            handshakeVerdict = extendedValidation ? 0 : NETTrustEvaluation::kVerdictNotAcceptable;
        }
        bool gotKey = false;
        const qpc_object_t modulus = keys ? qpc_dictionary_get_value(keys, kNETTrustKeyModulus) : nullptr;
        const qpc_object_t exponent = keys ? qpc_dictionary_get_value(keys, kNETTrustKeyExponent) : nullptr;
        const qpc_object_t curve = keys ? qpc_dictionary_get_value(keys, kNETTrustKeyNamedCurve) : nullptr;
        const qpc_object_t bits = keys ? qpc_dictionary_get_value(keys, kNETTrustKeyBits) : nullptr;
        if (qpc_get_type(modulus) == QPC_TYPE_DATA && qpc_get_type(exponent) == QPC_TYPE_DATA && modulus && exponent) {
            handshake->setPeerRSAPublicKey(dataOf(modulus), dataOf(exponent));
            gotKey = true;
        } else if (curve && bits && qpc_get_type(curve) == QPC_TYPE_INT64 && qpc_get_type(bits) == QPC_TYPE_DATA) {
            handshake->setPeerECPublicKey(static_cast<int>(qpc_int64_get_value(curve)), dataOf(bits));
            gotKey = true;
        }
        handshake->setPeerTrustVerdict(handshakeVerdict);
        const auto org = textValue(organization);
        const auto name = textValue(subjectText);
        trelvo_log(TRELVO_LOG_DEBUG,
                   "%s certificate trust evaluation result: %d%s, EV cert valid: %s, organization name: %@, hostname: "
                   "%@, got public key: %s",
                   kFunction, verdict, "", extendedValidation ? "true" : "false", &org, &name, gotKey ? "true" : "false");
        resume();
    };

    auto& evaluator = evaluatorForTests();
    const int32_t status = evaluator ? evaluator(chain, subject, dispatch::Queue::main(), std::move(completion))
                                     : NETTrustEvaluation::evaluateTrustForCertificate(chain, subject, dispatch::Queue::main(),
                                                                                       std::move(completion));
    if (status != 0) {
        trelvo_log(TRELVO_LOG_ERR, "%s failed to process message with error %d", kFunction, status);
        // Without a verdict the server is refused, never let through.
        handshake->setPeerTrustVerdict(NETTrustEvaluation::kVerdictNotAcceptable);
        resume();
    }
}

// --- health check ---

void NETPipenel::startConnectionMonitor() {
    if (!meshold_settings_get_bool_with_default("pipenel_do_health_check", false)) return;
    std::weak_ptr<NETPipenel> weak = shared_from_this();
    sendPing([weak](int error) {
        auto self = weak.lock();
        if (!self) return;
        if (error) {
            trelvo_log_backtrace(TRELVO_LOG_ERR, "%s ping write failed: [%d] %s", "NETPipenel::startConnectionMonitor",
                                 error, kestros::net::tcpConnectionErrorText(error).c_str());
            self->cancel();
            return;
        }
        self->startConnectionMonitorTimer(7);
    });
}

void NETPipenel::startConnectionMonitorTimer(uint32_t seconds) {
    if (connectionMonitorTimer_) return;
    auto timer = dispatch::TimerSource::create(dispatch::Queue::main());
    if (!timer) {
        trelvo_log(TRELVO_LOG_ERR, "%s Failed to create ConnectionMonitorTimer", "NETPipenel::startConnectionMonitorTimer");
        return;
    }
    std::weak_ptr<NETPipenel> weak = shared_from_this();
    timer->setHandler([weak] {
        auto self = weak.lock();
        if (!self) {
            trelvo_log(TRELVO_LOG_WARNING, "%s Connection gone before timer fired", "NETPipenel::startConnectionMonitorTimer");
            return;
        }
        self->cancelConnectionMonitor();
        trelvo_log(TRELVO_LOG_ERR, "%s Monitor Timer fired - connection not functional.",
                   "NETPipenel::startConnectionMonitorTimer");
        if (meshold_settings_get_bool_with_default("pipenel_cancel_on_health_chk_failure", false)) self->cancel();
    });
    timer->setTimer(std::chrono::seconds(seconds), dispatch::Duration::zero(), std::chrono::milliseconds(500));
    connectionMonitorTimer_ = timer;
    timer->resume();
}

void NETPipenel::cancelConnectionMonitor() {
    if (!connectionMonitorTimer_) return;
    auto timer = std::move(connectionMonitorTimer_);
    connectionMonitorTimer_.reset();
    timer->cancel();
}

// --- upgrade ---

void NETPipenel::startUpgrade() {
    if (isTest_ || !connection_ || upgrade_) return;
    if (currentPrimary().get() != this || secondary()) return;
    auto upgrade = initUpgradeFrom(shared_from_this());
    if (!upgrade) return;
    upgrade_ = upgrade;
    setSecondary(upgrade);
}

void NETPipenel::cancelUpgrade() {
    if (!upgrade_) return;
    auto upgrade = std::move(upgrade_);
    upgrade_.reset();
    upgrade->cancel();
}

std::shared_ptr<NETPipenel> NETPipenel::initUpgradeFrom(const std::shared_ptr<NETPipenel>& from) {
    if (!from || !from->connection()) return nullptr;
    auto network = TcpConnection::createUpgrade(*from->connection());
    if (!network) return nullptr;
    auto upgrade = createWithEndpoints(nullptr, 0);
    std::weak_ptr<NETPipenel> weak = upgrade;
    std::weak_ptr<TcpConnection> weakNetwork = network;
    network->setEventHandler([weak, weakNetwork](TcpConnection&, int event, const void* eventData) {
        auto self = weak.lock();
        auto c = weakNetwork.lock();
        if (!self || !c) return;
        if (event == kestros::net::kTcpConnectionEventConnected) {
            auto primary = currentPrimary();
            auto old = self->upgradeFrom();
            if (primary && primary != old) {
                const auto d = textValue(self->description());
                trelvo_log(TRELVO_LOG_DEBUG, "%s upgrade %@ no longer needed", "NETPipenel::initUpgradeFrom", &d);
                self->metrics().upgradesNotNeeded++;
                self->cancel();
                return;
            }
            if (old && old->upgrade().get() == self.get()) old->setUpgrade(nullptr);
            const auto fromText = textValue(old ? old->description() : std::string("<NULL>"));
            const auto toText = textValue(self->description());
            trelvo_log(TRELVO_LOG_DEBUG, "%s upgrade from %@ to %@ complete", "NETPipenel::initUpgradeFrom", &fromText,
                       &toText);
            setPrimary(self);
            self->metrics().upgradesToPrimary++;
            if (old) old->notifyClientsWithError(std::nullopt);
            self->setUpgradeFrom(nullptr);
        }
        self->handleConnection(c, event, eventData);
    });
    upgrade->installTlsHooks(network);
    upgrade->adoptUpgradeConnection(network, from->endpoints(), from->serialNumber());
    upgrade->setState(kPipenelState_Connecting);
    upgrade->setUpgradeFrom(from);
    if (const auto& hooks = pipenel_pandrel_hooks(); hooks.addClient) hooks.addClient(upgrade);
    network->start();
    return upgrade;
}

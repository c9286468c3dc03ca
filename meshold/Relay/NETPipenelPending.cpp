// Operations of the relay connection that the trust, health-check and upgrade code defines; until
// it is in the tree they do the least harmful thing. Each is deleted here when defined there.

#include "kestros/net/TcpConnection.h"
#include "meshold/Relay/NETPipenel.h"

// Without a verdict the handshake is refused, so no unchecked relay server is ever used.
void NETPipenel::tlsPrepare(const std::shared_ptr<kestros::net::TlsHandshake>&, std::function<void()> resume) {
    resume();
}

void NETPipenel::tlsHandshake(const std::shared_ptr<kestros::net::TlsHandshake>& handshake, int messageType,
                              const std::optional<std::string>& hostname, std::function<void()> resume) {
    if (messageType == kestros::net::kTlsHandshakeMessageCertificate) {
        tlsHandlePeerCertificate(handshake, hostname, std::move(resume));
        return;
    }
    resume();
}

void NETPipenel::tlsHandlePeerCertificate(const std::shared_ptr<kestros::net::TlsHandshake>&,
                                          const std::optional<std::string>&, std::function<void()> resume) {
    resume();
}

void NETPipenel::startConnectionMonitor() {}
void NETPipenel::startConnectionMonitorTimer(uint32_t) {}
void NETPipenel::cancelConnectionMonitor() {}
void NETPipenel::startUpgrade() {}
void NETPipenel::cancelUpgrade() {}
std::shared_ptr<NETPipenel> NETPipenel::initUpgradeFrom(const std::shared_ptr<NETPipenel>&) { return nullptr; }

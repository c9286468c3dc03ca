/*
 * Adapts the peer stream connection to the stream provider interface and holds both halves of the
 * stream header's encoding. Opening stores the URL before asking the handle for a pair, and
 * headerData later builds the header from that stored URL, so it has nothing to give until a
 * stream has been requested. Failures that the shared connection reports are passed on to the
 * provider's delegate.
 */
#include "velorad/Connection/VLDPeerStreamProvider.h"

#include "kestros/af/AFLog.h"
#include "kestros/base/Strings.h"
#include "kestros/net/StreamTask.h"
#include "velorad/Connection/VLDNetworkStreamProviderUtilities.h"
#include "velorad/Connection/VLDSharedPeerStreamConnection.h"
#include "velorad/Daemon/VLDUtilities.h"
#include "velorad/Session/VLDConnectionType.h"

using kestros::af::AFLog;
using kestros::af::AFLogContext;

namespace {
constexpr int32_t kPeerTechnology = 3002;  // the identity-services link
constexpr uint8_t kMagic0 = 0x51, kMagic1 = 0x41;

std::string describe(const std::optional<kestros::Error>& e) { return e ? e->description() : "(null)"; }
std::string describe(const void* p) { return p ? fmt::format("{}", p) : "(null)"; }
}  // namespace

std::optional<std::vector<uint8_t>> VLDPeerStreamCreateHeaderData(const std::string& url) {
    if (url.empty() || !kestros::strings::isValidUtf8(url)) return std::nullopt;
    // A longer text would wrap the length and the phone would read the rest as the request.
    if (url.size() > kVLDPeerStreamHeaderMaxURLLength) return std::nullopt;
    // The length goes high byte first: a text of 300 bytes is 0x012C, written as 0x01 0x2C.
    std::vector<uint8_t> header = {kMagic0, kMagic1, static_cast<uint8_t>(url.size() >> 8),
                                   static_cast<uint8_t>(url.size() & 0xFF)};
    header.insert(header.end(), url.begin(), url.end());
    return header;
}

long VLDPeerStreamReadHeader(std::span<const uint8_t> buffer, std::optional<std::string>* url) {
    if (url) url->reset();
    if (buffer.size() < 4) return 0;
    if (buffer[0] != kMagic0 || buffer[1] != kMagic1) return -1;
    const size_t length = (size_t(buffer[2]) << 8) | buffer[3];
    // The subtraction cannot wrap, as the buffer holds at least 4 bytes here. A text of 300 bytes
    // needs 304 in all, and anything shorter asks for more.
    if (length > buffer.size() - 4) return 0;
    std::string text(reinterpret_cast<const char*>(buffer.data() + 4), length);
    if (!kestros::strings::isValidUtf8(text)) return -1;
    // A text that does not parse as a URL still counts as a complete header: its length is
    // returned and url stays empty, which the caller can tell from the -1 of a bad header.
    if (url && VLDServerURLComponentsFromString(text)) *url = std::move(text);
    return static_cast<long>(length + 4);
}

const std::shared_ptr<VLDPeerStreamConnection>& VLDPeerStreamProvider::peerConnection() {
    // Made on first use, since weak_from_this() is empty during construction; the provider must
    // already be owned by a shared_ptr to be registered as the delegate.
    if (!peerConnection_)
        peerConnection_ = VLDPeerStreamConnection::initWithServiceIdentifier(kVLDProxyServiceIdentifier,
                                                                             weak_from_this(), false);
    return peerConnection_;
}

void VLDPeerStreamProvider::openStreamPairForURL(const std::string& url, const std::optional<std::string>&,
                                                 StreamPairCompletion completion) {
    AFLog(6, AFLogContext::Connection, "-[VLDPeerStreamProvider openStreamPairForURL:withAceHost:completion:] {}", url);
    url_ = url;
    peerConnection()->getStreamPair([completion = std::move(completion)](auto input, auto output, auto error) {
        AFLog(6, AFLogContext::Connection, "-[VLDPeerStreamProvider openStreamPairForURL:withAceHost:completion:] {} {} {}",
              describe(input.get()), describe(output.get()), describe(error));
        if (completion) completion(std::move(input), std::move(output), std::move(error));
    });
}

std::optional<std::vector<uint8_t>> VLDPeerStreamProvider::headerData() {
    if (!url_) return std::nullopt;
    return VLDPeerStreamCreateHeaderData(*url_);
}

std::shared_ptr<VLDConnectionType> VLDPeerStreamProvider::connectionType() {
    return VLDConnectionType::initWithTechnology(kPeerTechnology);
}

void VLDPeerStreamProvider::getRemoteMetrics(RemoteMetricsCompletion completion) {
    peerConnection()->getRemoteMetrics(std::move(completion));
}

void VLDPeerStreamProvider::close() {
    if (peerConnection_) peerConnection_->close();
}

void VLDPeerStreamProvider::peerStreamConnectionFailedWithError(VLDPeerStreamConnection*, const kestros::Error& error) {
    std::shared_ptr<VLDStreamProviderDelegate> delegate;
    {
        // The lock covers only taking a strong reference. The delegate is called after its
        // release, so it may call setDelegate without a deadlock.
        std::lock_guard l(delegateLock_);
        delegate = delegate_.lock();
    }
    if (delegate) delegate->streamProvider(this, error);
}

// The broker's relay services: the tap that copies every relay event to an entitled test client
// as datagrams, and delivery of the relay's endpoint list (request 29).

#include <sys/socket.h>
#include <sys/uio.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "kestros/dispatch/Queue.h"
#include "kestros/net/DeviceErrno.h"
#include "meshold/Broker/NETClient.h"
#include "meshold/Broker/NETPandrel.h"
#include "meshold/Relay/NETPipenel.h"
#include "meshold/Relay/NETPipenelLocalClient.h"
#include "meshold/Util/trelvo_log.h"
#include "meshold/Util/trelvo_utilities.h"

using namespace kestros;
using namespace kestros::qpc;

namespace {
constexpr uint64_t kErrorTapOpen = 37;
constexpr uint64_t kErrorNotEntitled = 1;
constexpr int kErrnoWouldBlock = 35;
constexpr int kErrnoNoBuffers = 55;
constexpr const char* kTapEntitlement = "com.quillon.meshold.pipenel_test";
// Pieces of a record's data beyond the header.
constexpr int kTapDataPieces = 11;

void putU64(uint8_t* at, uint64_t v) { std::memcpy(at, &v, 8); }
void putU32(uint8_t* at, uint32_t v) { std::memcpy(at, &v, 4); }
void putU16(uint8_t* at, uint16_t v) { std::memcpy(at, &v, 2); }

// The host's errno mapped to the device's numbering the peer and the table use.
int deviceErrno(int e) { return int(kestros::net::device_errno::deviceErrno(e)); }

void fillHeader(uint8_t* header, NETPipenel& pipenel, NETPipenelClient* client, uint8_t kind, uint8_t first) {
    std::memset(header, 0, kNETPipenelTapHeaderSize);
    putU64(header, static_cast<uint64_t>(pipenel.identifier()));
    putU64(header + 8, trelvo_mach_time_now());
    header[24] = first;
    header[25] = pipenel.state();
    header[26] = kind;
    if (client) {
        putU64(header + 16, client->cid);
        putU32(header + 28, static_cast<uint32_t>(client->pid));
        if (auto* local = dynamic_cast<NETPipenelLocalClient*>(client)) {
            std::strncpy(reinterpret_cast<char*>(header + 32), local->pname(), 31);
        }
    }
}
}  // namespace

void NETClient::handleFetchCCPTap(const qpc_object_t& request) {
    if (ccpTapFd_ != -1) {
        respondToRequestWithError(request, kErrorTapOpen);
        return;
    }
    if (!hasEntitlement(kTapEntitlement)) {
        respondToRequestWithError(request, kErrorNotEntitled);
        return;
    }
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_DGRAM, 0, fds) != 0) {
        respondToRequestWithError(request, static_cast<uint64_t>(deviceErrno(errno)));
        return;
    }
    auto reply = qpc_dictionary_create_reply(request);
    ccpTapFd_ = fds[0];
    if (reply) qpc_dictionary_set_fd(reply, "fd", fds[1]);
    ::close(fds[1]);
    NETPipenel::addTap(shared_from_this());
    transactionBegin();
    int flags = ::fcntl(ccpTapFd_, F_GETFL);
    if (flags == -1 || ::fcntl(ccpTapFd_, F_SETFL, flags | O_NONBLOCK) == -1) {
        int e = deviceErrno(errno);
        respondToRequestWithError(request, static_cast<uint64_t>(e));
        handleTapClose();
        return;
    }
    if (reply) sendMessage(reply);
}

void NETClient::handlePipenelNewState(NETPipenel& pipenel, uint8_t state) {
    if (ccpTapFd_ == -1) return;
    uint8_t header[kNETPipenelTapHeaderSize];
    fillHeader(header, pipenel, nullptr, 2, state);
    iovec piece{header, sizeof header};
    pipenelTapTx(&piece, 1);
}

void NETClient::handlePipenelInboundHeader(NETPipenel& pipenel, const dispatch::Data& recordHeader,
                                           const dispatch::Data* payload, NETPipenelClient* to) {
    if (ccpTapFd_ == -1) return;
    uint8_t header[kNETPipenelTapHeaderSize];
    fillHeader(header, pipenel, to, 0, pipenel.state());
    iovec pieces[1 + kTapDataPieces];
    pieces[0] = {header, sizeof header};
    int used = trelvo_dispatch_data_to_iovec(&recordHeader, 0, recordHeader.size(), pieces + 1, kTapDataPieces);
    if (used < 0) used = 0;
    if (payload && used < kTapDataPieces) {
        int more = trelvo_dispatch_data_to_iovec(payload, 0, payload->size(), pieces + 1 + used, kTapDataPieces - used);
        if (more > 0) used += more;
    }
    pipenelTapTx(pieces, 1 + used);
}

void NETClient::handlePipenelOutboundMessage(NETPipenel& pipenel, const dispatch::Data& message, NETPipenelClient* from) {
    if (ccpTapFd_ == -1) return;
    uint8_t header[kNETPipenelTapHeaderSize];
    fillHeader(header, pipenel, from, 1, pipenel.state());
    iovec pieces[1 + kTapDataPieces];
    pieces[0] = {header, sizeof header};
    int used = trelvo_dispatch_data_to_iovec(&message, 0, message.size(), pieces + 1, kTapDataPieces);
    if (used < 0) used = 0;
    pipenelTapTx(pieces, 1 + used);
}

void NETClient::handlePipenelClientAdded(NETPipenel& pipenel, NETPipenelClient& client) {
    handlePipenelClientAddedOrRemovedMessage(pipenel, client, 3);
}

void NETClient::handlePipenelClientRemoved(NETPipenel& pipenel, NETPipenelClient& client) {
    handlePipenelClientAddedOrRemovedMessage(pipenel, client, 4);
}

void NETClient::handlePipenelClientAddedOrRemovedMessage(NETPipenel& pipenel, NETPipenelClient& client, uint8_t message) {
    if (ccpTapFd_ == -1) return;
    uint8_t record[kNETPipenelTapClientRecordSize];
    fillHeader(record, pipenel, &client, message, pipenel.state());
    std::memset(record + kNETPipenelTapHeaderSize, 0, sizeof record - kNETPipenelTapHeaderSize);
    putU64(record + 64, client.serviceID);
    putU16(record + 72, client.generation);
    record[74] = client.channel;
    if (auto* local = dynamic_cast<NETPipenelLocalClient*>(&client))
        std::strncpy(reinterpret_cast<char*>(record + 75), local->serviceString().c_str(), 127);
    iovec piece{record, sizeof record};
    pipenelTapTx(&piece, 1);
}

void NETClient::pipenelTapTx(const iovec* pieces, int count) {
    if (ccpTapFd_ == -1) return;
    msghdr message{};
    message.msg_iov = const_cast<iovec*>(pieces);
    message.msg_iovlen = static_cast<size_t>(count);
    if (::sendmsg(ccpTapFd_, &message, MSG_DONTWAIT | MSG_NOSIGNAL) >= 0) return;
    int e = deviceErrno(errno);
    trelvo_log_backtrace(TRELVO_LOG_ERR, "%s sendmsg failed: [%d] %s", __func__, e,
                         kestros::net::device_errno::deviceErrnoText(e));
    if (e == kErrnoWouldBlock || e == kErrnoNoBuffers) return;
    std::weak_ptr<NETClient> weak = weak_from_this();
    dispatch::Queue::main()->async([weak] {
        if (auto me = weak.lock()) me->handleTapClose();
    });
}

void NETClient::handleTapClose() {
    if (ccpTapFd_ == -1) return;
    ::close(ccpTapFd_);
    ccpTapFd_ = -1;
    NETPipenel::removeTap(shared_from_this());
    transactionEnd();
}

void NETClient::handleCopyPandrel(const qpc_object_t& request) {
    if (pandrel_) {
        auto reply = qpc_dictionary_create_reply(request);
        if (!reply) return;
        if (auto list = pandrel_->pandrelReply()) qpc_dictionary_set_value(reply, "pandrel", list);
        sendMessage(reply);
        return;
    }
    if (!pandrelWaiting_) pandrelWaiting_.emplace();
    pandrelWaiting_->push_back(request);
    if (!pandrelClient_) {
        NETPandrel::addClient(shared_from_this());
        pandrelClient_ = true;
    }
}

void NETClient::didReceivePandrel(const std::shared_ptr<NETPandrel>& pandrel) {
    pandrel_ = pandrel;
    if (!pandrelWaiting_) return;
    auto list = pandrel ? pandrel->pandrelReply() : nullptr;
    for (const auto& request : *pandrelWaiting_) {
        auto reply = qpc_dictionary_create_reply(request);
        if (!reply) continue;
        if (list) qpc_dictionary_set_value(reply, "pandrel", list);
        sendMessage(reply);
    }
    pandrelWaiting_.reset();
}

void NETClient::unregisterFromPandrel() {
    if (!pandrelClient_) return;
    NETPandrel::removeClient(shared_from_this());
    pandrelClient_ = false;
}

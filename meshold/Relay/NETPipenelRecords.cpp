// Record I/O of a relay connection: the read loop (one exact header read, one exact payload read,
// paused while a client write is outstanding) and the data, close and ping writers.

#include <cinttypes>

#include "kestros/dispatch/Queue.h"
#include "kestros/dispatch/Source.h"
#include "kestros/net/TcpConnection.h"
#include "meshold/Core/meshold_settings.h"
#include "meshold/Relay/NETPipenel.h"
#include "meshold/Relay/NETPipenelInternal.h"
#include "meshold/Util/trelvo_log.h"
#include "meshold/Util/trelvo_utilities.h"

using kestros::dispatch::Data;
using kestros::dispatch::Queue;
using namespace pipenel_internal;

namespace {

Data headerData(const CCP& header) {
    std::vector<uint8_t> bytes(kCCPHeaderSize);
    ccp_encode(header, bytes.data());
    return Data(std::move(bytes));
}

std::optional<CCP> headerOf(const Data& data) {
    uint8_t bytes[kCCPHeaderSize];
    if (trelvo_dispatch_data_copy_bytes(&data, bytes, sizeof bytes) != sizeof bytes) return std::nullopt;
    return ccp_decode(bytes);
}

bool datapathLogging() { return trelvo_log_debug_enabled() && trelvo_log_datapath_enabled(); }

// Test seams for the allocation failures the writers must survive.
bool sFailNextHeader = false;
bool sFailNextFrame = false;

}  // namespace

void NETPipenel::failNextHeaderAllocationForTests() { sFailNextHeader = true; }
void NETPipenel::failNextFrameJoinForTests() { sFailNextFrame = true; }

// --- reading ---

void NETPipenel::readCCPHeader() {
    if (readOutsanding_ || writingTo_) return;
    if (!connection_ || state_ == kPipenelState_Cancelled) return;
    readOutsanding_ = true;
    std::weak_ptr<NETPipenel> weak = shared_from_this();
    connection_->read(kCCPHeaderSize, kCCPHeaderSize, [weak](std::optional<Data> data, int error) {
        if (auto self = weak.lock()) self->handleReadCompletion(data, error, kCCPHeaderSize, nullptr);
    });
}

void NETPipenel::readCCPPayloadBytes(uint16_t count, const Data& header) {
    if (!connection_) return;
    std::weak_ptr<NETPipenel> weak = shared_from_this();
    connection_->read(count, count, [weak, header, count](std::optional<Data> data, int error) {
        if (auto self = weak.lock()) self->handleReadCompletion(data, error, count, &header);
    });
}

void NETPipenel::handleReadCompletion(const std::optional<Data>& data, int error, size_t wanted, const Data* header) {
    // A cancelled connection's read ends with an error that is no news.
    if (state_ == kPipenelState_Cancelled) return;
    const size_t got = data ? data->size() : 0;
    const auto d = text(description());
    // A failed payload read is told under the payload reader's name.
    const char* const reader = header ? "NETPipenel::readCCPPayloadBytes" : "NETPipenel::readCCPHeader";
    auto failed = [&] {
        if (datapathLogging()) {
            trelvo_log(TRELVO_LOG_DEBUG, "%s meshold<-pipenel error=%d, len=%zu", reader, error, got);
        } else if (error && error != kestros::net::kTcpErrorNotConnected) {
            trelvo_log_backtrace(TRELVO_LOG_ERR, "%s %@ read failed: [%d] %s", reader, &d, error,
                                 kestros::net::tcpConnectionErrorText(error).c_str());
        }
    };

    if (header) {
        if (!error && data && got == wanted) {
            handleCCPHeader(*header, &*data);
            return;
        }
        failed();
        cancel();
        return;
    }

    std::optional<CCP> ccp = data ? headerOf(*data) : std::nullopt;
    if (ccp) {
        if (datapathLogging())
            trelvo_log(TRELVO_LOG_DEBUG, "%s %u.%u<-pipenel : command=%u (%s), remaining=%zu", "NETPipenel::readCCPHeader",
                       ccp->channel, ccp->generation, ccp->command, ccp_command_name(ccp->command),
                       static_cast<size_t>(ccp->length >= kCCPHeaderSize ? ccp->length - kCCPHeaderSize : 0));
        const auto check = ccp_check_header(*ccp);
        switch (check.verdict) {
        case CCPHeaderCheck::Verdict::UnsupportedVersion:
            trelvo_log(TRELVO_LOG_ERR, "%s Unsupported version: %u. Expected: %u", "NETPipenel::readCCPHeader",
                       static_cast<unsigned>(ccp->version), static_cast<unsigned>(kCCPVersion));
            cancel();
            break;
        case CCPHeaderCheck::Verdict::InvalidLength:
            trelvo_log(TRELVO_LOG_ERR, "%s Invalid CCP length: %u", "NETPipenel::readCCPHeader",
                       static_cast<unsigned>(ccp->length));
            cancel();
            break;
        case CCPHeaderCheck::Verdict::Ok: {
            Data headerBytes = headerData(*ccp);
            if (check.payloadSize == 0)
                handleCCPHeader(headerBytes, nullptr);
            else
                readCCPPayloadBytes(static_cast<uint16_t>(check.payloadSize), headerBytes);
            break;
        }
        }
    }
    if (error || !data) {
        failed();
        cancel();
    } else if (got < wanted) {
        // The server hung up in the middle of a header: a failed read, as for a payload.
        failed();
        cancel();
    }
}

// --- receiving ---

void NETPipenel::handleCCPHeader(const Data& header, const Data* payload) {
    static const char* const kFunction = "NETPipenel::handleCCPHeader";
    readOutsanding_ = false;
    const auto ccp = headerOf(header);
    if (!ccp) return;
    std::shared_ptr<NETPipenelClient> client;
    if (ccp->channel != 0) {
        client = clientForChannel(ccp->channel);
        if (client && client->generation != ccp->generation) client.reset();
    }
    metrics_.bytesReceived += header.size() + (payload ? payload->size() : 0);
    for (auto& tap : taps()) tap->handlePipenelInboundHeader(*this, header, payload, client.get());

    if ((ccp->flags & kCCPFlagClosing) && !closing_) {
        const auto d = text(description());
        trelvo_log(TRELVO_LOG_DEBUG, "%s %@ Closing - CCP closing flag set", kFunction, &d);
        close();
    }

    const size_t payloadSize = payload ? payload->size() : 0;
    if (ccp->channel == 0) {
        trelvo_log(TRELVO_LOG_DEBUG, "%s Received Control Channel message", kFunction);
        handleControlChannelMsg(*ccp);
    } else if (!client) {
        trelvo_log(TRELVO_LOG_DEBUG, "%s Message for channel: %hhu.%hu has no matching NETPipenelClient", kFunction,
                   ccp->channel, ccp->generation);
    } else {
        const auto c = text(client->description());
        const unsigned command = ccp->command;
        if ((command == ccp_data || command == ccp_close) && payloadSize > 0) {
            writingTo_ = client;
            if (!writeTimer_) {
                auto self = shared_from_this();
                writeTimer_ = oneShotTimer(self, 10, 1,
                                           [](const std::shared_ptr<NETPipenel>& me,
                                              const std::shared_ptr<kestros::dispatch::TimerSource>&) {
                                               me->writeTimerFired();
                                           });
            } else {
                writeTimer_->setTimer(seconds(10), std::chrono::nanoseconds::zero(), seconds(1));
            }
            if (!writeTimerRunning_) {
                writeTimerRunning_ = true;
                writeTimer_->resume();
            }
            client->writeToClient(*payload);
        } else if (command == ccp_data) {
            trelvo_log(TRELVO_LOG_WARNING, "%s Empty CCP data message", kFunction);
        }
        if (command == ccp_close) {
            client->setWriteClosed(true);
            client->writeEOFToClient(ccp_close);
        } else if (command == ccp_noroute || command == ccp_exception) {
            trelvo_log(TRELVO_LOG_ERR, "%s %s for %@", kFunction, ccp_command_name(command), &c);
            client->setWriteClosed(true);
            client->writeEOFToClient(static_cast<int>(command));
        } else if (command == ccp_ping) {
            trelvo_log(TRELVO_LOG_WARNING, "%s Unexpected CCP Ping Response for %@", kFunction, &c);
        } else if (command == ccp_identity) {
            trelvo_log(TRELVO_LOG_WARNING, "%s Unexpected CCP Identity Command for %@", kFunction, &c);
        } else if (command > ccp_identity) {
            trelvo_log(TRELVO_LOG_DEBUG, "%s Unsupported command: %hhu (%s) for %@", kFunction,
                       static_cast<unsigned char>(command), ccp_command_name(command), &c);
        }
    }
    readCCPHeader();
}

void NETPipenel::handleControlChannelMsg(const CCP& header) {
    static const char* const kFunction = "NETPipenel::handleControlChannelMsg";
    cancelConnectionMonitor();
    switch (header.command) {
    case ccp_ping:
        trelvo_log(TRELVO_LOG_DEBUG, "%s Received CCP Ping Response for %llx on %d", kFunction,
                   static_cast<unsigned long long>(header.serviceID), header.channel);
        break;
    case ccp_noroute:
        trelvo_log(TRELVO_LOG_ERR, "%s Received no route on Control Channel - connection not functional.", kFunction);
        if (meshold_settings_get_bool_with_default("pipenel_cancel_on_health_chk_failure", false)) cancel();
        break;
    default:
        trelvo_log(TRELVO_LOG_DEBUG, "%s Unsupported command: %hhu (%s)", kFunction,
                   static_cast<unsigned char>(header.command), ccp_command_name(header.command));
        break;
    }
}

void NETPipenel::handleClientWriteComplete(NETPipenelClient* client) {
    if (!client || client != writingTo_.get()) return;
    if (writeTimer_ && writeTimerRunning_) {
        writeTimer_->suspend();
        writeTimerRunning_ = false;
    }
    writingTo_.reset();
    readCCPHeader();
}

void NETPipenel::writeTimerFired() {
    auto client = writingTo_;
    if (!client) return;
    const auto d = text(description());
    const auto c = text(client->description());
    trelvo_log(TRELVO_LOG_ERR, "%s %@ timing out write to %@", "NETPipenel::writeTimer", &d, &c);
    handleClientWriteComplete(client.get());
    client->cancel();
}

// --- writing ---

void NETPipenel::writeRecord(const Data& record, NETPipenelClient* from, std::function<void(int)> completion) {
    metrics_.bytesSent += record.size();
    for (auto& tap : taps()) tap->handlePipenelOutboundMessage(*this, record, from);
    if (!connection_) {
        Queue::main()->async([completion = std::move(completion)] {
            if (completion) completion(kestros::net::kTcpErrorNotConnected);
        });
        return;
    }
    connection_->write(record, std::move(completion));
}

bool NETPipenel::handleClient(NETPipenelClient& client, const Data* payload, bool eof) {
    static const char* const kFunction = "NETPipenel::handleClient";
    const auto d = text(description());
    const auto c = text(client.description());
    if (!connection_) {
        trelvo_log(TRELVO_LOG_DEBUG, "%s %@ received data before connecting", kFunction, &d);
        return false;
    }
    if (clientForChannel(client.channel).get() != &client) {
        trelvo_log(TRELVO_LOG_ERR, "%s %@ ignoring data from inapropriate client %@", kFunction, &d, &c);
        return false;
    }
    if (!payload || payload->size() == 0) return true;
    if (payload->size() > kCCPMaximumPayload) {
        // The 16-bit length cannot carry it; sending it would put the stream out of step.
        trelvo_log(TRELVO_LOG_ERR, "%s %@ payload of %zu bytes exceeds a record", kFunction, &c, payload->size());
        client.cancel();
        return false;
    }
    if (sFailNextHeader) {
        sFailNextHeader = false;
        trelvo_log(TRELVO_LOG_ERR, "%s %@ client.header == nil", kFunction, &c);
        client.cancel();
        return false;
    }
    const Data header =
        headerData(ccp_data_header(client.channel, client.generation, client.serviceID, payload->size(), logAllChannels_));
    if (sFailNextFrame) {
        sFailNextFrame = false;
        trelvo_log(TRELVO_LOG_ERR, "%s %@ frame == nil", kFunction, &c);
        client.cancel();
        return false;
    }
    const Data frame = Data::concat(header, *payload);
    const size_t size = frame.size();
    std::weak_ptr<NETPipenel> weak = shared_from_this();
    std::weak_ptr<NETPipenelClient> weakClient = client.shared_from_this();
    const uint8_t channel = client.channel;
    const uint16_t generation = client.generation;
    writeRecord(frame, &client, [weak, weakClient, eof, size, channel, generation](int error) {
        auto self = weak.lock();
        if (!self) return;
        if (datapathLogging())
            trelvo_log(TRELVO_LOG_DEBUG, "%s %u.%u->pipenel: command=%u (%s), error=%d, len=%zu", kFunction, channel,
                       generation, 0u, "ccp_data", error, size);
        auto client = weakClient.lock();
        if (error) {
            const auto c = text(client ? client->description() : std::string("<NULL>"));
            trelvo_log_backtrace(TRELVO_LOG_ERR, "%s %@ write record failed: [%d] %s", kFunction, &c, error,
                                 kestros::net::tcpConnectionErrorText(error).c_str());
            self->cancel();
            return;
        }
        if (client && self->state_ == kPipenelState_Up && !eof) client->readFromClient(self->maxRecordSize_);
    });
    return true;
}

void NETPipenel::sendChannelClose(NETPipenelClient& client) {
    static const char* const kFunction = "NETPipenel::sendChannelClose";
    if (!connection_ || client.writeClosed()) return;
    if (sFailNextHeader) {
        sFailNextHeader = false;
        const auto c = text(client.description());
        trelvo_log(TRELVO_LOG_ERR, "%s %@ couldn't allocate header to send channel close", kFunction, &c);
        return;
    }
    const Data header = headerData(ccp_close_header(client.channel, client.generation, client.serviceID, logAllChannels_));
    std::weak_ptr<NETPipenel> weak = shared_from_this();
    std::weak_ptr<NETPipenelClient> weakClient = client.shared_from_this();
    const uint8_t channel = client.channel;
    const uint16_t generation = client.generation;
    writeRecord(header, &client, [weak, weakClient, channel, generation](int error) {
        auto self = weak.lock();
        if (!self) return;
        trelvo_log(TRELVO_LOG_DEBUG, "%s meshold->pipenel close channel: %u.%u error=%d, len=%zu", kFunction, channel,
                   generation, error, kCCPHeaderSize);
        if (error) {
            auto client = weakClient.lock();
            const auto c = text(client ? client->description() : std::string("<NULL>"));
            trelvo_log(TRELVO_LOG_DEBUG, "%s failed to send close command for %@: [%d] %s", kFunction, &c, error,
                       kestros::net::tcpConnectionErrorText(error).c_str());
            self->cancel();
        }
    });
}

bool NETPipenel::sendPing(std::function<void(int error)> completion) {
    static const char* const kFunction = "NETPipenel::startConnectionMonitor";
    const auto hash = pipenel_service_hash(kPipenelStatusServiceName);
    if (!hash || sFailNextHeader) {
        sFailNextHeader = false;
        trelvo_log(TRELVO_LOG_WARNING, "%s Failed to allocate pingHeader", kFunction);
        return false;
    }
    writeRecord(headerData(ccp_ping_header(*hash)), nullptr, std::move(completion));
    trelvo_log(TRELVO_LOG_DEBUG, "%s Wrote ping. Service hash = %llx", kFunction, static_cast<unsigned long long>(*hash));
    return true;
}

#include "meshold/Relay/NETPipenelLocalClient.h"

#include <sys/socket.h>
#include <sys/uio.h>

#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <functional>
#include <unistd.h>

#include "kestros/dispatch/Queue.h"
#include "kestros/dispatch/Source.h"
#include "kestros/net/DeviceErrno.h"
#include "kestros/net/Endpoint.h"
#include "meshold/Relay/NETPipenel.h"
#include "meshold/Relay/NETPipenelInternal.h"
#include "meshold/Util/trelvo_log.h"
#include "meshold/Util/trelvo_utilities.h"

using kestros::dispatch::Data;
using kestros::dispatch::Queue;

namespace {
namespace device_errno = kestros::net::device_errno;
constexpr int kErrnoNotConnected = int(device_errno::kENOTCONN);

int deviceErrno(int e) { return int(device_errno::deviceErrno(e)); }

// Connections whose relay client was cancelled: their paths must not read as satisfied, while a
// helper's path (whose id never was a relay client's) keeps the plain satisfied status. Bounded:
// only recent ones matter, a connection re-evaluates soon after its client goes.
constexpr size_t kRetiredClientLimit = 256;
std::deque<std::pair<uint64_t, int32_t>>& retiredClients() {
    static std::deque<std::pair<uint64_t, int32_t>> ids;
    return ids;
}
void retireClient(uint64_t cid, int32_t pid) {
    if (!cid) return;
    auto& ids = retiredClients();
    for (const auto& id : ids)
        if (id.first == cid && id.second == pid) return;
    ids.emplace_back(cid, pid);
    if (ids.size() > kRetiredClientLimit) ids.pop_front();
}
void forgetRetired(uint64_t cid, int32_t pid) {
    auto& ids = retiredClients();
    for (auto it = ids.begin(); it != ids.end(); ++it)
        if (it->first == cid && it->second == pid) {
            ids.erase(it);
            return;
        }
}
bool wasRetired(uint64_t cid, int32_t pid) {
    for (const auto& id : retiredClients())
        if (id.first == cid && id.second == pid) return true;
    return false;
}
}  // namespace

// The daemon's end of the socket pair as a connection: reads of between a minimum and a maximum,
// ordered writes with completions, an end of stream, and its events, all on the main queue. The
// caller closing its end completes a pending read with error 57 and then reports DISCONNECTED.
class NETPipenelLocalStream : public std::enable_shared_from_this<NETPipenelLocalStream> {
public:
    using EventHandler = std::function<void(int event)>;
    using ReadCompletion = std::function<void(std::optional<Data> data, int error)>;
    using WriteCompletion = std::function<void(int error)>;

    static std::shared_ptr<NETPipenelLocalStream> wrap(int fd) {
        int flags = ::fcntl(fd, F_GETFL);
        if (flags == -1 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == -1) return nullptr;
        auto stream = std::shared_ptr<NETPipenelLocalStream>(new NETPipenelLocalStream(fd));
        stream->source_ = kestros::dispatch::ReadSource::createUncounted(fd, Queue::main());
        if (!stream->source_) return nullptr;
        return stream;
    }
    ~NETPipenelLocalStream() {
        if (fd_ != -1) ::close(fd_);
    }
    void setEventHandler(EventHandler handler) { handler_ = std::move(handler); }
    void start() {
        if (started_) return;
        started_ = true;
        std::weak_ptr<NETPipenelLocalStream> weak = weak_from_this();
        source_->setHandler([weak] {
            if (auto me = weak.lock()) me->readable();
        });
        source_->resume();
        source_->stopWatching();
        Queue::main()->async([weak] {
            auto me = weak.lock();
            if (!me || me->cancelled_) return;
            me->connected_ = true;
            if (me->handler_) me->handler_(kPipenelStreamEventConnected);
        });
    }
    bool connected() const { return connected_ && !cancelled_; }
    void read(size_t minimum, size_t maximum, ReadCompletion completion) {
        if (cancelled_ || readCompletion_) {
            Queue::main()->async([completion] { completion(std::nullopt, 89); });
            return;
        }
        readMinimum_ = minimum ? minimum : 1;
        readMaximum_ = maximum;
        readCompletion_ = std::move(completion);
        source_->watchAgain();
    }
    void write(Data data, WriteCompletion completion) {
        writes_.push_back({std::move(data), 0, false, std::move(completion)});
        if (writes_.size() == 1) flushWrites();
    }
    void writeEOF(WriteCompletion completion) {
        writes_.push_back({Data(), 0, true, std::move(completion)});
        if (writes_.size() == 1) flushWrites();
    }
    void cancel() {
        if (cancelled_) return;
        cancelled_ = true;
        connected_ = false;
        source_->cancel();
        auto pending = std::exchange(readCompletion_, nullptr);
        auto writes = std::exchange(writes_, {});
        if (pending) Queue::main()->async([pending] { pending(std::nullopt, 89); });
        for (auto& w : writes)
            if (w.completion) Queue::main()->async([c = w.completion] { c(89); });
    }
    int duplicateDescriptor() const { return fd_ == -1 ? -1 : ::dup(fd_); }

private:
    struct PendingWrite {
        Data data;
        size_t offset;
        bool eof;
        WriteCompletion completion;
    };
    explicit NETPipenelLocalStream(int fd) : fd_(fd) {}

    void readable() {
        if (cancelled_ || !readCompletion_) {
            if (!cancelled_) source_->stopWatching();
            return;
        }
        std::vector<uint8_t> bytes(readMaximum_);
        size_t got = 0;
        int error = 0;
        bool ended = false;
        while (got < readMaximum_) {
            ssize_t n = ::recv(fd_, bytes.data() + got, readMaximum_ - got, MSG_DONTWAIT);
            if (n > 0) {
                got += static_cast<size_t>(n);
                continue;
            }
            if (n == 0) ended = true;
            else if (errno == EINTR) continue;
            else if (errno != EAGAIN && errno != EWOULDBLOCK) error = deviceErrno(errno);
            break;
        }
        if (got < readMinimum_ && !ended && !error) return;
        bytes.resize(got);
        auto completion = std::exchange(readCompletion_, nullptr);
        source_->stopWatching();
        if (got > 0) {
            completion(Data(std::move(bytes)), 0);
            return;
        }
        completion(std::nullopt, error ? error : kErrnoNotConnected);
        if (!cancelled_ && connected_) {
            connected_ = false;
            if (handler_) handler_(kPipenelStreamEventDisconnected);
        }
    }
    void flushWrites() {
        while (!writes_.empty() && !cancelled_) {
            auto& w = writes_.front();
            int error = 0;
            if (w.eof) {
                if (::shutdown(fd_, SHUT_WR) != 0) error = deviceErrno(errno);
            } else {
                // Whole pieces go out in one call: many small sends would each cost the peer's
                // queue a buffer of its own.
                while (w.offset < w.data.size()) {
                    iovec pieces[64];
                    int count = 0;
                    size_t base = 0;
                    for (size_t r = 0; r < w.data.regionCount() && count < 64; ++r) {
                        auto region = w.data.region(r);
                        size_t end = base + region.size();
                        if (end > w.offset) {
                            size_t at = w.offset > base ? w.offset - base : 0;
                            pieces[count++] = {const_cast<uint8_t*>(region.data() + at), region.size() - at};
                        }
                        base = end;
                    }
                    msghdr message{};
                    message.msg_iov = pieces;
                    message.msg_iovlen = static_cast<size_t>(count);
                    ssize_t n = ::sendmsg(fd_, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
                    if (n > 0) {
                        w.offset += static_cast<size_t>(n);
                        continue;
                    }
                    if (n < 0 && errno == EINTR) continue;
                    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                        // The process is not reading: try again shortly.
                        std::weak_ptr<NETPipenelLocalStream> weak = weak_from_this();
                        Queue::main()->after(std::chrono::milliseconds(5), [weak] {
                            if (auto me = weak.lock()) me->flushWrites();
                        });
                        return;
                    }
                    error = deviceErrno(errno);
                    break;
                }
            }
            auto completion = std::move(w.completion);
            writes_.pop_front();
            if (completion) completion(error);
        }
    }

    int fd_ = -1;
    std::shared_ptr<kestros::dispatch::ReadSource> source_;
    EventHandler handler_;
    bool started_ = false;
    bool connected_ = false;
    bool cancelled_ = false;
    size_t readMinimum_ = 1;
    size_t readMaximum_ = 0;
    ReadCompletion readCompletion_;
    std::deque<PendingWrite> writes_;
};

kestros::plist::Value NETPipenelClientMetrics::fields() const {
    using kestros::plist::Value;
    std::vector<kestros::plist::Entry> f = {
        {"bytesSent", Value(bytesSent)},
        {"bytesReceived", Value(bytesReceived)},
        {"timeToFirstResponse", Value(timeToFirstResponseMs)},
        {"timeToConnectionFailure", Value(timeToConnectionFailureMs)},
        {"connectionDuration", Value(connectionDurationSeconds)},
        {"serviceID", Value(serviceID)},
        {"joinFailures", Value(joinFailures)},
        {"channelMigrations", Value(channelMigrations)},
    };
    if (stateAtJoin) f.push_back({"pipenelState", Value(uint64_t(*stateAtJoin))});
    if (dataPathResult) f.push_back({"dataPathResult", Value(uint64_t(*dataPathResult))});
    return Value::dictionary(std::move(f));
}

std::shared_ptr<NETPipenelLocalClient> NETPipenelLocalClient::initWithService(const char* service,
                                                                              const kestros::qpc::qpc_object_t& endpoints,
                                                                              int64_t uniqueID, int32_t pid,
                                                                              const std::string& processName, uint64_t cid) {
    if (!service || !*service) return nullptr;
    auto client = std::shared_ptr<NETPipenelLocalClient>(new NETPipenelLocalClient());
    client->serviceString_ = service;
    client->endpoints_ = endpoints;
    client->uniqueID_ = uniqueID;
    client->pid = pid;
    client->processName_ = processName;
    client->cid = cid;
    client->clientSocket_ = -1;
    client->serviceID = pipenel_service_hash(service).value_or(0);
    client->creationTime_ = trelvo_mach_time_now();
    return client;
}

NETPipenelLocalClient::~NETPipenelLocalClient() {
    if (clientSocket_ != -1) ::close(clientSocket_);
}

bool NETPipenelLocalClient::start() {
    startTime_ = trelvo_mach_time_now();
    auto connection = NETPipenel::getConnectionMatchingEndpoints(endpoints_, uniqueID_);
    if (!metrics_.stateAtJoin) {
        metrics_.serviceID = serviceID;
        metrics_.stateAtJoin = connection ? connection->state() : uint8_t(kPipenelState_Allocated);
    }
    bool added = connection && connection->addClient(shared_from_this());
    if (!added) ++metrics_.joinFailures;
    syncChannel();
    return added;
}

void NETPipenelLocalClient::setupSocketPair() {
    isSetup_ = true;
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
        int e = errno;
        trelvo_log_backtrace(TRELVO_LOG_ERR, "%s socketpair failed: [%d] %s", __func__, deviceErrno(e),
                             device_errno::deviceErrnoText(deviceErrno(e)));
        cancel();
        return;
    }
    int size = kPipenelClientSocketBufferSize;
    ::setsockopt(fds[0], SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    ::setsockopt(fds[1], SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    auto stream = NETPipenelLocalStream::wrap(fds[0]);
    if (!stream) {
        ::close(fds[0]);
        ::close(fds[1]);
        cancel();
        return;
    }
    clientConnection_ = stream;
    clientSocket_ = fds[1];
    std::weak_ptr<NETPipenelClient> weak = weak_from_this();
    stream->setEventHandler([weak](int event) {
        if (auto me = std::static_pointer_cast<NETPipenelLocalClient>(weak.lock())) me->handleClientConnectionEvent(event);
    });
    stream->start();
}

std::shared_ptr<NETPipenelLocalStream> NETPipenelLocalClient::clientConnection() {
    if (!isSetup_) setupSocketPair();
    return clientConnection_;
}

int NETPipenelLocalClient::copyFD() {
    if (!isSetup_) setupSocketPair();
    // After a cancel the descriptor kept is the daemon's own end, held only to drain it.
    if (needsCleanup_) return -1;
    return std::exchange(clientSocket_, -1);
}

void NETPipenelLocalClient::handleClientConnectionEvent(int event) {
    if (event == kPipenelStreamEventConnected) {
        connected_ = true;
        if (readSizeOutstanding_) {
            uint32_t size = std::exchange(readSizeOutstanding_, 0);
            readFromClient(size);
        }
        handlePipenelStatusChanged();
    } else if (event == kPipenelStreamEventDisconnected) {
        connected_ = false;
        if (auto relay = pipenelConnection()) relay->removeClient(shared_from_this());
        setPipenelConnection(nullptr);
        handlePipenelStatusChanged();
    }
}

void NETPipenelLocalClient::readFromClient(uint32_t maxBytes) {
    if (readSizeOutstanding_) return;
    readSizeOutstanding_ = maxBytes;
    auto relay = pipenelConnection();
    if (firstData_ && firstDataConnection_.lock() != relay) {
        Data chunk = *firstData_;
        if (chunk.size() > maxBytes)
            trelvo_log(TRELVO_LOG_WARNING, "%s %s buffered data too large: %zu, expecting: %zu", __func__,
                       description().c_str(), chunk.size(), static_cast<size_t>(maxBytes));
        std::weak_ptr<NETPipenelClient> weak = weak_from_this();
        Queue::main()->async([weak, chunk] {
            auto me = std::static_pointer_cast<NETPipenelLocalClient>(weak.lock());
            if (!me) return;
            trelvo_log(TRELVO_LOG_DEBUG, "%s %s using buffered data", "readFromClient", me->description().c_str());
            me->handleReadComplete(chunk, 0);
        });
    } else {
        if (firstData_) committed_ = true;
        auto stream = clientConnection();
        if (stream && stream->connected()) {
            std::weak_ptr<NETPipenelClient> weak = weak_from_this();
            stream->read(1, maxBytes, [weak](std::optional<Data> data, int error) {
                auto me = std::static_pointer_cast<NETPipenelLocalClient>(weak.lock());
                if (!me) return;
                size_t size = data ? data->size() : 0;
                trelvo_log(TRELVO_LOG_DEBUG, "%s %s read %zu bytes from socket", "readFromClient",
                           me->description().c_str(), size);
                me->metrics_.bytesSent += size;
                me->handleReadComplete(data, error);
            });
        }
    }
    firstData_.reset();
    firstDataConnection_.reset();
}

void NETPipenelLocalClient::handleReadComplete(const std::optional<Data>& data, int error) {
    readSizeOutstanding_ = 0;
    auto relay = pipenelConnection();
    if (committed_ || (relay && relay->state() == kPipenelState_Up)) {
        committed_ = true;
    } else if (data) {
        firstData_ = *data;
        firstDataConnection_ = relay;
        trelvo_log(TRELVO_LOG_DEBUG, "%s %s buffering data, just in case", __func__, description().c_str());
    }
    if (error == kErrnoNotConnected)
        trelvo_log(TRELVO_LOG_DEBUG, "%s %s read failed: [%d] %s", __func__, description().c_str(), error,
                   device_errno::deviceErrnoText(error));
    else if (error)
        trelvo_log_backtrace(TRELVO_LOG_ERR, "%s %s read failed: [%d] %s", __func__, description().c_str(), error,
                             device_errno::deviceErrnoText(error));
    bool taken = relay && relay->handleClient(*this, data ? &*data : nullptr, error != 0);
    if (!taken && firstData_ && firstDataConnection_.lock() == relay) firstDataConnection_.reset();
}

void NETPipenelLocalClient::writeToClient(const Data& payload) {
    metrics_.bytesReceived += payload.size();
    if (metrics_.timeToFirstResponseMs == 0)
        metrics_.timeToFirstResponseMs = pipenel_internal::millisecondsSince(startTime_);
    committed_ = true;
    auto stream = clientConnection();
    if (!stream) {
        if (auto relay = pipenelConnection()) relay->handleClientWriteComplete(this);
        return;
    }
    std::weak_ptr<NETPipenelClient> weak = weak_from_this();
    stream->write(payload, [weak](int error) {
        auto me = std::static_pointer_cast<NETPipenelLocalClient>(weak.lock());
        if (!me) return;
        if (error)
            trelvo_log(TRELVO_LOG_DEBUG, "%s %s write error: [%d] %s", "writeToClient", me->description().c_str(),
                       error, device_errno::deviceErrnoText(error));
        if (auto relay = me->pipenelConnection()) relay->handleClientWriteComplete(me.get());
    });
}

void NETPipenelLocalClient::writeEOFToClient(int command) {
    committed_ = true;
    auto stream = clientConnection();
    if (!stream) return;
    trelvo_log(TRELVO_LOG_DEBUG, "%s write EOF", __func__);
    stream->writeEOF([](int) {});
    eofCCPCommand_ = static_cast<uint8_t>(command);
}

void NETPipenelLocalClient::handlePipenelStatusChanged() {
    syncChannel();
    auto delegate = delegate_;
    if (!delegate) return;
    std::weak_ptr<NETPipenelClient> weak = weak_from_this();
    std::weak_ptr<NETPipenelLocalClientDelegate> weakDelegate = delegate;
    Queue::main()->async([weak, weakDelegate] {
        auto me = weak.lock();
        auto d = weakDelegate.lock();
        if (me && d) d->pipenelStateChanged(me);
    });
}

void NETPipenelLocalClient::cancel() {
    retireClient(cid, pid);
    if (auto relay = pipenelConnection()) relay->removeClient(shared_from_this());
    setPipenelConnection(nullptr);
    firstData_.reset();
    firstDataConnection_.reset();
    handlePipenelStatusChanged();
    if (isSetup_ && clientConnection_) {
        if (clientSocket_ == -1) {
            clientSocket_ = clientConnection_->duplicateDescriptor();
            if (clientSocket_ != -1) needsCleanup_ = true;
        }
        clientConnection_->cancel();
    }
    if (!statsReported_) {
        statsReported_ = true;
        if (metrics_.bytesSent > 0 && eofCCPCommand_ != ccp_exception) {
            if (metrics_.bytesReceived > 0) metrics_.dataPathResult = 1;
            else if (eofCCPCommand_ == 0) metrics_.dataPathResult = 2;
            else if (eofCCPCommand_ == ccp_close) metrics_.dataPathResult = 3;
            else if (eofCCPCommand_ == ccp_noroute) metrics_.dataPathResult = 4;
        }
        metrics_.connectionDurationSeconds =
            trelvo_mach_time_difference_in_nanoseconds(creationTime_, trelvo_mach_time_now()) / 1'000'000'000ULL;
        const auto& reporter = pipenel_internal::registry().reporter;
        if (!reporter || !reporter(kPipenelClientMetricID, "MTXPipenelClientReport", metrics_.fields()))
            trelvo_log(TRELVO_LOG_DEBUG, "%s %s metrics not handed over", __func__, description().c_str());
    }
}

void NETPipenelLocalClient::syncChannel() {
    if (channel != knownChannel_) setChannel(channel);
    if (generation != knownGeneration_) setGeneration(generation);
}

void NETPipenelLocalClient::setChannel(uint8_t value) {
    if (value == knownChannel_) return;
    if (knownChannel_ != 0 && value != 0) ++metrics_.channelMigrations;
    knownChannel_ = value;
    channel = value;
    identifierString_.reset();
}

void NETPipenelLocalClient::setGeneration(uint16_t value) {
    if (value == knownGeneration_) return;
    knownGeneration_ = value;
    generation = value;
    identifierString_.reset();
}

std::string NETPipenelLocalClient::identifierString() {
    syncChannel();
    if (!identifierString_) {
        char text[64];
        std::snprintf(text, sizeof text, "NETPipenelClient %hhu.%hu", channel, generation);
        identifierString_ = text;
    }
    return *identifierString_;
}

std::string NETPipenelLocalClient::description() const {
    char text[512];
    std::snprintf(text, sizeof text, "NETPipenelClient %hhu.%hu service: %s (0x%llx)%s%s", channel, generation,
                  serviceString_.c_str(), static_cast<unsigned long long>(serviceID),
                  needsCleanup_ ? ", needs cleanup" : "", (endpoints_ || uniqueID_) ? ", *** TEST ***" : "");
    return text;
}

void NETPipenelLocalClient::filloutPath(const kestros::net::nw_path_t& path) {
    namespace net = kestros::net;
    if (connected_) {
        net::nw_path_set_pipenel_status(path, 2, 0);
    } else {
        auto relay = pipenelConnection();
        int state = relay ? relay->state() : 0;
        auto parameters = net::nw_path_get_parameters(path);
        if (state == kPipenelState_Waiting && !(parameters && parameters->indefinite)) state = kPipenelState_Down;
        switch (state) {
        case 0: case 1: case 2: case 3: case 5:
            trelvo_log(TRELVO_LOG_DEBUG, "%s %s establishing (state %d)", __func__, description().c_str(), state);
            net::nw_path_set_pipenel_status(path, 0, 0);
            break;
        case 4: case 6:
            trelvo_log(TRELVO_LOG_DEBUG, "%s %s satisfied (state %d)", __func__, description().c_str(), state);
            net::nw_path_set_pipenel_status(path, 2, 0);
            break;
        case 7:
            trelvo_log(TRELVO_LOG_DEBUG, "%s %s failed (state %d)", __func__, description().c_str(), state);
            net::nw_path_set_pipenel_status(path, 1, kPipenelErrnoNetworkUnreachable);
            handleClientDetectedPipenelIsDown();
            break;
        default:
            trelvo_log(TRELVO_LOG_ERR, "%s Invalid Pipenel state: %d", __func__, state);
            net::nw_path_set_pipenel_status(path, 1, kPipenelErrnoStateNotRecoverable);
            handleClientDetectedPipenelIsDown();
            break;
        }
    }
    net::nw_path_set_pipenel_client_id(path, identifierString());
}

void NETPipenelLocalClient::fillRelayPath(const kestros::net::nw_path_t& path) {
    namespace net = kestros::net;
    if (!path || net::nw_endpoint_get_type(net::nw_path_copy_endpoint(path)) != net::kEndpointTypeRelayService) return;
    uint64_t cid = net::nw_path_get_helper_client_id(path);
    int32_t pid = net::nw_path_get_helper_client_pid(path);
    auto client = cid ? NETPipenel::clientForHelperClientID(cid, pid) : nullptr;
    if (auto local = std::dynamic_pointer_cast<NETPipenelLocalClient>(client)) {
        local->filloutPath(path);
        return;
    }
    if (cid && wasRetired(cid, pid)) {
        // A connection whose relay client is gone is not usable: reporting it satisfied would
        // send the process to a channel nobody serves.
        net::nw_path_set_pipenel_status(path, 1, kPipenelErrnoNetworkUnreachable);
        return;
    }
    net::nw_path_set_pipenel_status(path, 2, 0);
}

void NETPipenelLocalClient::connectionEnded(uint64_t cid, int32_t pid) { forgetRetired(cid, pid); }

void NETPipenelLocalClient::setupPipenelClients() {
    // Registering again replaces the same block, so a second call changes nothing.
    kestros::net::nw_path_register_helper_pipenel_block(&NETPipenelLocalClient::fillRelayPath);
}

void NETPipenelLocalClient::handleClientDetectedPipenelIsDown() {
    if (startTime_ && metrics_.timeToFirstResponseMs == 0 && metrics_.timeToConnectionFailureMs == 0)
        metrics_.timeToConnectionFailureMs = pipenel_internal::millisecondsSince(startTime_);
}

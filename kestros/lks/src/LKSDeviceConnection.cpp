#include "kestros/lks/LKSDeviceConnection.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <tuple>

#include <fmt/format.h>

namespace kestros::lks {

// The connections waiting for their other end, by (opener, other device, stream name). The ends
// of one stream socket meet here: the second to open takes the first's entry out.
struct LKSDeviceConnection::Meeting {
    using Key = std::tuple<std::string, std::string, std::string, bool>;
    std::mutex m;
    std::map<Key, std::weak_ptr<LKSDeviceConnection>> waiting;
    MeetingHook hook;

    static Meeting& shared() {
        static Meeting* meeting = new Meeting;  // lives as long as the process
        return *meeting;
    }
};

namespace {

std::optional<std::string> nameFrom(const plist::Value& options) {
    return options.getString(LKSOpenSocketOptionStreamNameKey);
}

Error lksError(int64_t code, std::string text) { return Error(kLKSErrorDomain, code, std::move(text)); }

}  // namespace

LKSDeviceConnectionPtr LKSDeviceConnection::initStreamWithDevice(const Device& device, const plist::Value& options,
                                                                 CompletionHandler completionHandler,
                                                                 dispatch::QueuePtr queue, EndpointPtr local) {
    std::string localID;
    std::optional<Error> refused;
    if (local) {
        localID = local->record().uniqueID;
    } else if (!configuredHubName().empty()) {
        refused = lksError(kLKSErrorNotConnected, "stream sockets through a fabric hub are not served");
    } else {
        localID = localDeviceRecord().uniqueID;
    }
    if (!refused && device.uniqueIDOverride().empty())
        refused = lksError(kLKSErrorInvalidArguments, "the device has no unique id");
    if (!queue) queue = dispatch::Queue::global();
    auto connection = LKSDeviceConnectionPtr(
        new LKSDeviceConnection(localID, device, options, std::move(completionHandler), std::move(queue)));
    if (refused) {
        connection->finish(nullptr, nullptr, refused);
    } else {
        connection->start();
    }
    return connection;
}

LKSDeviceConnection::LKSDeviceConnection(std::string localID, const Device& device, plist::Value options,
                                         CompletionHandler handler, dispatch::QueuePtr queue)
    : localID_(std::move(localID)),
      deviceID_(device.uniqueIDOverride()),
      streamName_(nameFrom(options)),
      options_(std::move(options)),
      queue_(std::move(queue)),
      handler_(std::move(handler)) {}

LKSDeviceConnection::~LKSDeviceConnection() {
    // A connection dropped while waiting must not be met later.
    auto& meeting = Meeting::shared();
    std::lock_guard lock(meeting.m);
    for (auto it = meeting.waiting.begin(); it != meeting.waiting.end();) {
        if (it->second.expired()) it = meeting.waiting.erase(it);
        else ++it;
    }
}

void LKSDeviceConnection::start() {
    {
        std::lock_guard lock(m_);
        opening_ = true;
    }
    auto& meeting = Meeting::shared();
    const std::string name = streamName_.value_or("");
    const bool named = streamName_.has_value();
    LKSDeviceConnectionPtr other;
    {
        std::lock_guard lock(meeting.m);
        auto it = meeting.waiting.find(Meeting::Key{deviceID_, localID_, name, named});
        if (it != meeting.waiting.end()) {
            other = it->second.lock();
            meeting.waiting.erase(it);
        }
        if (!other) meeting.waiting[Meeting::Key{localID_, deviceID_, name, named}] = weak_from_this();
    }
    if (!other) return;
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        const Error e = lksError(kLKSErrorDeliveryFailed, std::string("no stream socket: ") + std::strerror(errno));
        other->finish(nullptr, nullptr, e);
        finish(nullptr, nullptr, e);
        return;
    }
    auto mine = net::streamPairForConnectedSocket(fds[0]);
    auto theirs = net::streamPairForConnectedSocket(fds[1]);
    MeetingHook hook;
    {
        std::lock_guard lock(meeting.m);
        hook = meeting.hook;
    }
    std::optional<Error> theirError, myError;
    if (hook) {
        hook(*other, theirs.input, theirs.output, theirError);
        hook(*this, mine.input, mine.output, myError);
    }
    other->finish(theirs.input, theirs.output, theirError);
    finish(mine.input, mine.output, myError);
}

void LKSDeviceConnection::setMeetingHook(MeetingHook hook) {
    auto& meeting = Meeting::shared();
    std::lock_guard lock(meeting.m);
    meeting.hook = std::move(hook);
}

void LKSDeviceConnection::finish(std::shared_ptr<net::InputStream> input, std::shared_ptr<net::OutputStream> output,
                                 std::optional<Error> error) {
    CompletionHandler handler;
    {
        std::lock_guard lock(m_);
        opening_ = false;
        if (closed_ && !error) {
            // Closed meanwhile: the streams go at once and the other end reads their end.
            if (input) input->close();
            if (output) output->close();
            return;
        }
        input_ = input;
        output_ = output;
        handler = std::move(handler_);
        handler_ = nullptr;
    }
    if (!handler) return;
    queue_->async([handler = std::move(handler), input, output, error] { handler(input, output, error); });
}

bool LKSDeviceConnection::isOpening() const {
    std::lock_guard lock(m_);
    return opening_;
}

void LKSDeviceConnection::close() {
    bool wasOpening;
    std::shared_ptr<net::InputStream> input;
    std::shared_ptr<net::OutputStream> output;
    {
        std::lock_guard lock(m_);
        if (closed_) return;
        closed_ = true;
        wasOpening = opening_;
        input = std::move(input_);
        output = std::move(output_);
    }
    if (wasOpening) {
        auto& meeting = Meeting::shared();
        {
            std::lock_guard lock(meeting.m);
            meeting.waiting.erase(Meeting::Key{localID_, deviceID_, streamName_.value_or(""), streamName_.has_value()});
        }
        finish(nullptr, nullptr, lksError(kLKSErrorCancelled, "the device connection was closed while opening"));
    }
    if (input) input->close();
    if (output) output->close();
}

std::string LKSDeviceConnection::description() const {
    std::lock_guard lock(m_);
    return fmt::format("<LKSDeviceConnection: {}> device {} stream {}{}", fmt::ptr(this), deviceID_,
                       streamName_.value_or("(unnamed)"), opening_ ? " opening" : (closed_ ? " closed" : ""));
}

}  // namespace kestros::lks

#include "kestros/lks/LKSDeviceConnection.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <cstddef>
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

constexpr int kHelloTimeoutMs = 2000;
constexpr size_t kMaxHelloBytes = 256;

sockaddr_un addressOf(const std::string& name, socklen_t& length) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    const size_t n = std::min(name.size(), sizeof a.sun_path);
    std::memcpy(a.sun_path, name.data(), n);
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + n);
    return a;
}

// One line naming the sending device.
bool sendHello(int fd, const std::string& id) {
    const std::string line = id + "\n";
    return ::send(fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size());
}

}  // namespace

// Read a byte at a time so that nothing after the line is taken from the stream.
std::optional<std::string> readDeviceConnectionHello(int fd) {
    std::string line;
    while (line.size() < kMaxHelloBytes) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, kHelloTimeoutMs) <= 0) return std::nullopt;
        char c;
        const ssize_t n = ::recv(fd, &c, 1, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return std::nullopt;
        if (c == '\n') return line;
        line.push_back(c);
    }
    return std::nullopt;
}

std::string deviceConnectionAddress(const std::string& hubName, const std::string& a, const std::string& b,
                                    const std::optional<std::string>& streamName) {
    const std::string& low = std::min(a, b);
    const std::string& high = std::max(a, b);
    // FNV-1a over the parts, each with its length, so that no two keys run together.
    uint64_t h = 1469598103934665603ull;
    auto add = [&h](const std::string& part) {
        const std::string framed = std::to_string(part.size()) + ":" + part;
        for (unsigned char c : framed) h = (h ^ c) * 1099511628211ull;
    };
    add(low);
    add(high);
    add(streamName ? "n" + *streamName : "u");
    return std::string(1, '\0') + fmt::format("k.lks.{}.stream.{:016x}", hubName.substr(0, 48), h);
}

LKSDeviceConnectionPtr LKSDeviceConnection::initStreamWithDevice(const Device& device, const plist::Value& options,
                                                                 CompletionHandler completionHandler,
                                                                 dispatch::QueuePtr queue, EndpointPtr local) {
    std::string localID;
    std::optional<Error> refused;
    if (!local) local = Endpoint::local();
    localID = local->record().uniqueID;
    if (!refused && device.uniqueIDOverride().empty())
        refused = lksError(kLKSErrorInvalidArguments, "the device has no unique id");
    if (!queue) queue = dispatch::Queue::global();
    auto connection = LKSDeviceConnectionPtr(
        new LKSDeviceConnection(localID, device, options, std::move(completionHandler), std::move(queue)));
    const std::string hub = local ? local->hubName() : std::string();
    if (refused) {
        connection->finish(nullptr, nullptr, refused);
    } else if (!hub.empty()) {
        connection->startThroughHub(hub);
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
    if (!other) {
        waitForTheOtherEnd();
        return;
    }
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

void LKSDeviceConnection::startThroughHub(const std::string& hubName) {
    {
        std::lock_guard lock(m_);
        opening_ = true;
    }
    socklen_t length = 0;
    const sockaddr_un address = addressOf(deviceConnectionAddress(hubName, localID_, deviceID_, streamName_), length);
    // Connect to an end that listens, else listen; two ends that both found nobody race for the
    // address and the loser connects to the winner.
    for (int attempt = 0; attempt < 4; ++attempt) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) break;
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0) {
            auto other = sendHello(fd, localID_) ? readDeviceConnectionHello(fd) : std::nullopt;
            if (other != deviceID_) {
                ::close(fd);
                finish(nullptr, nullptr, lksError(kLKSErrorDeliveryFailed, "the other end is not the device asked for"));
                return;
            }
            auto pair = net::streamPairForConnectedSocket(fd);
            finish(pair.input, pair.output, std::nullopt);
            return;
        }
        ::close(fd);
        const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (listener < 0) break;
        if (::bind(listener, reinterpret_cast<const sockaddr*>(&address), length) == 0 && ::listen(listener, 4) == 0) {
            auto source = dispatch::ReadSource::create(listener, queue_);
            std::weak_ptr<LKSDeviceConnection> weak = weak_from_this();
            source->setHandler([weak] {
                if (auto self = weak.lock()) self->accepted();
            });
            source->setCancelHandler([listener] { ::close(listener); });
            {
                std::lock_guard lock(m_);
                acceptSource_ = source;
            }
            source->resume();
            waitForTheOtherEnd();
            return;
        }
        ::close(listener);
    }
    finish(nullptr, nullptr, lksError(kLKSErrorDeliveryFailed, std::string("no stream socket: ") + std::strerror(errno)));
}

void LKSDeviceConnection::waitForTheOtherEnd() {
    std::weak_ptr<LKSDeviceConnection> weak = weak_from_this();
    queue_->after(std::chrono::duration_cast<time::Duration>(std::chrono::duration<double>(kLKSDeviceConnectionOpenTimeout)),
                  [weak] {
                      if (auto self = weak.lock()) self->expire();
                  });
}

void LKSDeviceConnection::expire() {
    bool waiting = false;
    {
        auto& meeting = Meeting::shared();
        std::lock_guard lock(meeting.m);
        auto it = meeting.waiting.find(Meeting::Key{localID_, deviceID_, streamName_.value_or(""), streamName_.has_value()});
        // Gone from the table: the other end took it and is handing the streams over.
        if (it != meeting.waiting.end() && it->second.lock().get() == this) {
            meeting.waiting.erase(it);
            waiting = true;
        }
    }
    std::shared_ptr<dispatch::ReadSource> source;
    {
        std::lock_guard lock(m_);
        source = std::move(acceptSource_);
        acceptSource_.reset();
    }
    if (source) {
        source->cancel();
        waiting = true;
    }
    if (waiting) finish(nullptr, nullptr, lksError(kLKSErrorTimedOut, "the other end did not open the stream in time"));
}

void LKSDeviceConnection::accepted() {
    std::shared_ptr<dispatch::ReadSource> source;
    {
        std::lock_guard lock(m_);
        source = acceptSource_;
    }
    if (!source) return;
    const int fd = ::accept4(source->fd(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    // Anyone on the machine may knock: only the device asked for is let in.
    auto other = readDeviceConnectionHello(fd);
    if (other != deviceID_ || !sendHello(fd, localID_)) {
        ::close(fd);
        return;
    }
    {
        std::lock_guard lock(m_);
        acceptSource_.reset();
    }
    source->cancel();
    auto pair = net::streamPairForConnectedSocket(fd);
    finish(pair.input, pair.output, std::nullopt);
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
    std::shared_ptr<dispatch::ReadSource> source;
    {
        std::lock_guard lock(m_);
        source = std::move(acceptSource_);
        acceptSource_.reset();
    }
    if (source) source->cancel();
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

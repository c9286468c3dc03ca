#pragma once

// The named-notification broker: it keeps a 64-bit state per name (for as long as the broker
// lives, whoever set it) and tells every registration of a name when the name is posted.
//
// The notify_* functions, the system centre and the distributed centre all talk to the process's
// broker through this interface only, so that a client of a broker in another process (over a
// socket) can replace the in-process one without changing them.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "kestros/base/Error.h"
#include "kestros/plist/Value.h"

namespace kestros::notify {

// Errors of the broker, in domain kBrokerErrorDomain.
inline constexpr const char* kBrokerErrorDomain = "KestrosNotifyBrokerErrorDomain";
enum class BrokerError : int64_t {
    InvalidName = 1,          // empty, too long or containing a NUL
    InvalidRegistration = 2,  // unknown or cancelled registration id
    TooManyRegistrations = 3,
    Unavailable = 4,          // the broker cannot be reached
    NotAuthorized = 5,        // the caller may not use this name
};

// Names longer than this are refused, so that a name from outside cannot grow the broker's tables
// without bound.
inline constexpr size_t kMaxNameLength = 1024;

// Checks a name against the broker's rules.
Status validateName(std::string_view name);

class Broker {
public:
    using RegistrationId = uint64_t;
    // Called once per post of the registered name, with the registration's id. It may run on any
    // thread (the in-process broker calls it on the posting thread, after releasing its locks) and
    // must not block.
    using PostCallback = std::function<void(RegistrationId)>;

    virtual ~Broker() = default;

    virtual Result<RegistrationId> registerName(const std::string& name, PostCallback onPost) = 0;
    // After cancel returns the registration's callback is not called again (a call already under
    // way on another thread may still finish), not even for the rest of a post that is running.
    virtual Status cancel(RegistrationId id) = 0;
    // Tells every registration of name, whether or not its state changed.
    virtual Status post(const std::string& name) = 0;
    // The same with a payload that each callback can read through currentPostPayload() while it
    // runs (the distributed centre's object and user information ride here). A broker that
    // cannot carry one posts the name alone.
    virtual Status postWithPayload(const std::string& name, const plist::Value& payload) {
        (void)payload;
        return post(name);
    }
    // A name nobody has set reads 0.
    virtual Result<uint64_t> getState(const std::string& name) = 0;
    virtual Status setState(const std::string& name, uint64_t state) = 0;
};

// The broker of this process, kept in this process.
class InProcessBroker final : public Broker {
public:
    InProcessBroker();
    ~InProcessBroker() override;

    Result<RegistrationId> registerName(const std::string& name, PostCallback onPost) override;
    Status cancel(RegistrationId id) override;
    Status post(const std::string& name) override;
    Status postWithPayload(const std::string& name, const plist::Value& payload) override;
    Result<uint64_t> getState(const std::string& name) override;
    Status setState(const std::string& name, uint64_t state) override;

    size_t registrationCount() const;

    // Sets the state unless a caller has set it since this broker was made (a client giving back
    // what it held before its broker went away is older than that); answers whether it did.
    Result<bool> restoreState(const std::string& name, uint64_t state);

    // Registrations beyond this are refused.
    static constexpr size_t kMaxRegistrations = 1 << 16;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The payload of the post whose callback runs on this thread, or null (a post without one, or
// no callback running). Valid only during the callback.
const plist::Value* currentPostPayload();

// The process that made the post whose callback runs on this thread, as the broker knows it:
// for the launcher's broker, the kernel's credentials of the poster's datagram (a direct post) or
// connection (one through the broker); for the
// in-process broker, this process. 0 when no callback runs or the broker cannot tell. A receiver
// that acts only on posts of trusted processes checks it during the callback.
int32_t currentPostPoster();

// When that poster started (clock ticks after boot, field 22 of its stat line), read from the
// kernel by whoever named the poster: the launcher's broker when the poster connected, the
// receiver of a direct post when it came (while the poster still held its pid), the in-process
// broker for this process. With the pid it names the process, never a later one given the same
// pid. 0 when no callback runs or the poster's start could not be read (a poster that has ended).
uint64_t currentPostPosterStartTime();

namespace detail {
// Makes pid, started at startTime, the current poster of this thread until destroyed (nests).
// The in-process broker keeps a poster already set on the posting thread (a broker serving other
// processes sets it).
class PostPosterScope {
public:
    explicit PostPosterScope(int32_t pid, uint64_t startTime = 0);
    ~PostPosterScope();
    PostPosterScope(const PostPosterScope&) = delete;
    PostPosterScope& operator=(const PostPosterScope&) = delete;

private:
    int32_t outer_;
    uint64_t outerStartTime_;
};

// The start time of the live process pid (field 22 of its stat line); 0 when there is none. With
// pidfd (a descriptor of the process, -1: none) a process that has ended counts as none, so that
// what was read under its pid is its own and not a later process's.
uint64_t startTimeOfProcess(int32_t pid, int pidfd = -1);

// The start time of the process at the other end of a connected socket, taken from the kernel
// (its credentials, checked by its pid descriptor where the kernel gives one); 0 when unknown.
uint64_t peerStartTime(int socket);

// Makes payload the current post payload of this thread until destroyed (nests).
class PostPayloadScope {
public:
    explicit PostPayloadScope(const plist::Value* payload);
    ~PostPayloadScope();
    PostPayloadScope(const PostPayloadScope&) = delete;
    PostPayloadScope& operator=(const PostPayloadScope&) = delete;

private:
    const plist::Value* outer_;
};
}  // namespace detail

// Whether the process's broker is looked for at first use.
enum class SystemBrokerUse {
    // The launcher's broker for the device root, unless dispatch's test mode is on (the DeviceTest
    // fixture), where every test keeps its own in-process broker and needs no launcher.
    UnlessTestMode,
    Always,
    Never,
};
// Read when broker() makes the process's broker; the test reset sets UnlessTestMode again.
void setSystemBrokerUse(SystemBrokerUse use);

// The process's broker, made at first use: a client of the launcher's broker for the device root
// (SocketBroker) when one answers, so that every program reaches the other processes without code
// of its own; else an InProcessBroker, with one warning in the log. Its test reset forgets it (the
// next use makes a new one) and every notify token.
std::shared_ptr<Broker> broker();
// Installs the broker for the process; nullptr installs a fresh InProcessBroker. Registrations made
// through the previous broker are not moved over.
void setBroker(std::shared_ptr<Broker> b);

}  // namespace kestros::notify

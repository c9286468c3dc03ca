#pragma once
// A reply that goes out exactly once: made for a received message (only when its sender waits for
// one), filled while the request is served, and sent when the holder is destroyed or send() is
// called. Held by a shared pointer it serves deferred replies: the reply goes out when the last
// completion holding it lets go.
#include <cstdint>
#include <memory>
#include <string>

#include "kestros/qpc/Api.h"

namespace kestros::fku::qpc {

// fku code names the platform's QPC layer as qpc:: too; keep those names visible through here.
using namespace ::kestros::qpc;

class auto_reply {
public:
    // Empty: nothing to send.
    auto_reply() = default;
    // The reply of message; empty when the message is not a dictionary or wants no reply.
    explicit auto_reply(const qpc_object_t& message);
    // Takes over a reply dictionary made by qpc_dictionary_create_reply; it goes back on the
    // connection its request came on.
    static auto_reply adopt(qpc_object_t reply);
    static std::shared_ptr<auto_reply> make_shared(const qpc_object_t& message);

    auto_reply(auto_reply&& other) noexcept;
    auto_reply& operator=(auto_reply&& other) noexcept;
    auto_reply(const auto_reply&) = delete;
    auto_reply& operator=(const auto_reply&) = delete;
    ~auto_reply();

    // True while there is a reply that has not gone out yet.
    bool pending() const { return reply_ != nullptr; }
    explicit operator bool() const { return pending(); }
    // The reply dictionary to fill; nullptr when there is none (or it was sent).
    const qpc_object_t& get() const { return reply_; }

    // Setters do nothing when there is no pending reply.
    void set(const char* key, const qpc_object_t& value);
    void setString(const char* key, const std::string& value);
    void setInt64(const char* key, int64_t value);
    void setBool(const char* key, bool value);

    // Sends now; true when a reply went out. Later calls (and the destructor) send nothing.
    bool send();
    // Gives the reply up without sending it; the caller owns it then.
    qpc_object_t release();

private:
    qpc_object_t reply_;
};

}  // namespace kestros::fku::qpc

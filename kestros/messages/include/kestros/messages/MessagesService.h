#pragma once

// The messages client library: queries of the text messages the messages application keeps, and
// marking them read or played. The messages themselves live with that application, outside this
// system: here the simulator and tests add them. Each query answers asynchronously on the queue it
// was given and returns whether it could be started. Thread-safe.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kestros/dispatch/Queue.h"

namespace kestros::messages {

// One end of a conversation: a phone number or an e-mail address.
struct Handle {
    std::string address;
    std::optional<std::string> displayName;
    // The contact the handle belongs to, when the messages application knows it.
    std::optional<std::string> cnContactID;
};

struct Message {
    // The row identifier: stable for the message's life.
    int64_t messageID = 0;
    // Seconds since 2001 (the property-list date epoch).
    std::optional<double> date{};
    std::vector<std::string> chatGuids{};
    std::vector<Handle> recipients{};
    std::optional<Handle> sender{};
    bool isAudioMessage = false;
    // The conversation's group name; empty for none.
    std::string displayName{};
    std::optional<double> lastReadDate{};
    bool isRead = false;
    bool isPlayed = false;
};

using MessagesHandler = std::function<void(std::vector<Message>)>;
using MessageHandler = std::function<void(std::optional<Message>)>;

// The unread messages, oldest first, at most `limit` of them; the other arguments are unused (0).
bool IMSPIQueryUnreadMessages(int64_t limit, int64_t, int64_t, int64_t, MessagesHandler handler,
                              const dispatch::QueuePtr& queue);
// The message with that row identifier, or none.
bool IMSPIQueryMessageWithRowID(int64_t rowID, MessageHandler handler, const dispatch::QueuePtr& queue);
void IMSPIMarkMessageAsRead(const Message& message);
void IMSPIMarkMessageAsPlayed(const Message& message);

// --- the simulator's side ---
class MessagesStore {
public:
    static MessagesStore& shared();
    // Adds the message, replacing one with the same row identifier.
    void addMessage(Message message);
    std::optional<Message> message(int64_t rowID) const;
    // While unavailable no query starts (the messages application is not there).
    void setAvailable(bool available);
    bool available() const;
    size_t queryCount() const;
    // While held, started queries do not answer (an application that hangs); releasing delivers
    // the held answers.
    void setHoldsAnswers(bool hold);
    void reset();
};

}  // namespace kestros::messages

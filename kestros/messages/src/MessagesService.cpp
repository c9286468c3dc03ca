#include "kestros/messages/MessagesService.h"

#include <algorithm>
#include <map>
#include <mutex>

namespace kestros::messages {

namespace {
struct State {
    std::mutex m;
    std::map<int64_t, Message> messages;
    bool available = true;
    size_t queries = 0;
    bool holdAnswers = false;
    std::vector<std::pair<dispatch::QueuePtr, std::function<void()>>> held;
};
State& state() {
    static auto* s = new State;  // reached from queue work until exit
    return *s;
}
}  // namespace

MessagesStore& MessagesStore::shared() {
    static MessagesStore store;
    return store;
}

void MessagesStore::addMessage(Message message) {
    std::lock_guard l(state().m);
    state().messages[message.messageID] = std::move(message);
}

std::optional<Message> MessagesStore::message(int64_t rowID) const {
    std::lock_guard l(state().m);
    auto it = state().messages.find(rowID);
    if (it == state().messages.end()) return std::nullopt;
    return it->second;
}

void MessagesStore::setAvailable(bool available) {
    std::lock_guard l(state().m);
    state().available = available;
}

bool MessagesStore::available() const {
    std::lock_guard l(state().m);
    return state().available;
}

size_t MessagesStore::queryCount() const {
    std::lock_guard l(state().m);
    return state().queries;
}

void MessagesStore::reset() {
    std::lock_guard l(state().m);
    state().messages.clear();
    state().available = true;
    state().queries = 0;
    state().holdAnswers = false;
    state().held.clear();
}

void MessagesStore::setHoldsAnswers(bool hold) {
    std::vector<std::pair<dispatch::QueuePtr, std::function<void()>>> release;
    {
        std::lock_guard l(state().m);
        state().holdAnswers = hold;
        if (!hold) release.swap(state().held);
    }
    for (auto& [queue, answer] : release) queue->async(std::move(answer));
}

namespace {
// Answers now, or keeps the answer while answers are held.
void answer(const dispatch::QueuePtr& queue, std::function<void()> work) {
    {
        std::lock_guard l(state().m);
        if (state().holdAnswers) {
            state().held.emplace_back(queue, std::move(work));
            return;
        }
    }
    queue->async(std::move(work));
}
}  // namespace

bool IMSPIQueryUnreadMessages(int64_t limit, int64_t, int64_t, int64_t, MessagesHandler handler,
                              const dispatch::QueuePtr& queue) {
    std::vector<Message> found;
    {
        std::lock_guard l(state().m);
        if (!state().available || !queue) return false;
        ++state().queries;
        for (const auto& [id, m] : state().messages) {
            if (static_cast<int64_t>(found.size()) >= std::max<int64_t>(limit, 0)) break;
            if (!m.isRead) found.push_back(m);
        }
    }
    answer(queue, [handler = std::move(handler), found = std::move(found)]() mutable {
        if (handler) handler(std::move(found));
    });
    return true;
}

bool IMSPIQueryMessageWithRowID(int64_t rowID, MessageHandler handler, const dispatch::QueuePtr& queue) {
    std::optional<Message> found;
    {
        std::lock_guard l(state().m);
        if (!state().available || !queue) return false;
        ++state().queries;
        if (auto it = state().messages.find(rowID); it != state().messages.end()) found = it->second;
    }
    answer(queue, [handler = std::move(handler), found = std::move(found)]() mutable {
        if (handler) handler(std::move(found));
    });
    return true;
}

void IMSPIMarkMessageAsRead(const Message& message) {
    std::lock_guard l(state().m);
    if (auto it = state().messages.find(message.messageID); it != state().messages.end()) it->second.isRead = true;
}

void IMSPIMarkMessageAsPlayed(const Message& message) {
    std::lock_guard l(state().m);
    if (auto it = state().messages.find(message.messageID); it != state().messages.end()) it->second.isPlayed = true;
}

}  // namespace kestros::messages

/*
 * Sends events by two separate routes. The static post hands a bounded copy of arguments and texts
 * straight to the server. An instance instead queues messages under a mutex, signals a run-loop
 * source and lets deliver drain the queue on that loop. Queue and handler sit in a shared block
 * that the source callback reaches only through a weak pointer.
 */
#include "QRM/Modules/Data/CFRunLoopEventSender.h"

#include <algorithm>

#include "QRM/Source/Common/QRMLogModule.h"
#include "Telvane/Source/TVNQpcServer/TVNQpcServer.h"
#include "kestros/runloop/Mode.h"
#include "kestros/runloop/Source.h"

void CFRunLoopEventSender::post(int32_t event, uint32_t argCount, const int64_t* args,
                                const std::optional<CallUuid>& uuid, const std::string& str1,
                                const std::string& str2, const std::string& lstr) {
    // Zeroed, so slots past count read as 0. With argCount 10, count becomes 8 and the last two
    // arguments are never read.
    int64_t copied[kMaxArgs] = {};
    uint32_t count = std::min<uint32_t>(argCount, kMaxArgs);
    if (args) std::copy(args, args + count, copied);
    // The server queues the event on its own queue; the texts are copied there.
    TVNQpcServer::sendNotificationWithStrings(event, args ? count : 0, copied, uuid ? uuid->data() : nullptr,
                                              str1.substr(0, 255).c_str(), str2.substr(0, 255).c_str(),
                                              lstr.substr(0, 1023).c_str(), false, false, false);
}

CFRunLoopEventSender::CFRunLoopEventSender(Handler handler, std::map<int32_t, uint32_t> wordCounts)
    : wordCounts_(std::move(wordCounts)), shared_(std::make_shared<Shared>()), loop_(kestros::runloop::RunLoop::current()) {
    shared_->handler = std::move(handler);
    // A strong capture would keep the block alive as long as the source; with the weak one, a
    // callback that runs after destruction finds it gone and returns.
    std::weak_ptr<Shared> weak = shared_;
    source_ = kestros::runloop::Source::create([weak] {
        if (auto shared = weak.lock()) deliver(shared);
    });
    loop_->addSource(source_, kestros::runloop::kDefaultMode);
}

CFRunLoopEventSender::~CFRunLoopEventSender() {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->handler = nullptr;
        // Queued messages go undelivered.
        shared_->queue.clear();
    }
    source_->invalidate();
}

void CFRunLoopEventSender::post(int32_t code, uint32_t count, const int32_t* words) {
    // With 3 words needed, a message of 2 is dropped, while 3 or 5 pass; a code absent from the
    // map passes at any length.
    if (auto it = wordCounts_.find(code); it != wordCounts_.end() && count < it->second) {
        makeStaticLogger("pkt").logf(fku::level::kInfo, "Event %d carries %u words, %u needed; dropped", code, count,
                                     it->second);
        return;
    }
    Message m{code, words ? std::vector<int32_t>(words, words + count) : std::vector<int32_t>()};
    {
        std::lock_guard lock(shared_->mutex);
        shared_->queue.push_back(std::move(m));
    }
    source_->signal();
    loop_->wakeUp();
}

// Loops until the queue is empty, so several posts are all delivered even if they lead to one
// callback. Each round takes one message and a copy of the handler under the lock.
void CFRunLoopEventSender::deliver(const std::shared_ptr<Shared>& shared) {
    for (;;) {
        Message m;
        Handler handler;
        {
            std::lock_guard lock(shared->mutex);
            if (shared->queue.empty()) return;
            m = std::move(shared->queue.front());
            shared->queue.erase(shared->queue.begin());
            handler = shared->handler;
        }
        // Unlocked: a handler may post again.
        if (handler) handler(m.code, m.words.data(), m.words.size());
    }
}

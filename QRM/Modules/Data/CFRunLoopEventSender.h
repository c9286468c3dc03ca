#pragma once
// Client events that carry texts leave through the daemon's run-loop event thread.
//
// An instance is the radio stack's event sender: small messages posted from any thread are
// delivered in posting order on the run loop that made the sender. Every message carries its
// word count, and a code with a known payload size is dropped (logged) when it is shorter.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "QRM/Modules/CallModule/CallController.h"
#include "kestros/runloop/RunLoop.h"

class CFRunLoopEventSender {
public:
    static constexpr size_t kMaxArgs = 8;
    // Texts are cut to 255, 255 and 1023 bytes; more than kMaxArgs arguments are dropped.
    static void post(int32_t event, uint32_t argCount, const int64_t* args, const std::optional<CallUuid>& uuid,
                     const std::string& str1 = {}, const std::string& str2 = {}, const std::string& lstr = {});

    using Handler = std::function<void(int32_t code, const int32_t* words, size_t count)>;
    // Delivers on the current run loop. wordCounts: the payload size each code needs.
    explicit CFRunLoopEventSender(Handler handler, std::map<int32_t, uint32_t> wordCounts = {});
    virtual ~CFRunLoopEventSender();
    CFRunLoopEventSender(const CFRunLoopEventSender&) = delete;
    CFRunLoopEventSender& operator=(const CFRunLoopEventSender&) = delete;

    // Any thread; the words are copied.
    virtual void post(int32_t code, uint32_t count, const int32_t* words);

private:
    struct Message {
        int32_t code;
        std::vector<int32_t> words;
    };
    struct Shared {
        std::mutex mutex;
        Handler handler;
        std::vector<Message> queue;
    };
    static void deliver(const std::shared_ptr<Shared>& shared);

    const std::map<int32_t, uint32_t> wordCounts_;
    std::shared_ptr<Shared> shared_;
    kestros::runloop::RunLoopPtr loop_;
    kestros::runloop::SourcePtr source_;
};

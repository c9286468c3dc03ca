/*
 * Replaces both ends of the call module in memory. Requests are stored in the order they were
 * sent, and played events go through the given dispatch queue to the callback registered for them,
 * so a test has to drain before it looks at the effects. The sink turns its three ways of sending
 * into one list of records, guarded by a mutex and a condition variable so that tests on real
 * threads can wait for a status.
 */
#pragma once
// Fakes of the call module's outside: an IMS agent that records every request and plays scripted
// events, and a client-event sink that records what clients would receive.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "QRM/Modules/CallModule/CallNotificationsHandler.h"
#include "QRM/Modules/CallModule/ImsCallAgent.h"

class FakeImsAgent : public ImsCallAgent {
public:
    explicit FakeImsAgent(kestros::dispatch::QueuePtr libraryQueue) : queue_(std::move(libraryQueue)) {}

    // Set to false to make send fail; such requests are not recorded.
    bool connected = true;
    std::vector<kestros::qpc::qpc_object_t> requests;
    // Event numbers in order of registration. An event registered twice appears twice here,
    // although only its latest callback is kept.
    std::vector<int32_t> registered;

    // Turning a notification off is accepted but changes nothing: the callback stays and can still
    // be played.
    bool registerForNotification(int32_t event, bool enable, Callback cb) override {
        if (enable) {
            callbacks_[event] = std::move(cb);
            registered.push_back(event);
        }
        return true;
    }
    bool send(const kestros::qpc::qpc_object_t& request) override {
        if (!connected) return false;
        requests.push_back(request);
        return true;
    }
    std::vector<std::string> requestNames() const {
        std::vector<std::string> out;
        for (const auto& r : requests) out.emplace_back(kestros::qpc::qpc_dictionary_get_string(r, "request"));
        return out;
    }
    // Returns the newest request of that name, or null if there is none. The pointer leads into
    // the vector, so it must not be used after another send or a clear.
    const kestros::qpc::qpc_object_t* last(const std::string& name) const {
        for (auto it = requests.rbegin(); it != requests.rend(); ++it)
            if (name == kestros::qpc::qpc_dictionary_get_string(*it, "request")) return &*it;
        return nullptr;
    }
    void play(int32_t event, const kestros::qpc::qpc_object_t& dict) {
        auto it = callbacks_.find(event);
        if (it == callbacks_.end()) return;
        // The callback is copied into the block, so registering a new one before the queue runs
        // does not affect an event already played.
        auto cb = it->second;
        queue_->async([cb, event, dict] { cb(event, dict); });
    }
    // An event-5 dictionary.
    static kestros::qpc::qpc_object_t status(int64_t callId, const char* status) {
        auto d = kestros::qpc::qpc_dictionary_create();
        kestros::qpc::qpc_dictionary_set_int64(d, "kCallId", callId);
        kestros::qpc::qpc_dictionary_set_string(d, "kCallStatus", status);
        return d;
    }
    void playStatus(int64_t callId, const char* s) { play(kIMSEventCallStatusChanged, status(callId, s)); }

private:
    kestros::dispatch::QueuePtr queue_;
    std::map<int32_t, Callback> callbacks_;
};

class RecordingEventSink : public ClientEventSink {
public:
    struct Sent {
        int32_t event;
        // The p member is null for events sent without a public copy.
        kestros::qpc::qpc_object_t n, a, p;
    };
    void send(int32_t event, const kestros::qpc::qpc_object_t& n, const kestros::qpc::qpc_object_t& a) override {
        add({event, n, a, nullptr});
    }
    void sendWithPublicCopy(int32_t event, const kestros::qpc::qpc_object_t& n, const kestros::qpc::qpc_object_t& a,
                            const kestros::qpc::qpc_object_t& p) override {
        add({event, n, a, p});
    }
    // The connection is not kept, so a test can see that something was sent to one client by its
    // missing public copy, but not to which client.
    void sendToClient(const kestros::qpc::qpc_connection_t&, int32_t event, const kestros::qpc::qpc_object_t& n,
                      const kestros::qpc::qpc_object_t& a) override {
        add({event, n, a, nullptr});
    }
    // For tests on real threads: waits, bounded, until the call-status bytes end with status.
    bool waitForStatus(int64_t status, std::chrono::seconds timeout = std::chrono::seconds(30)) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, timeout, [&] {
            // Walks backwards and lets the newest status event decide. With statuses 3, 0, 5 a
            // wait for 0 goes on, although 0 occurred earlier.
            for (auto it = sent.rbegin(); it != sent.rend(); ++it) {
                if (it->event != 1) continue;
                auto rec = kestros::qpc::qpc_dictionary_get_dictionary(it->a, "kFNKCallProcessing");
                return rec && (kestros::qpc::qpc_dictionary_get_int64(rec, "kCallFlags") & 0xff) == status;
            }
            return false;
        });
    }
    std::vector<int32_t> events() const {
        std::lock_guard lock(mutex);
        std::vector<int32_t> out;
        for (const auto& s : sent) out.push_back(s.event);
        return out;
    }
    // The "kCallFlags" status byte of each event-1 record, in order.
    std::vector<int64_t> statuses() const {
        std::lock_guard lock(mutex);
        std::vector<int64_t> out;
        for (const auto& s : sent) {
            if (s.event != 1) continue;
            auto rec = kestros::qpc::qpc_dictionary_get_dictionary(s.a, "kFNKCallProcessing");
            // A status event without a record gives -1, so it keeps its place in the list and
            // cannot be taken for a real status.
            out.push_back(rec ? (kestros::qpc::qpc_dictionary_get_int64(rec, "kCallFlags") & 0xff) : -1);
        }
        return out;
    }
    // Public so that tests can lock it while reading sent directly. It is not recursive: calling
    // events() or statuses() with it held would lock up.
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::vector<Sent> sent;

private:
    void add(Sent s) {
        {
            std::lock_guard lock(mutex);
            sent.push_back(std::move(s));
        }
        // Notifies after the lock is released, so a woken waiter can take the mutex at once.
        changed.notify_all();
    }
};

#pragma once
// What other threads (a connection's callbacks, a server's handler) report to a test, waited for
// with a bound on the real clock: lines in arrival order, or one answer of a type.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kestros/testing/ChildProcess.h"

namespace kestros::testing {

// Lines other threads or processes report, in arrival order.
class Heard {
public:
    explicit Heard(std::chrono::milliseconds wait = kChildWait) : wait_(wait) {}

    void add(std::string line) {
        std::lock_guard l(m_);
        lines_.push_back(std::move(line));
        changed_.notify_all();
    }
    // Until the line was heard, at most the wait.
    bool waitFor(const std::string& line) {
        std::unique_lock l(m_);
        return changed_.wait_for(l, wait_,
                                 [&] { return std::find(lines_.begin(), lines_.end(), line) != lines_.end(); });
    }
    std::vector<std::string> lines() {
        std::lock_guard l(m_);
        return lines_;
    }

private:
    const std::chrono::milliseconds wait_;
    std::mutex m_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
};

// One answer of type T from another thread (the last one set), and how many came.
template <class T>
struct Awaited {
    std::mutex m;
    std::condition_variable changed;
    std::optional<T> value;
    int answers = 0;

    void set(T v) {
        std::lock_guard l(m);
        value = std::move(v);
        ++answers;
        changed.notify_all();
    }
    bool wait(std::chrono::milliseconds timeout = kChildWait) {
        std::unique_lock l(m);
        return changed.wait_for(l, timeout, [&] { return value.has_value(); });
    }
};

}  // namespace kestros::testing

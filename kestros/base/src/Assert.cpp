/*
 * Reports a failed assertion to standard error and to an optional installed writer, then throws or
 * aborts as the process-wide policy says. The condition form only builds a message and passes it
 * on; neither form returns to its caller. The policy is atomic and the writer sits behind a mutex,
 * so both can be changed from other threads.
 */
#include "kestros/base/Assert.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace kestros {

namespace {
std::atomic<AssertionPolicy> gPolicy{AssertionPolicy::Abort};

std::mutex& writerMutex() {
    static std::mutex m;
    return m;
}
AssertionWriter& writer() {
    static AssertionWriter* w = new AssertionWriter;  // outlives static destruction
    return *w;
}

void writeStderr(const std::string& text) {
    std::string line = text + "\n";
    // One write so that the line is not torn by other threads' output.
    ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
    (void)ignored;
}
}  // namespace

AssertionPolicy setAssertionPolicy(AssertionPolicy policy) { return gPolicy.exchange(policy); }
AssertionPolicy assertionPolicy() { return gPolicy.load(); }

void setAssertionWriter(AssertionWriter w) {
    std::lock_guard l(writerMutex());
    writer() = std::move(w);
}

void assertionFailed(std::string_view message) {
    std::string text(message);
    writeStderr(text);
    AssertionWriter w;
    {
        std::lock_guard l(writerMutex());
        // Copied out so that it runs unlocked: a writer that installs another writer would
        // otherwise deadlock on this mutex.
        w = writer();
    }
    if (w) w(text);
    if (gPolicy.load() == AssertionPolicy::Throw) throw AssertionFailure(text);
    std::abort();
}

void assertionFailure(const char* condition, const char* file, int line) {
    char buf[1024];
    std::snprintf(buf, sizeof buf, "Assertion failure: ( %s ), in file %s, line: %d",
                  condition ? condition : "", file ? file : "", line);
    assertionFailed(buf);
}

}  // namespace kestros

#pragma once

// Process assertions across processes. The registry of ProcessAssertion is per process, while
// the process that suspends applications is the shell's scene server; an application that wants
// to keep running while behind registers its assertion with the shell's service:
//   {"request": "acquire", "flags": uint, "reason": int, "name": text (1-256 bytes)}
//       -> {"acquired": bool}  the shell holds an assertion with these flags on the client's
//                              process (known by its connection, never by the message)
//   anything else -> {"error": text}
// One assertion per connection; the shell gives it back when the connection ends (the client
// invalidates it, or its process goes). Clients need kProcessAssertionServiceEntitlement.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "kestros/base/Error.h"
#include "kestros/plist/Value.h"
#include "kestros/qpc/Api.h"

namespace kestros::scene {

inline constexpr const char* kProcessAssertionServiceName = "com.quillon.kestros.scene.process-assertions";
inline constexpr const char* kProcessAssertionServiceEntitlement = "com.quillon.kestros.scene.process-assertions";
inline constexpr size_t kMaxProcessAssertionNameBytes = 256;

struct ProcessAssertionRequest {
    uint32_t flags = 0;
    int64_t reason = 0;
    std::string name;
};
// Not a dictionary, another request, flags that are not a 32-bit unsigned number, a reason that
// is not an integer, or a name missing, empty or too long: an error whose text is the answer.
Result<ProcessAssertionRequest> processAssertionRequestFromPlist(const plist::Value& message);

// The shell's side: serves kProcessAssertionServiceName on the main queue, where the scene
// manager hears of the assertions it holds.
class ProcessAssertionService {
public:
    static Status startService(const std::string& name = kProcessAssertionServiceName);
    static void stopService();
    // The assertions held for clients now (main queue).
    static size_t heldAssertionCount();
};

// The client's side: the assertion registered with the shell until invalidated or dropped.
// Without the service (no shell) it is simply not held; that is logged.
class RemoteProcessAssertion {
public:
    static std::shared_ptr<RemoteProcessAssertion> create(uint32_t flags, int64_t reason, const std::string& name,
                                                          const std::string& serviceName = kProcessAssertionServiceName);
    ~RemoteProcessAssertion();
    void invalidate();
    // The shell's answer: none yet, or whether it holds the assertion.
    std::optional<bool> acquired() const;

private:
    RemoteProcessAssertion() = default;
    mutable std::mutex m_;
    qpc::qpc_connection_t connection_;
    std::optional<bool> acquired_;
};

}  // namespace kestros::scene

#pragma once
// The credential-policy client: turns a credential context's 16-byte external form into a
// context, and asks the credential-policy kernel service ("QuillonKVQ") whether the context
// satisfies a named policy. Plain process state, no locks: callers use it one at a time.
#include <cstdint>
#include <functional>

#include "tapnard/common/utils.h"

namespace tapnard {

inline constexpr const char* kKVQServiceName = "QuillonKVQ";

// A credential context: a copy of its external form.
using KVQContext = KVQHandle;

struct KVQVerifyParameter {
    uint32_t type = 0;  // 0: none; 1: a signed 32-bit value; 2: 1..64 bytes
    const void* data = nullptr;
    uint32_t size = 0;
};

// (result code, satisfied, requirement tree or null); the tree is released when it returns.
using KVQVerifyCompletion = std::function<void(int32_t, bool, const KVQRequirement*)>;

// None for a form that is not 16 bytes, that the service does not take for valid, or on any
// failure.
KVQContext* KVQContextCreateWithExternalForm(const void* externalForm, uint32_t dataLength);
// With destroy, the service deletes its context first; when that fails the context is kept.
int32_t KVQContextDelete(KVQContext* context, bool destroy);
// Calls the completion once (unless it is missing).
void KVQContextVerifyPolicyEx(KVQContext* context, const char* policyId, uint8_t flag,
                              const KVQVerifyParameter* parameters, uint32_t parametersCount, uint32_t option,
                              const KVQVerifyCompletion& processRequirement);

// Tests: the trace level (60 at start; lines are printed at 20 or less) and a fresh connection.
uint8_t KVQTraceLevel();
void KVQResetForTesting();

}  // namespace tapnard

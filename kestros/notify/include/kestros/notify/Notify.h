#pragma once

// Named notifications with a 64-bit state per name, under the names and calling conventions the
// system uses. Every function returns one of the NOTIFY_STATUS_* codes.
//
//   - The state of a name is kept by the broker, so it outlives the process that set it.
//   - notify_post tells every registration of the name, whether or not the state changed,
//     including the poster's own registrations.
//   - notify_check reports "changed" on its first call after registration and then once after
//     each post (several posts between two checks count as one change).
//   - A token is an int >= 1; NOTIFY_TOKEN_INVALID (-1) is written when registration fails.

#include <cstdint>
#include <functional>

#include "kestros/dispatch/Queue.h"

namespace kestros::notify {

inline constexpr uint32_t NOTIFY_STATUS_OK = 0;
inline constexpr uint32_t NOTIFY_STATUS_INVALID_NAME = 1;     // empty, longer than 1024 bytes or with a NUL
inline constexpr uint32_t NOTIFY_STATUS_INVALID_TOKEN = 2;    // never issued or cancelled
inline constexpr uint32_t NOTIFY_STATUS_INVALID_REQUEST = 3;  // a null out-pointer, queue or handler
inline constexpr uint32_t NOTIFY_STATUS_NOT_AUTHORIZED = 4;   // refused by the broker
inline constexpr uint32_t NOTIFY_STATUS_FAILED = 100;         // the broker could not be reached

inline constexpr int NOTIFY_TOKEN_INVALID = -1;

uint32_t notify_post(const char* name);
// A token for polling with notify_check and for reading and writing the name's state.
uint32_t notify_register_check(const char* name, int* out_token);
// The handler runs on queue (with Queue::async) once per post of name, with the token.
uint32_t notify_register_dispatch(const char* name, int* out_token, dispatch::QueuePtr queue,
                                  std::function<void(int token)> handler);
uint32_t notify_check(int token, int* check);
uint32_t notify_get_state(int token, uint64_t* state);
uint32_t notify_set_state(int token, uint64_t state);
// After notify_cancel the token's handler is not called again, even for posts already queued.
uint32_t notify_cancel(int token);
// A suspended dispatch registration holds its deliveries: posts while suspended are coalesced into
// one delivery when it is resumed. Suspending twice needs one resume; the calls do not nest.
uint32_t notify_suspend(int token);
uint32_t notify_resume(int token);
bool notify_is_valid_token(int token);

// Failure injection: the next registration of `name` (check or dispatch), or the next state read
// through a token of `name`, fails once with `status`, as a refusing or lost broker would answer.
// A test reset clears what was not used.
void failNextRegistrationForTests(const char* name, uint32_t status);
void failNextGetStateForTests(const char* name, uint32_t status);

}  // namespace kestros::notify

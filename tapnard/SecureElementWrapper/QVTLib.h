#pragma once
// The secure user-authentication client: fixed-size request records to the kernel service
// "QuillonQVT" (structure method 0 of a user-client connection; every answer's size is checked
// exactly), and the 8-byte host authorisation random kept in the keychain.
//
// Results: 0 success; -4 a missing or out-of-range argument; -5 a result buffer could not be
// made; -6 failure (no service, an answer of the wrong size, no usable keychain, no random
// bytes); any other value is the kernel call's own code. Out buffers are made here and released
// by the caller (NFDataRelease). Plain process state, no locks: callers use it one at a time.
#include <cstdint>

#include "kestros/nfc/NFData.h"

namespace tapnard {

using kestros::nfc::NFData;

inline constexpr const char* kQVTServiceName = "QuillonQVT";
inline constexpr const char* kQVTKeychainGroup = "com.quillon.quillonqvt";
inline constexpr const char* kQVTKeychainService = "com.quillon.quillonqvt";

inline constexpr int32_t kQVTSuccess = 0;
inline constexpr int32_t kQVTBadArgument = -4;
inline constexpr int32_t kQVTNoMemory = -5;
inline constexpr int32_t kQVTFailure = -6;

int32_t QVTGetHostChallenge(NFData** challenge);
int32_t QVTAuthorize(uint32_t type, const NFData* handle, const NFData* seid, const NFData* challenge,
                     const NFData* responseFirstHalf, const NFData* responseSecondHalf, uint32_t* validation,
                     NFData** cryptogram);
int32_t QVTAuthorizeWithPIN(uint32_t type, const NFData* handle, const NFData* seid, const NFData* challenge,
                            const NFData* responseFirstHalf, const NFData* responseSecondHalf, uint32_t* validation,
                            NFData** encryptedPIN, NFData** cryptogram);
int32_t QVTGetActivationTimeout(const NFData* seid, const NFData* challenge, const NFData* responseFirstHalf,
                                const NFData* responseSecondHalf, uint16_t* timeout, NFData** zez);
int32_t QVTGetAuthorizationRandom(const NFData* seid, NFData** authorizationRandom, NFData** zez);
int32_t QVTEffaceAuthorizationRandom();

// The host authorisation random: made on first use, kept until effaced. In restore mode fresh
// bytes each time, and nothing stored or deleted.
int32_t readAuthRandom(uint8_t* out);
int32_t effaceAuthRandom();

// Tests: whether the opened connection is in host-random mode; forget the connection and the
// keychain setup, as a new process would.
bool QVTIsHostRandomMode();
void QVTResetForTesting();

}  // namespace tapnard

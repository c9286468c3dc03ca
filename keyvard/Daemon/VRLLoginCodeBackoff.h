#pragma once

// The pace of login-code tries, per account: a code can be guessed only by trying codes, so after
// a few free wrong tries each further try waits longer (the delay doubles up to a cap). A try is
// counted as wrong when it is let through, before the server has answered, so that tries sent
// together cannot all slip in before the first answer; a right code clears the account's count,
// an answer that says nothing about the code (a failed request, a server error) gives the try
// back. The counts outlive the daemon (a restart does not clear them).
//
// The limits are the daemon's preferences (domain kVRLPreferencesDomain, user mobile):
//   LoginCodeFreeTries      wrong tries before the first delay (default 3)
//   LoginCodeFirstDelay     seconds of the first delay (default 30)
//   LoginCodeMaximumDelay   seconds the delay stops doubling at (default 3600)
// read at each try. Times are the process clock's wall time.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "kestros/base/Error.h"

namespace keyvard {

inline constexpr const char* kVRLPreferencesDomain = "com.quillon.keyvard";
inline constexpr const char* kVRLLoginCodeFreeTriesKey = "LoginCodeFreeTries";
inline constexpr const char* kVRLLoginCodeFirstDelayKey = "LoginCodeFirstDelay";
inline constexpr const char* kVRLLoginCodeMaximumDelayKey = "LoginCodeMaximumDelay";
// Where the counts are kept (a preference domain of the daemon's user of its own).
inline constexpr const char* kVRLLoginCodeTriesDomain = "com.quillon.keyvard.login-code-tries";

class VRLLoginCodeBackoff {
public:
    struct Limits {
        int64_t freeTries = 3;
        std::chrono::seconds firstDelay{30};
        std::chrono::seconds maximumDelay{3600};
    };
    enum class Outcome { Right, Wrong, NoVerdict };

    static std::shared_ptr<VRLLoginCodeBackoff> sharedInstance();

    // The limits of the preferences; a value missing, of another type or out of range is the default's.
    static Limits currentLimits();
    // How long the next try waits after that many wrong tries in a row.
    static std::chrono::seconds delayAfter(int64_t wrongTries, const Limits& limits);

    // Lets a try for the account through (counted as wrong until endTry says otherwise), or
    // gives the error that refuses it and says when to try again.
    std::optional<kestros::Error> beginTry(const std::string& account);
    void endTry(const std::string& account, Outcome outcome);

    // The wrong tries counted for the account, and the wall time (nanoseconds since 1970) from
    // which its next try is let through.
    int64_t wrongTries(const std::string& account);
    int64_t nextTryAllowedAt(const std::string& account);

private:
    struct Entry {
        int64_t wrongTries = 0;
        int64_t lastTry = 0;  // wall nanoseconds of the last try let through
    };
    Entry& entryFor_(const std::string& account);
    void store_();

    std::mutex lock_;
    bool loaded_ = false;
    std::map<std::string, Entry> entries_;
};

}  // namespace keyvard

#pragma once

// The incoming-call filter: decides whether a call offered by the network may reach the user
// (blocked callers, do-not-disturb with its allowed callers).
//
// The filter's settings are the preference domain kIncomingCallFilterDomain of the "mobile" user
// (any host), read afresh at each query so that a change made by another process counts at once:
//   "BlockedCallers"  array of caller-id texts never let through (reply allow=false, blocked=true)
//   "DoNotDisturb"    boolean; when true only "AllowedCallers" ring (others: allow=false, blocked=false)
//   "AllowedCallers"  array of caller-id texts that ring through do-not-disturb
// Caller ids compare on their digits and a leading '+' only, so "+1 (555) 123" matches "+1555123".
// Values of the wrong type count as absent. The unknown id is never blocked by the list; under
// do-not-disturb it is held like any other caller not allowed.

#include <functional>
#include <string>
#include <string_view>

#include "kestros/dispatch/Queue.h"

inline constexpr const char* kIncomingCallFilterDomain = "com.quillon.dialwick.incomingcallfilter";

// The caller id for a call whose number is not known.
extern const char* const ICFUnknownID;
// Service identifiers of the providers that ask.
extern const char* const ICFServiceIdentifierTelephony;
extern const char* const ICFServiceIdentifierVisoral;

using ICFReplyBlock = std::function<void(bool allow, bool blocked)>;

// Answers asynchronously: reply runs on queue (the main queue when queue is null). An empty
// reply is ignored.
void ICFCallProviderShouldAllowIncomingCallWithQueue(std::string_view callerId,
                                                     std::string_view serviceIdentifier,
                                                     kestros::dispatch::QueuePtr queue, ICFReplyBlock reply);

namespace kestros::dwx {

struct IncomingCallDecision {
    bool allow = true;
    bool blocked = false;
};

// The same decision, synchronously, for the caller's own thread.
IncomingCallDecision evaluateIncomingCall(std::string_view callerId, std::string_view serviceIdentifier);

// Caller id reduced to what compares: digits, '*', '#' and a leading '+'. Non-numeric ids (e-mail
// addresses of internet calls) compare lower-cased as they are.
std::string normalizedCallerId(std::string_view callerId);

}  // namespace kestros::dwx

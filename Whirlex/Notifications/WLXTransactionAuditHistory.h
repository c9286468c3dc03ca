#pragma once

// The process-wide switch under which the shell's transactions record an audit history of their
// steps. Loaded at launch and on every SIGUSR1; a transaction keeps the value it was created with.

namespace whirlex {

inline constexpr const char* kWLXTransactionAuditHistoryEnabledKey = "WLXTransactionAuditHistoryEnabled";

// Main thread only (the launch step and the signal's handler); a plain byte, no lock.
extern bool WLXBuildTransactionAuditHistory;

// Synchronises the shell's domain "com.quillon.Whirlex" with its stored values, then keeps
// whether "WLXTransactionAuditHistoryEnabled" reads as true. Absent or not a boolean: false.
void WLXLoadTransactionAuditHistoryPreference();

}  // namespace whirlex

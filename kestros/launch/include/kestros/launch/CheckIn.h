#pragma once

// What a job needs of the launcher: the address of a named service, the listening sockets the
// launcher hands over at check-in, and the process's transaction count for idle exit.
//
// Contract with kestros-launcher:
// - Every named service listens on a SOCK_SEQPACKET Unix socket in the abstract namespace,
//   "\0k.<root-id>.<kind>.<name>" (kind "qpc" or "mach"; root-id from root::rootId()).
// - The launcher binds those sockets itself and starts a job on the first connection; it passes
//   the bound, listening descriptors to the job and names them in the environment variable
//   KESTROS_LISTEN_FDS="<kind>:<name>=<fd>;<kind>:<name>=<fd>". KESTROS_JOB_LABEL holds the label.
// - Without a launcher (a program started by hand, or the library mode of tests) a service binds
//   its address itself.
// - A job whose description has StartMessage also gets, per Mach service, one end of a connected
//   pair holding the launcher's start message ("mach-start:<name>=<fd>" in KESTROS_LISTEN_FDS).
//   The message waits there, not on the listening socket: what waits on the listening socket is
//   demand, and a job that exits without checking in must not be started again by its own start
//   message. It goes with the job's process when the job never checks in.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestros::launch {

enum class ServiceKind { Qpc, Mach };

std::string_view kindName(ServiceKind kind);

// The abstract socket address of a service, with the leading NUL, for sockaddr_un.sun_path.
std::string serviceAddress(ServiceKind kind, std::string_view name);

// The listening descriptor the launcher handed over for this service, or -1. Each descriptor is
// handed out once; later calls for the same name answer -1.
int checkInSocket(ServiceKind kind, std::string_view name);

// Binds and listens on a service's address: the check-in socket when the launcher gave one,
// else a new socket. Returns the descriptor or -1 with errno set (EADDRINUSE: another process
// serves the name).
int listenOnService(ServiceKind kind, std::string_view name);

// The connected socket that holds the launcher's start message for this Mach service, or -1.
// Handed out once, like checkInSocket.
int checkInStartMessageSocket(std::string_view machServiceName);

// The start message as it travels on a Mach send right: a header-only message with this id in
// the datagram form kestros::mach reads (its wire prefix, then the 24-byte header).
std::vector<uint8_t> startMessageDatagram(int32_t id);

// The label of this job when the launcher started it.
std::optional<std::string> jobLabel();

// Transactions: while one is open the process is busy and an idle exit waits.
void transactionBegin();
void transactionEnd();
size_t transactionCount();

// Exit when clean: the process ends (status 0) as soon as no transaction is open, at once when
// none is. Work that must finish first holds a transaction. The end is exit() on the thread that
// closed the last transaction while the other threads go on: exit handlers run (streams are
// flushed, a client waits for its servers to take its identity), and so do static destructors,
// so process-wide state that queue threads use is never destroyed.
void exitWhenClean();
bool exitWhenCleanRequested();
// Tests: what runs in place of the exit (null: the exit). resetForTests() clears the request.
void setCleanExitHandlerForTesting(std::function<void()> handler);

// Re-reads KESTROS_LISTEN_FDS (tests set it between cases).
void resetForTests();

}  // namespace kestros::launch

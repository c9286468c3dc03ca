#pragma once

// Ports over Unix-domain SOCK_SEQPACKET sockets.
//
// - A port name is a 32-bit number in this process's port-name table.
// - A receive right owns a set of sockets watched by one epoll descriptor: the listening socket
//   of a named service (bootstrap_check_in / bootstrap_register) and the connected ends of every
//   send and send-once right to it. Messages from all of them form the port's one queue.
// - A send right is a connection to the port; a send-once right is a one-shot socket whose use
//   (or loss) the receive side sees. A reply port passed with MAKE_SEND_ONCE travels as a new
//   socket (SCM_RIGHTS) and the receiver's table gets a send-once name for it; port descriptors
//   travel the same way. Out-of-line memory travels as attachments of the datagram: on the wire
//   the descriptor's address holds the attachment index; the receiver copies the bytes into a
//   region of its own (vmPointer) that lives until vm_deallocate.
// - Dead names: when the receive side of a send right goes away, the name turns into a dead name
//   (mach_port_type reports MACH_PORT_TYPE_DEAD_NAME; sends fail with MACH_SEND_INVALID_DEST).
//   When a send-once right dies unused (the server exited or dropped it), its port receives a
//   send-once notification (id MACH_NOTIFY_SEND_ONCE).
// - Audit trailer: built by the receiver from the kernel's credentials of the sending process
//   (SCM_CREDENTIALS per message, SO_PEERCRED of the connection as fallback). Each message also
//   states its sender's start time, taken when it was sent; the trailer's start time (words 6
//   and 7) is that one only when it is still the start time of the pid, else 0, which names no
//   process (the sender exited, its pid perhaps reused, or stated another, or is of an older
//   build that states none). A sender gains nothing by what it states: at most its own time.
// - Queue limit: the kernel bounds a connection by the sender's socket buffer (bytes, not
//   messages). A limit set on a port applies to the send rights this process makes for it
//   (insert_right / MAKE_SEND), whose socket buffers get about 2 KiB per message of the limit
//   (the kernel's floor lets a limit of 1 hold a few small messages); connections made by
//   bootstrap_look_up keep the kernel's default buffer (some hundred small messages), so a
//   stalled server makes such senders wait or time out at that bound.
// - Time-outs are read on the process clock. Under a ManualClock nothing waits on real time: a
//   send or receive with a time-out either completes at once or times out; one without a
//   time-out blocks until the peer acts.

#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "kestros/dispatch/Queue.h"
#include "kestros/mach/Message.h"

namespace kestros::mach {

// ---- rights ---------------------------------------------------------------------------------

constexpr mach_port_right_t MACH_PORT_RIGHT_SEND = 0;
constexpr mach_port_right_t MACH_PORT_RIGHT_RECEIVE = 1;
constexpr mach_port_right_t MACH_PORT_RIGHT_SEND_ONCE = 2;
constexpr mach_port_right_t MACH_PORT_RIGHT_PORT_SET = 3;
constexpr mach_port_right_t MACH_PORT_RIGHT_DEAD_NAME = 4;

constexpr mach_port_type_t MACH_PORT_TYPE_NONE = 0;
constexpr mach_port_type_t MACH_PORT_TYPE(mach_port_right_t right) { return 1u << (right + 16); }
constexpr mach_port_type_t MACH_PORT_TYPE_SEND = MACH_PORT_TYPE(MACH_PORT_RIGHT_SEND);
constexpr mach_port_type_t MACH_PORT_TYPE_RECEIVE = MACH_PORT_TYPE(MACH_PORT_RIGHT_RECEIVE);
constexpr mach_port_type_t MACH_PORT_TYPE_SEND_ONCE = MACH_PORT_TYPE(MACH_PORT_RIGHT_SEND_ONCE);
constexpr mach_port_type_t MACH_PORT_TYPE_PORT_SET = MACH_PORT_TYPE(MACH_PORT_RIGHT_PORT_SET);
constexpr mach_port_type_t MACH_PORT_TYPE_DEAD_NAME = MACH_PORT_TYPE(MACH_PORT_RIGHT_DEAD_NAME);
constexpr mach_port_type_t MACH_PORT_TYPE_SEND_RECEIVE = MACH_PORT_TYPE_SEND | MACH_PORT_TYPE_RECEIVE;

// Port attributes: only the queue limit.
constexpr mach_port_flavor_t MACH_PORT_LIMITS_INFO = 1;
constexpr mach_msg_type_number_t MACH_PORT_LIMITS_INFO_COUNT = 1;
constexpr uint32_t MACH_PORT_QLIMIT_DEFAULT = 5;
constexpr uint32_t MACH_PORT_QLIMIT_LARGE = 1024;
constexpr uint32_t MACH_PORT_QLIMIT_MAX = 1024;
struct mach_port_limits_t {
    uint32_t mpl_qlimit;
};
using mach_port_info_t = integer_t*;

// The only task: this process.
task_t mach_task_self();

kern_return_t mach_port_allocate(ipc_space_t task, mach_port_right_t right, mach_port_name_t* name);
// MAKE_SEND on a receive right gives the send right under the same name (its user references
// grow with each call); COPY_SEND and MOVE_SEND are accepted for names that hold a send right.
kern_return_t mach_port_insert_right(ipc_space_t task, mach_port_name_t name, mach_port_t right,
                                     mach_msg_type_name_t disposition);
// Drops one user reference of a send, send-once or dead-name right.
kern_return_t mach_port_deallocate(ipc_space_t task, mach_port_name_t name);
// delta -1 on MACH_PORT_RIGHT_RECEIVE destroys the receive right: every sender's name dies.
kern_return_t mach_port_mod_refs(ipc_space_t task, mach_port_name_t name, mach_port_right_t right,
                                 mach_port_delta_t delta);
// Checks the sockets of a send right, so a right whose receiver went away reports DEAD_NAME.
kern_return_t mach_port_type(ipc_space_t task, mach_port_name_t name, mach_port_type_t* type);
kern_return_t mach_port_get_refs(ipc_space_t task, mach_port_name_t name, mach_port_right_t right,
                                 mach_port_urefs_t* refs);
kern_return_t mach_port_set_attributes(ipc_space_t task, mach_port_name_t name,
                                       mach_port_flavor_t flavor, mach_port_info_t info,
                                       mach_msg_type_number_t count);
kern_return_t mach_port_destroy(ipc_space_t task, mach_port_name_t name);

// ---- messages -------------------------------------------------------------------------------

// Sends msg (send_size bytes) and/or receives into msg (rcv_size bytes, trailer included) on
// rcv_name. Time-outs in milliseconds apply with MACH_SEND_TIMEOUT / MACH_RCV_TIMEOUT.
mach_msg_return_t mach_msg(mach_msg_header_t* msg, mach_msg_option_t option, mach_msg_size_t send_size,
                           mach_msg_size_t rcv_size, mach_port_name_t rcv_name,
                           mach_msg_timeout_t timeout, mach_port_name_t notify);
// Releases the rights and out-of-line memory a received message carries.
void mach_msg_destroy(mach_msg_header_t* msg);

// The calling thread's reply port (a receive right, created on first use).
mach_port_t mig_get_reply_port();
// Drops the thread's reply port after an error, so a late reply cannot meet the next request.
void mig_dealloc_reply_port(mach_port_t reply_port);
void mig_put_reply_port(mach_port_t reply_port);

// ---- out-of-line memory ---------------------------------------------------------------------

// Regions are addressed by 32-bit numbers (the device is 32-bit).
constexpr int VM_FLAGS_ANYWHERE = 1;
kern_return_t vm_allocate(task_t task, vm_address_t* address, vm_size_t size, int flags);
kern_return_t vm_deallocate(task_t task, vm_address_t address, vm_size_t size);
// A new region holding a copy of the bytes (0 for an empty block).
vm_address_t vmAllocateCopy(const void* data, size_t size);
// The bytes of a region, or nullptr when the address names none.
uint8_t* vmPointer(vm_address_t address);
size_t vmSize(vm_address_t address);

// ---- bootstrap ------------------------------------------------------------------------------

// A receive right for a named service of this job: the listening socket the launcher handed
// over, or a newly bound one. BOOTSTRAP_SERVICE_ACTIVE when another process serves the name.
kern_return_t bootstrap_check_in(mach_port_t bootstrap, const char* service_name, mach_port_t* service_port);
// The same for a name outside any job description: binds the name and returns its receive right.
kern_return_t bootstrap_register(mach_port_t bootstrap, const char* service_name, mach_port_t* service_port);
// A send right to a named service; BOOTSTRAP_UNKNOWN_SERVICE when nobody serves it.
kern_return_t bootstrap_look_up(mach_port_t bootstrap, const char* service_name, mach_port_t* service_port);
extern const mach_port_t bootstrap_port;

// ---- watching for death ---------------------------------------------------------------------

// Calls handler once on queue when the send or send-once right `name` becomes a dead name (its
// receiver went away). The name itself becomes a dead name in the table at that moment.
class DeadNameSource {
public:
    static std::shared_ptr<DeadNameSource> create(mach_port_t name, dispatch::QueuePtr queue,
                                                  std::function<void()> handler);
    virtual ~DeadNameSource() = default;
    virtual void cancel() = 0;
    virtual mach_port_t name() const = 0;
};
using DeadNameSourcePtr = std::shared_ptr<DeadNameSource>;

// The descriptor a receive right waits on (readable when a message may be ready), for run-loop
// sources, with a handle that keeps the descriptor open while held, so that its number is not
// reused under a source after the right is destroyed. fd -1 for a name without a receive right.
struct ReceiveDescriptor {
    int fd = -1;
    std::shared_ptr<void> keepAlive;
};
ReceiveDescriptor receiveDescriptor(mach_port_t name);

// Test teardown: destroys every name of the table and every region.
void resetForTests();

// Tests and fuzzing: hands the receive right `port` one datagram as a peer's socket would, with
// `fds` as the descriptors that came with it (taken over; closed when the datagram is dropped),
// the sending right send-once or not, and this process as its sender. The datagram is checked as a received one; false when
// it is dropped as malformed.
bool deliverDatagramForTesting(mach_port_t port, std::span<const uint8_t> datagram, std::vector<int> fds,
                               bool sendOnce = false);

}  // namespace kestros::mach

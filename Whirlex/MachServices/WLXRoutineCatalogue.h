#pragma once

// The routines of the shell's four routine tables: for each its number, name, argument and
// result types, whether it reads the caller's audit token, and its handler. The tables turn into
// routine servers for the ports (WLXMachServer).

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Whirlex/MachServices/WLXMachServicesBackend.h"
#include "kestros/mach/Server.h"
#include "kestros/wlx/WLXSMigCodec.h"

namespace whirlex {

using kestros::wlx::MigType;
using kestros::wlx::MigValue;

struct WLXRoutineCall {
    const kestros::mach::audit_token_t& token;
    WLXMachServicesBackend& backend;
    const std::vector<MigValue>& args;
    std::vector<MigValue>& results;
};

using WLXRoutineHandler = std::function<kestros::mach::kern_return_t(WLXRoutineCall& call)>;

struct WLXRoutine {
    kestros::mach::mach_msg_id_t id = 0;
    std::string name;
    std::vector<MigType> args;
    std::vector<MigType> results;
    bool readsAuditToken = false;
    WLXRoutineHandler handler;
};

// The first routine numbers of the tables.
inline constexpr kestros::mach::mach_msg_id_t kWLXWatchdogRoutines = 1000000;
inline constexpr kestros::mach::mach_msg_id_t kWLXServicesRoutines = 2000000;
inline constexpr kestros::mach::mach_msg_id_t kWLXBackgroundAppServicesRoutines = 4000000;
inline constexpr kestros::mach::mach_msg_id_t kWLXIconGenerationRoutines = 6000000;

// Every routine of the table starting at `first`, in number order; empty for another number.
const std::vector<WLXRoutine>& WLXRoutineTable(kestros::mach::mach_msg_id_t first);

// A routine server for the table: each stub unpacks the request (answering -300/-304/-309 before
// any handler), calls the handler with the backend and packs its reply. The backend must outlive
// the subsystem.
kestros::mach::MigSubsystem WLXMakeRoutineSubsystem(kestros::mach::mach_msg_id_t first,
                                                    std::shared_ptr<WLXMachServicesBackend> backend);

}  // namespace whirlex

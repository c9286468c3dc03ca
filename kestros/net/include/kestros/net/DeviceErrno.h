/*
 * Translates a failed system call's errno into a fixed set of device numbers and gives log text
 * for those numbers. Control runs one way: a host errno goes through deviceErrno() once, and the
 * resulting number can be sent out or handed to deviceErrnoText(). On Linux a refused connection
 * is 111, which becomes 61 and then "Connection refused". Everything is constexpr and stateless,
 * so calls need no lock or setup and can be evaluated at compile time.
 */
#pragma once

// The device's errno numbers. They are what goes on the wire to clients (replies, events, tap
// datagrams), so they are fixed here and never taken from the host: its numbering differs.
// deviceErrno() turns a host errno (from a failed system call) into the device's number.

#include <cerrno>
#include <cstdint>

namespace kestros::net::device_errno {

// These values are a wire contract: changing one changes what a client understands by a reply.
// Code that compares an already translated number must use these constants and not the errno
// macros, which carry the host's values.
inline constexpr int64_t kEPERM = 1;
inline constexpr int64_t kENOENT = 2;
inline constexpr int64_t kESRCH = 3;
inline constexpr int64_t kEINTR = 4;
inline constexpr int64_t kEIO = 5;
inline constexpr int64_t kENXIO = 6;
inline constexpr int64_t kE2BIG = 7;
inline constexpr int64_t kEBADF = 9;
inline constexpr int64_t kENOMEM = 12;
inline constexpr int64_t kEACCES = 13;
inline constexpr int64_t kEFAULT = 14;
inline constexpr int64_t kEBUSY = 16;
inline constexpr int64_t kEEXIST = 17;
inline constexpr int64_t kENODEV = 19;
inline constexpr int64_t kEINVAL = 22;
inline constexpr int64_t kENFILE = 23;
inline constexpr int64_t kEMFILE = 24;
inline constexpr int64_t kENOTTY = 25;
inline constexpr int64_t kENOSPC = 28;
inline constexpr int64_t kEPIPE = 32;
inline constexpr int64_t kERANGE = 34;
// An example of how far the numberings part: EAGAIN is 11 on Linux, where 35 means EDEADLK.
inline constexpr int64_t kEAGAIN = 35;
inline constexpr int64_t kEINPROGRESS = 36;
inline constexpr int64_t kEALREADY = 37;
inline constexpr int64_t kENOTSOCK = 38;
inline constexpr int64_t kEDESTADDRREQ = 39;
inline constexpr int64_t kEMSGSIZE = 40;
inline constexpr int64_t kEPROTOTYPE = 41;
inline constexpr int64_t kENOPROTOOPT = 42;
inline constexpr int64_t kEPROTONOSUPPORT = 43;
// Distinct from kEOPNOTSUPP (102). On a host where ENOTSUP and EOPNOTSUPP are one number, such as
// Linux with 95, deviceErrno() gives 102 for both, so 45 appears only where code names this
// constant itself.
inline constexpr int64_t kENOTSUP = 45;
inline constexpr int64_t kEAFNOSUPPORT = 47;
inline constexpr int64_t kEADDRINUSE = 48;
inline constexpr int64_t kEADDRNOTAVAIL = 49;
inline constexpr int64_t kENETDOWN = 50;
inline constexpr int64_t kENETUNREACH = 51;
inline constexpr int64_t kENETRESET = 52;
inline constexpr int64_t kECONNABORTED = 53;
inline constexpr int64_t kECONNRESET = 54;
inline constexpr int64_t kENOBUFS = 55;
inline constexpr int64_t kEISCONN = 56;
inline constexpr int64_t kENOTCONN = 57;
inline constexpr int64_t kESHUTDOWN = 58;
inline constexpr int64_t kETIMEDOUT = 60;
inline constexpr int64_t kECONNREFUSED = 61;
inline constexpr int64_t kELOOP = 62;
inline constexpr int64_t kENAMETOOLONG = 63;
inline constexpr int64_t kEHOSTDOWN = 64;
inline constexpr int64_t kEHOSTUNREACH = 65;
inline constexpr int64_t kECANCELED = 89;
inline constexpr int64_t kENOMSG = 91;
inline constexpr int64_t kEOPNOTSUPP = 102;
inline constexpr int64_t kENOTRECOVERABLE = 104;

// The device's number of a host errno; an errno the table does not know is the device's
// input/output error, so that a client never reads a host number as a device one.
constexpr int64_t deviceErrno(int hostErrno) {
    // The two fields have different types, as the two numberings do: int like errno, int64_t like
    // the constants above.
    struct Row {
        int host;
        int64_t device;
    };
    // The zero row keeps "no error" as 0; without it, success would fall through to the
    // input/output error. A new constant needs its own row here before a host errno can map to it.
    constexpr Row rows[] = {
        {0, 0},
        {EPERM, kEPERM},
        {ENOENT, kENOENT},
        {ESRCH, kESRCH},
        {EINTR, kEINTR},
        {EIO, kEIO},
        {ENXIO, kENXIO},
        {E2BIG, kE2BIG},
        {EBADF, kEBADF},
        {ENOMEM, kENOMEM},
        {EACCES, kEACCES},
        {EFAULT, kEFAULT},
        {EBUSY, kEBUSY},
        {EEXIST, kEEXIST},
        {ENODEV, kENODEV},
        {EINVAL, kEINVAL},
        {ENFILE, kENFILE},
        {EMFILE, kEMFILE},
        {ENOTTY, kENOTTY},
        {ENOSPC, kENOSPC},
        {EPIPE, kEPIPE},
        {ERANGE, kERANGE},
        {EAGAIN, kEAGAIN},
        {EINPROGRESS, kEINPROGRESS},
        {EALREADY, kEALREADY},
        {ENOTSOCK, kENOTSOCK},
        {EDESTADDRREQ, kEDESTADDRREQ},
        {EMSGSIZE, kEMSGSIZE},
        {EPROTOTYPE, kEPROTOTYPE},
        {ENOPROTOOPT, kENOPROTOOPT},
        {EPROTONOSUPPORT, kEPROTONOSUPPORT},
        // The host has one number for both; its sockets are where it is seen.
        {EOPNOTSUPP, kEOPNOTSUPP},
        {EAFNOSUPPORT, kEAFNOSUPPORT},
        {EADDRINUSE, kEADDRINUSE},
        {EADDRNOTAVAIL, kEADDRNOTAVAIL},
        {ENETDOWN, kENETDOWN},
        {ENETUNREACH, kENETUNREACH},
        {ENETRESET, kENETRESET},
        {ECONNABORTED, kECONNABORTED},
        {ECONNRESET, kECONNRESET},
        {ENOBUFS, kENOBUFS},
        {EISCONN, kEISCONN},
        {ENOTCONN, kENOTCONN},
        {ESHUTDOWN, kESHUTDOWN},
        {ETIMEDOUT, kETIMEDOUT},
        {ECONNREFUSED, kECONNREFUSED},
        {ELOOP, kELOOP},
        {ENAMETOOLONG, kENAMETOOLONG},
        {EHOSTDOWN, kEHOSTDOWN},
        {EHOSTUNREACH, kEHOSTUNREACH},
        {ECANCELED, kECANCELED},
        {ENOMSG, kENOMSG},
        {ENOTRECOVERABLE, kENOTRECOVERABLE},
    };
    // The first matching row wins. Two macros with the same host value would compile without
    // complaint here, and the later row would never be reached.
    for (const auto& row : rows)
        if (row.host == hostErrno) return row.device;
    // Negated errnos end here too, since the rows hold positive host values. Translate only once:
    // on Linux a device 35 passed in again comes out as 5, and a device 104 comes out as 54.
    return kEIO;
}

// The text of a device number for log lines, so that a line's number and words agree whatever the
// host's own numbering.
constexpr const char* deviceErrnoText(int64_t device) {
    // Expects a device number, not a host one: Linux's 11 would read as "Unknown error". The
    // results are string literals, so they are never null and callers don't free them.
    switch (device) {
    case 0: return "Undefined error: 0";
    case kEPERM: return "Operation not permitted";
    case kENOENT: return "No such file or directory";
    case kEINTR: return "Interrupted system call";
    case kEIO: return "Input/output error";
    case kEBADF: return "Bad file descriptor";
    case kENOMEM: return "Cannot allocate memory";
    case kEACCES: return "Permission denied";
    case kEINVAL: return "Invalid argument";
    case kEMFILE: return "Too many open files";
    case kENFILE: return "Too many open files in system";
    case kENOSPC: return "No space left on device";
    case kEPIPE: return "Broken pipe";
    case kEAGAIN: return "Resource temporarily unavailable";
    case kENOTSOCK: return "Socket operation on non-socket";
    case kEMSGSIZE: return "Message too long";
    case kENOTSUP: return "Operation not supported";
    case kEAFNOSUPPORT: return "Address family not supported by protocol family";
    case kENETDOWN: return "Network is down";
    case kENETUNREACH: return "Network is unreachable";
    case kECONNABORTED: return "Software caused connection abort";
    case kECONNRESET: return "Connection reset by peer";
    case kENOBUFS: return "No buffer space available";
    case kENOTCONN: return "Socket is not connected";
    case kESHUTDOWN: return "Cannot send after socket shutdown";
    case kETIMEDOUT: return "Operation timed out";
    case kECONNREFUSED: return "Connection refused";
    case kEHOSTUNREACH: return "No route to host";
    case kECANCELED: return "Operation canceled";
    case kEOPNOTSUPP: return "Operation not supported on socket";
    case kENOTRECOVERABLE: return "State not recoverable";
    // Also reached by numbers that have a constant but no text, such as kEBUSY (16), so the number
    // itself is needed to tell them apart.
    default: return "Unknown error";
    }
}

}  // namespace kestros::net::device_errno

#pragma once

// Kernel services reached through user-client connections: find a service by name, open a user
// client of a type for the own task, release the service object, call structure methods on the
// connection (an input structure in, an output structure with a capacity and a returned size
// out), close. The kernel is simulated in process: services register themselves under their
// names (tests script their own); the built-in ones ("QuillonQVT", "QuillonKVQ") are found by
// name without registration. Any thread may call these functions.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace kestros::nfc::kernel {

// Result codes of the calls; 0 is success, anything else an error of the call.
using Return = int32_t;
inline constexpr Return kReturnSuccess = 0;
inline constexpr Return kReturnError = int32_t(0xe0000a01);
inline constexpr Return kReturnBadArgument = int32_t(0xe0000a02);
inline constexpr Return kReturnUnsupported = int32_t(0xe0000a03);
inline constexpr Return kReturnNotOpen = int32_t(0xe0000a04);
inline constexpr Return kReturnNotPermitted = int32_t(0xe0000a05);
inline constexpr Return kReturnNoSpace = int32_t(0xe0000a06);

// 0 is never a valid object or connection.
using ServiceObject = uint32_t;
using Connection = uint32_t;

// A kernel service. Calls may come from any thread; a service guards its own state.
class Service {
public:
    virtual ~Service();
    // A user client of this type for the task; the default accepts type 0 only.
    virtual Return openUserClient(pid_t task, uint32_t type);
    // Structure method `selector`. `out`/`outSize` may both be null (no output structure);
    // otherwise *outSize is the capacity on entry and the returned size on success.
    virtual Return callStructMethod(uint32_t selector, const uint8_t* in, size_t inSize, uint8_t* out,
                                    size_t* outSize) = 0;
};

// The service matching the name, as an object the caller releases; 0 when there is none.
ServiceObject findService(std::string_view name);
void releaseService(ServiceObject service);
// A connection to the service; *connection is 0 on failure.
Return openUserClient(ServiceObject service, pid_t task, uint32_t type, Connection* connection);
Return callStructMethod(Connection connection, uint32_t selector, const void* in, size_t inSize, void* out,
                        size_t* outSize);
Return closeUserClient(Connection connection);

// The own task, for openUserClient.
pid_t ownTask();

// Registration: replaces a service of that name (built-in or registered); connections open to the
// old one keep it. removeService makes the name match nothing, built-in names included.
void registerService(std::string name, std::shared_ptr<Service> service);
void removeService(std::string_view name);
// The service registered (or built in) under the name, null when none; the built-in ones are made
// on first use.
std::shared_ptr<Service> serviceNamed(std::string_view name);
// Tests: forgets every registration, object and connection; built-in services start afresh.
void resetServicesForTesting();

}  // namespace kestros::nfc::kernel

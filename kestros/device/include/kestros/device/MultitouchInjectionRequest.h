#pragma once

// How the contact injection service (MultitouchInjection.h) reads one request: kept apart so that
// the reading can be tried on any dictionary without a service or a peer.

#include <optional>
#include <string>

#include "kestros/device/Multitouch.h"
#include "kestros/qpc/Api.h"

namespace kestros::device::multitouch {

struct ContactRequest {
    Contact contact;
    // Seconds before the update is delivered (0-10).
    double delay = 0;
};

// The update a request asks for, or nullopt with the reason in error (every field in range, the
// kind "contact", the four contact fields present).
std::optional<ContactRequest> parseContactRequest(const qpc::qpc_object_t& request, std::string& error);

}  // namespace kestros::device::multitouch

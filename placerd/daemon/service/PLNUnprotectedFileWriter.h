#pragma once

// Store data handed over in the install options is written beside the bundle so that it can be
// read while the device is locked: whole or not at all, and with no data-protection class.

#include "placerd/daemon/PLNErrors.h"

// Replaces path with bytes through a temporary file in the same folder that carries the class
// "none" before it is renamed into place; nothing is left behind on failure. POSIX errors.
Status PLNWriteUnprotectedFileAtomically(const fs::path& path, const kestros::plist::Bytes& bytes);

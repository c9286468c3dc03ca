#pragma once

// Who may publish the device-wide scene state (the process table, the display layout): the
// shell's process. Monitors take a publication only from a process whose program holds this
// entitlement (as the installed entitlement table grants it, the same judgement a connection
// from it gets), or from their own process; anything else is dropped with a log line.
//
// The files are written into a folder only the publisher writes (0755, its own), mode 0644.
// Readers take a file only when it and its folder belong to the publishing process's user and no
// one else may write either. That user is the one every app runs as, so a file is also taken only
// when the publisher vouched for its bytes: before it puts a file in place it records the file's
// digest as a broker state under its vouching name, which the launcher's broker lets only an
// entitled program set, and once the file is in place it records that publication as the latest.
// A reader takes the file whose digest is the latest publication's or the one under way; a file
// that another process wrote (or an earlier one put back) matches neither and is dropped with a
// log line.

#include <cstdint>
#include <functional>
#include <span>

#include "kestros/base/Error.h"

namespace kestros::scene {

inline constexpr char kScenePublisherEntitlement[] = "com.quillon.scene.publisher";

// The vouching names of the published files.
inline constexpr char kApplicationStatesVouchingName[] = "com.quillon.scene.applicationstate.file";
inline constexpr char kDisplayLayoutVouchingName[] = "com.quillon.scene.displaylayout.file";

// The digest a file is vouched for by: the first 8 bytes of the SHA-256 of its bytes, never 0
// (what a state nobody set reads).
uint64_t publishedFileDigest(std::span<const uint8_t> bytes);

// Vouches for bytes under the vouching name and calls putInPlace to write them where readers
// read them; the first failure is returned (a file put in place that could not be vouched for is
// refused by readers). Callers publish one at a time per name.
Status vouchForFile(const char* vouchingName, std::span<const uint8_t> bytes, const std::function<Status()>& putInPlace);

}  // namespace kestros::scene

#pragma once

// Property-list values <-> QPC objects.
//
//   plist::Value                          qpc::Object
//   ------------------------------------  ----------------------------------------------
//   null object                       <-> null
//   bool                              <-> bool
//   number, signed integer kinds       -> int64          (int64 -> number LongLong)
//   number, unsigned integer kinds     -> uint64         (uint64 -> number ULongLong)
//   number, Float/Double               -> double         (double -> number Double)
//   string                            <-> string
//   data                              <-> data
//   date (seconds since 2001-01-01)   <-> date (nanoseconds since 1970-01-01)
//   array / dictionary (in order)     <-> array / dictionary (in order)
//   UID (keyed-archive reference)      -> uint64         (one way)
//   string (uppercase UUID text)      <-  uuid           (one way)
//   (none)                            <-  fd, Mach send right, endpoint, error, connection
//
// Objects without a plist form are left out of the containers that hold them (logged at debug
// priority); given as the value itself they make toPlist fail.

#include "kestros/base/Error.h"
#include "kestros/plist/Value.h"
#include "kestros/qpc/Object.h"

namespace kestros::qpc {

ObjectPtr fromPlist(const plist::Value& value);
Result<plist::Value> toPlist(const ObjectPtr& object);

// Date conversions between the two epochs.
int64_t nanosecondsFromAbsoluteTime(double absoluteTime);
double absoluteTimeFromNanoseconds(int64_t nanosecondsSince1970);

}  // namespace kestros::qpc

/*
 * Declares a message whose tags 1 to 8 each have a different field type, described by one static
 * table. The using lines make the base's tag-based accessors public here, so tests can call
 * setUInt(2, 300) directly.
 */
#pragma once

// A message with one field of every type, for the runtime's tests and fuzz harness.

#include "kestros/pb/Message.h"

namespace kestros::pb::testing {

class SampleMessage : public PBRequest {
public:
    static const MessageClass& cls() {
        // Built on the first call and shared from then on, so all instances report the same
        // descriptor object. Tests address fields by the tags in this table, pairing setUInt with
        // 2 and 3 and setInt with 4 and 5; renumbering a row breaks them.
        static const MessageClass c{"SampleMessage",
                                    {{1, "flag", "flag", FieldType::Bool},
                                     {2, "count", "count", FieldType::UInt32},
                                     {3, "total", "total", FieldType::UInt64},
                                     {4, "offset", "offset", FieldType::Int32},
                                     {5, "delta", "delta", FieldType::Int64},
                                     {6, "ratio", "ratio", FieldType::Double},
                                     {7, "name", "name", FieldType::String},
                                     {8, "blob", "blob", FieldType::Bytes}},
                                    &makeMessage<SampleMessage>,
                                    &PBRequest::requestBaseClass()};
        return c;
    }
    const MessageClass& messageClass() const override { return cls(); }
    using VEZaduvuv::getBool;
    using VEZaduvuv::getBytes;
    using VEZaduvuv::getDouble;
    using VEZaduvuv::getInt;
    using VEZaduvuv::getString;
    using VEZaduvuv::getUInt;
    using VEZaduvuv::setBool;
    using VEZaduvuv::setBytes;
    using VEZaduvuv::setDouble;
    using VEZaduvuv::setInt;
    using VEZaduvuv::setString;
    using VEZaduvuv::setUInt;
};

}  // namespace kestros::pb::testing

#pragma once

// An error object inside a record's keyed archive: its domain, code and user information (the
// description among it), plain values only. Archived under the class name clients allow errors
// by.

#include <memory>
#include <optional>
#include <span>
#include <string>

#include "kestros/base/Error.h"
#include "kestros/plist/KeyedArchive.h"

namespace tapnard {

inline constexpr const char* kNFArchivedErrorClassName = "NSError";

class NFArchivedError : public kestros::plist::Archivable {
public:
    explicit NFArchivedError(kestros::Error error) : error_(std::move(error)) {}

    static std::shared_ptr<const NFArchivedError> wrap(const std::optional<kestros::Error>& error);

    const kestros::Error& error() const { return error_; }

    static constexpr bool supportsSecureCoding() { return true; }
    std::string className() const override { return kNFArchivedErrorClassName; }
    void encodeWithCoder(kestros::plist::Archiver& coder) const override;
    // An error without a domain or a code, or with one of another type, is refused.
    static kestros::Result<std::shared_ptr<NFArchivedError>> decode(kestros::plist::Unarchiver& coder);

    // Done before any decode that may meet an error; calling it again does nothing.
    static void registerClass();

private:
    kestros::Error error_;
};

}  // namespace tapnard

#pragma once

// The identity of a bulletin across its versions: section identifier and publisher match
// identifier. Used as the key of presentation locks and of the stores.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "kestros/postrel/Bulletin.h"

namespace whirlex {

class WLXBulletinKey {
public:
    static WLXBulletinKey bulletinKeyWithBulletin(const kestros::postrel::PSTBulletin& bulletin);
    WLXBulletinKey() = default;
    WLXBulletinKey(std::optional<std::string> sectionID, std::optional<std::string> publisherMatchID)
        : sectionID_(std::move(sectionID)), publisherMatchID_(std::move(publisherMatchID)) {}

    const std::optional<std::string>& sectionID() const { return sectionID_; }
    const std::optional<std::string>& publisherMatchID() const { return publisherMatchID_; }

    // Two missing values are equal; a missing value never equals a string (not even "").
    bool operator==(const WLXBulletinKey& other) const = default;
    // Hash of the section identifier XOR hash of the match identifier.
    size_t hash() const;
    // "<WLXBulletinKey %p sectionID=%@; publisherMatchID=%@>".
    std::string description() const;

private:
    std::optional<std::string> sectionID_;
    std::optional<std::string> publisherMatchID_;
};

}  // namespace whirlex

template <>
struct std::hash<whirlex::WLXBulletinKey> {
    size_t operator()(const whirlex::WLXBulletinKey& key) const { return key.hash(); }
};

#pragma once

// A set that hands out an immutable copy of itself and makes that copy again only after a change;
// and the dictionary combination the shell's plug-ins use.

#include <cstdio>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "kestros/plist/Value.h"

template <class T>
class HDRSHLCopyingCacheSet {
public:
    using Set = std::set<T>;
    void addObject(const T& object) {
        if (mutable_ && mutable_->count(object)) return;
        if (!mutable_) mutable_ = std::make_unique<Set>();
        mutable_->insert(object);
        immutable_.reset();
    }
    void removeObject(const T& object) {
        if (!mutable_ || !mutable_->erase(object)) return;
        if (mutable_->empty()) mutable_.reset();
        immutable_.reset();
    }
    // None while empty; the same copy until the next change.
    std::shared_ptr<const Set> immutableSet() {
        if (!immutable_ && mutable_) immutable_ = std::make_shared<const Set>(*mutable_);
        return immutable_;
    }
    std::string description() const {
        std::ostringstream out;
        char address[32];
        std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
        out << "<HDRSHLCopyingCacheSet:" << address << "> -> {";
        if (mutable_) {
            const char* sep = "";
            for (const auto& o : *mutable_) out << sep << o, sep = ", ";
        }
        out << "}";
        return out.str();
    }

private:
    std::unique_ptr<Set> mutable_;
    std::shared_ptr<const Set> immutable_;
};

// The receiver with the entries of other added (other's values win); the receiver itself when
// other is empty or not a dictionary.
kestros::plist::Value HDRSHLDictionaryByAddingEntriesFromDictionary(const kestros::plist::Value& receiver,
                                                                    const kestros::plist::Value& other);

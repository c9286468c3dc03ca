#pragma once

// The applications that asked for a custom-vocabulary sync, kept across restarts in
// "NeurelBundleIDRegistry.plist" (an array of bundle identifiers). The set is read and written on
// the registry's own serial queue only; changes are asynchronous, reads wait for the queue, so a
// read right after a change already sees it.

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "kestros/dispatch/Queue.h"

inline constexpr const char* kVLDNeurelBundleIDRegistryFile = "/var/mobile/Library/Assistant/NeurelBundleIDRegistry.plist";

class VLDNeurelBundleIDRegistry {
public:
    // The process's registry, loaded from its file on first use; reset with the singletons.
    static VLDNeurelBundleIDRegistry& sharedInstance();

    // An absent identifier, or one already registered, changes nothing (and writes nothing).
    void registerBundleID(const std::optional<std::string>& bundleIdentifier);
    void unregisterBundleIDs(const std::set<std::string>& bundleIdentifiers);
    std::set<std::string> registeredBundleIDs() const;
    // The identifiers of a stored file's bytes: a list of non-empty text entries; anything else
    // is skipped, and bytes that are no such list are an empty set (logged).
    static std::set<std::string> bundleIDsFromStoredBytes(std::string_view bytes);

    VLDNeurelBundleIDRegistry();

private:
    // Shared with the blocks on the queue, which may outlive the registry.
    struct State {
        std::set<std::string> registered;
    };
    // On the queue. An empty set leaves no file behind.
    static void _saveRegisteredBundleIDs(State& state, std::set<std::string> newRegisteredBundleIDs);

    kestros::dispatch::QueuePtr queue_;
    std::shared_ptr<State> state_;
};

/*
 * Wraps the platform's container objects in the daemon's own classes. The factory templates obtain
 * a platform container, hand it to the wrap of the class asked for, and turn an empty wrap into an
 * error, or skip it when listing. The platform object can be swapped while other threads read it,
 * so readers take an atomic snapshot of it; lock_ is there for the longer read-and-update steps of
 * the classes built on this one.
 */
#pragma once

// Containers of the platform's container manager as the installer sees them: temporary (staged),
// live or safe harbor; found, created, made live, purged and measured.

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kestros/bundle/ContainerManager.h"
#include "placerd/daemon/PLNErrors.h"

// At this point both names are needed only inside shared_ptr, which accepts an incomplete type, so
// the header needn't include the bundle classes.
class PLNExecutableBundle;
class PLNBundleContainer;

inline constexpr const char* PLNSafeHarborInfoKey = "com.quillon.Kasselor.SafeHarborInfo";
inline constexpr const char* PLNBundleMaxLinkedSDKVersionKey = "com.quillon.Placeron.BundleMaxLinkedSDKVersion";
inline constexpr const char* PLNDemotionCompleteNotification = "PlaceronDemotionCompleteNotification";
inline constexpr const char* PLNDemotionCompleteErrorOccurredKey = "PlaceronDemotionCompleteErrorOccurred";

// Plain values, not bits: 3 means safe harbor, not live and temporary together.
enum PLNContainerStatus : uint32_t { PLNContainerLive = 1, PLNContainerTemporary = 2, PLNContainerSafeHarbor = 3 };
enum PLNReplacementReason : int { PLNReplaceForPlaceholder = 1, PLNReplaceForUpdate = 2, PLNReplaceNewContainer = 3 };
// Bits to be OR-ed together: bundles and data, for instance, are 1 | 2 = 3.
enum PLNContainerOptions : uint32_t {
    PLNContainerOptionBundles = 1,
    PLNContainerOptionData = 2,
    PLNContainerOptionRequireBundleContainer = 4,
    PLNContainerOptionGroups = 8,
};

class PLNContainer : public std::enable_shared_from_this<PLNContainer> {
public:
    using ContainerPtr = kestros::bundle::ContainerPtr;

    explicit PLNContainer(ContainerPtr container);
    virtual ~PLNContainer() = default;

    // Factories make instances of the class they are called on.
    template <class T = PLNContainer>
    static Result<std::shared_ptr<T>> tempContainerWithIdentifier(const std::string& identifier, int contentClass) {
        auto c = freshTemporary(identifier, contentClass);
        // The platform's own error goes back unchanged; a wrap error can arise only once a
        // container was obtained.
        if (!c) return c.error();
        return wrapOrFail<T>(*c);
    }
    template <class T = PLNContainer>
    static Result<std::shared_ptr<T>> containerWithIdentifier(const std::string& identifier, int contentClass,
                                                              bool createIfNeeded, bool* created) {
        auto c = findOrCreate(identifier, contentClass, createIfNeeded, created);
        if (!c) return c.error();
        return wrapOrFail<T>(*c);
    }
    template <class T = PLNContainer>
    static Result<std::vector<std::shared_ptr<T>>> containersWithClass(int contentClass) {
        auto all = kestros::bundle::ContainerManager::shared().containers(kestros::bundle::ContentClass(contentClass));
        if (!all) return all.error();
        std::vector<std::shared_ptr<T>> out;
        for (auto& c : *all) {
            // A wrap may come back empty, as the bundle class's does without a URL. That entry is
            // logged and left out, so the list can be shorter than the platform's, and one bad
            // container doesn't fail the whole call.
            if (auto w = T::wrap(c)) out.push_back(std::move(w));
            else logWrapFailure(c);
        }
        return out;
    }
    static Result<std::vector<std::shared_ptr<PLNContainer>>> allContainersForIdentifier(const std::string& identifier,
                                                                                         uint32_t options);
    static Result<std::shared_ptr<PLNBundleContainer>> bundleContainerForIdentifier(const std::string& identifier);
    static std::optional<std::vector<std::string>> groupContainerIdentifiersForBundleId(const std::string& identifier);

    // Makes a new object at each call, so two wraps of one container share neither lock_ nor
    // status_. A subclass needs a wrap of its own: the inherited one yields a base pointer, which
    // wrapOrFail can't convert to a shared_ptr to T.
    static std::shared_ptr<PLNContainer> wrap(const ContainerPtr& c) { return std::make_shared<PLNContainer>(c); }

    // Through the atomic read: a new directory id swaps the platform object under other readers.
    fs::path containerURL() const { auto c = container(); return c ? c->path() : fs::path(); }
    // The null check and the use go through one local copy, so a swap in between can't separate
    // them. Without a platform object the class reads as 0 and the identifier as an empty string.
    int contentClass() const { auto c = container(); return c ? int(c->contentClass()) : 0; }
    std::string identifier() const { auto c = container(); return c ? c->identifier() : std::string(); }
    // The caller gets its own reference, which keeps the object alive even if container_ is
    // swapped meanwhile.
    ContainerPtr container() const { return std::atomic_load(&container_); }
    uint32_t status() const { return status_.load(); }

    Status makeContainerLive();
    // The container manager gives the directory a new id; this object then names the new place.
    Status regenerateDirectoryUUID();
    // Virtual, so that a call through a base pointer reaches the bundle container's override.
    virtual Status makeContainerLiveReplacingContainer(const std::shared_ptr<PLNContainer>& existing, int reason);
    Status purgeContent();
    uint64_t diskUsage();
    Status captureStoreDataFromDirectory(const fs::path& dir, bool doCopy, bool failureIsFatal);
    std::string description() const;

protected:
    static Result<ContainerPtr> freshTemporary(const std::string& identifier, int contentClass);
    static Result<ContainerPtr> findOrCreate(const std::string& identifier, int contentClass, bool create, bool* created);
    static void logWrapFailure(const ContainerPtr& c);
    template <class T>
    static Result<std::shared_ptr<T>> wrapOrFail(const ContainerPtr& c);

    // Once the object is shared between threads, replace this only with std::atomic_store: a plain
    // assignment would race with the atomic load in container().
    ContainerPtr container_;
    // Atomic because status() reads it without taking lock_.
    std::atomic<uint32_t> status_{PLNContainerLive};
    // Recursive, so a method that holds it may call another that takes it too; mutable, so const
    // methods can lock it.
    mutable std::recursive_mutex lock_;
};

// Declared ahead of the template below: the call there doesn't depend on T, so the name must be
// known where the template is defined.
Error PLNContainerWrapError(const std::string& description);

template <class T>
Result<std::shared_ptr<T>> PLNContainer::wrapOrFail(const ContainerPtr& c) {
    // T::wrap is chosen at compile time, so each class applies its own conditions. The container
    // must not be null, since the failure path reads its identifier.
    if (auto w = T::wrap(c)) return w;
    return PLNContainerWrapError(c->identifier());
}

// Adds the executable bundle to a container. Its wrap hides the base's and, unlike that one, can
// come back empty, which is why the factories check for it.
class PLNBundleContainer : public PLNContainer {
public:
    explicit PLNBundleContainer(ContainerPtr container) : PLNContainer(std::move(container)) {}
    // Finds the executable bundle of a live app or VPN plug-in container; none without a URL.
    static std::shared_ptr<PLNBundleContainer> wrap(const ContainerPtr& c);

    static Result<std::shared_ptr<PLNBundleContainer>> appBundleContainerWithIdentifier(const std::string& id, bool create, bool* created);
    static Result<std::shared_ptr<PLNBundleContainer>> vpnPluginBundleContainerWithIdentifier(const std::string& id, bool create, bool* created);
    static Result<std::shared_ptr<PLNBundleContainer>> pluginKitPluginBundleContainerWithIdentifier(const std::string& id, bool create, bool* created);
    static Result<std::shared_ptr<PLNBundleContainer>> tempAppBundleContainerWithIdentifier(const std::string& id);
    static Result<std::shared_ptr<PLNBundleContainer>> tempVPNPluginBundleContainerWithIdentifier(const std::string& id);
    static Result<std::shared_ptr<PLNBundleContainer>> tempPluginKitPluginBundleContainerWithIdentifier(const std::string& id);

    // A snapshot like container(), and null as long as no bundle has been stored.
    std::shared_ptr<PLNExecutableBundle> bundle() const { return std::atomic_load(&bundle_); }
    Status captureBundleByMoving(const std::shared_ptr<PLNExecutableBundle>& bundle);
    Status makeContainerLiveReplacingContainer(const std::shared_ptr<PLNContainer>& existing, int reason) override;
    uint32_t bundleMaxLinkedSDKVersion();

private:
    // Follows the same rule as container_: shared once published, so writes must be atomic stores
    // to match the load in bundle().
    std::shared_ptr<PLNExecutableBundle> bundle_;
};

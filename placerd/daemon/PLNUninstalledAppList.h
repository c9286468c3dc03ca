#pragma once
// The apps uninstalled on this device and when, for clients that later ask for them and clear
// them. Kept only while the device synchronises apps (the sync marker changed within a year);
// otherwise nothing is recorded and the stored list goes at the next boot.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kestros/dispatch/Queue.h"
#include "kestros/plist/Value.h"

class PLNUninstalledAppList {
public:
    static PLNUninstalledAppList& sharedList();

    // Records the identifier with the current date, replacing an earlier one.
    void addIdentifier(const std::string& identifier);
    void removeIdentifiers(const std::vector<std::string>& identifiers);
    // A snapshot: identifier -> date of the uninstall. Later changes do not reach it.
    kestros::plist::Value uninstalledDictionary();
    // Once per boot: drops the stored list when the device no longer synchronises apps.
    void preflightUninstalledMap();

    std::filesystem::path _mapPath() const;
    static bool deviceSynchronisedRecently();

private:
    PLNUninstalledAppList();
    kestros::plist::Dictionary& _onQueue_uninstalledList();
    void _onQueue_setUninstalledList(std::optional<kestros::plist::Dictionary> list);
    static void unlinkMap(const std::filesystem::path& path);

    kestros::dispatch::QueuePtr _listQueue;
    std::optional<kestros::plist::Dictionary> _uninstalledList;
};

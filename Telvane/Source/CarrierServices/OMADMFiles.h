#pragma once
// The OMA-DM files of the wireless user's home: the live management tree, the prototype it was
// built from, and the files the DM helper delivers. Every file the daemon records or removes for
// OMA-DM must resolve, without following a link, to a regular file inside
// <wireless home>/Library/omadm/.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

struct OMADMTreePaths {
    std::filesystem::path carrierTree;  // the active carrier bundle's tree.xml
    std::filesystem::path liveTree;
    std::filesystem::path prototype;
    // Host paths under the device root.
    static OMADMTreePaths defaults();
};

// <wireless home>/Library/omadm as a host path; empty when the wireless home is unknown.
std::filesystem::path omadmDirectory();

// The canonical host path of a delivered DM file (a device path), or nothing when it is not a
// plain path to a regular, unlinked file directly or deeper inside dir.
std::optional<std::filesystem::path> canonicalDMFilePath(const std::string& devicePath,
                                                         const std::filesystem::path& dir = omadmDirectory());

// Removes a recorded DM file; false (and nothing removed) for a path canonicalDMFilePath refuses.
bool removeDMFile(const std::string& devicePath, const std::filesystem::path& dir = omadmDirectory());

// Brings the prototype in step with the carrier tree; when the carrier's tree changed and a live
// tree exists, removes the live tree and calls carrierTreeChanged (which re-sends the DM
// configuration). Answers true when anything on disk changed.
bool refreshOMADMTree(const OMADMTreePaths& paths, const std::function<void()>& carrierTreeChanged);

/*
 * Streams in-memory entries into a zip through libarchive: open, then header and data for each
 * entry, then close. Names are passed on unchecked, so an archive can hold paths that climb out of
 * the folder it is unpacked into.
 */
#pragma once
// Zip files made by the tests themselves, with any entry names (also hostile ones).
#include <archive.h>
#include <archive_entry.h>

#include <filesystem>
#include <string>
#include <vector>

namespace kestros::bundle::testsupport {

struct ZipEntry {
    std::string name{};
    std::string content{};     // files
    std::string linkTarget{};  // links, when not empty
    bool directory = false;
    // Applies to regular files; directories and links get 0755 whatever is set here.
    unsigned mode = 0644;
};

inline bool writeZip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries) {
    archive* a = archive_write_new();
    archive_write_set_format_zip(a);
    if (archive_write_open_filename(a, path.c_str()) != ARCHIVE_OK) {
        archive_write_free(a);
        return false;
    }
    for (const auto& z : entries) {
        archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, z.name.c_str());
        // The directory flag is tested first, so linkTarget and content have no effect on a
        // directory.
        if (z.directory) {
            archive_entry_set_filetype(e, AE_IFDIR);
            archive_entry_set_perm(e, 0755);
        } else if (!z.linkTarget.empty()) {
            archive_entry_set_filetype(e, AE_IFLNK);
            archive_entry_set_symlink(e, z.linkTarget.c_str());
            archive_entry_set_perm(e, 0755);
        } else {
            archive_entry_set_filetype(e, AE_IFREG);
            archive_entry_set_perm(e, z.mode);
            // The size belongs to the header, which is written before the data.
            archive_entry_set_size(e, la_int64_t(z.content.size()));
        }
        archive_write_header(a, e);
        if (!z.directory && z.linkTarget.empty()) archive_write_data(a, z.content.data(), z.content.size());
        archive_entry_free(e);
    }
    archive_write_close(a);
    archive_write_free(a);
    return true;
}

}  // namespace kestros::bundle::testsupport

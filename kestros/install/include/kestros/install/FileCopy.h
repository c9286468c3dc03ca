#pragma once

// Copying one plain file to a new file, for the copies that gather logs into private folders.

#include <sys/types.h>

#include <filesystem>

#include "kestros/base/Error.h"

namespace kestros::install {

// Copies the regular file at source (real paths) to destination, which is created anew with
// mode (root::createFileExclusive: nothing may be there, a link there is not followed). A link
// or anything other than a regular file at source is refused, never followed or opened in a way
// that could block. A failure after destination was created removes it again. POSIX-domain
// errors (the errno).
Status copyPlainFile(const std::filesystem::path& source, const std::filesystem::path& destination,
                     mode_t mode = 0600);

}  // namespace kestros::install

#pragma once

// A unique, newly created, empty file from a path template whose trailing X characters (all of
// them, however many) are replaced by random letters and digits: the archive files of the
// history and power-log tests ("/tmp/VQT2/com.quillon.systemstability.XXXXXXXX").

#include <filesystem>
#include <string_view>

#include "kestros/base/Error.h"

namespace diagnostics {

// templatePath is a real path. The file is made with O_EXCL and never through a link, mode 0600,
// and closed again; the answer is its path. A POSIX error (its errno as code) on failure.
kestros::Result<std::filesystem::path> DACreateUniqueFile(const std::filesystem::path& templatePath);

}  // namespace diagnostics

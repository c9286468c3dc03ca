#pragma once
// Baseband file types that device management expects, by number, for its log lines.

// "FileType::FILETYPE_PRI" for 0 ... "FileType::FILETYPE_UNKNOWN" for 13; "Unknown file type"
// above. The text is static.
const char* getFileTypeName(unsigned fileType);

#include "Telvane/Source/DeviceManagement/FileType.h"

#include <array>

namespace {
constexpr std::array<const char*, 14> kFileTypeNames = {
    "FileType::FILETYPE_PRI",          "FileType::FILETYPE_PRI_2",           "FileType::FILETYPE_DM",
    "FileType::FILETYPE_PRL",          "FileType::FILETYPE_CSIM_PROVOBJ",    "FileType::FILETYPE_CSIM_COVERAGEOBJ",
    "FileType::FILETYPE_EFS",          "FileType::FILETYPE_GRI",             "FileType::FILETYPE_DMU",
    "FileType::FILETYPE_ATTACH_APN",   "FileType::FILETYPE_ATTACH_APN_2",    "FileType::FILETYPE_IMSI_SWITCH",
    "FileType::FILETYPE_MULTI_PDN",    "FileType::FILETYPE_UNKNOWN",
};
}  // namespace

const char* getFileTypeName(unsigned fileType) {
    return fileType < kFileTypeNames.size() ? kFileTypeNames[fileType] : "Unknown file type";
}

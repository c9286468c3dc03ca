#include "kestros/bundle/SectionData.h"

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "kestros/log/Log.h"

namespace kestros::bundle {

namespace {

bool readAt(int fd, uint64_t offset, void* out, size_t length) {
    size_t done = 0;
    while (done < length) {
        ssize_t n = ::pread(fd, static_cast<char*>(out) + done, length - done, off_t(offset + done));
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

uintptr_t mainImageBias() {
    uintptr_t bias = 0;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) -> int {
            // The first object reported is the program itself.
            *static_cast<uintptr_t*>(data) = info->dlpi_addr;
            return 1;
        },
        &bias);
    return bias;
}

}  // namespace

const uint8_t* getsectiondata(const char*, const char* sectionName, unsigned long* size) {
    if (size) *size = 0;
    if (!sectionName || !*sectionName) return nullptr;
    int fd = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    const uint8_t* result = nullptr;
    unsigned long resultSize = 0;
    do {
        struct stat st {};
        if (::fstat(fd, &st) != 0) break;
        const uint64_t fileSize = uint64_t(st.st_size);
        Elf64_Ehdr eh{};
        if (!readAt(fd, 0, &eh, sizeof eh) || std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 ||
            eh.e_ident[EI_CLASS] != ELFCLASS64 || eh.e_shentsize != sizeof(Elf64_Shdr) || eh.e_shstrndx >= eh.e_shnum)
            break;
        if (eh.e_shoff > fileSize || uint64_t(eh.e_shnum) * sizeof(Elf64_Shdr) > fileSize - eh.e_shoff) break;
        std::vector<Elf64_Shdr> sections(eh.e_shnum);
        if (!readAt(fd, eh.e_shoff, sections.data(), sections.size() * sizeof(Elf64_Shdr))) break;
        const auto& names = sections[eh.e_shstrndx];
        if (names.sh_offset > fileSize || names.sh_size > fileSize - names.sh_offset || names.sh_size > (1u << 24)) break;
        std::string table(names.sh_size, '\0');
        if (!readAt(fd, names.sh_offset, table.data(), table.size())) break;
        for (const auto& s : sections) {
            if (s.sh_name >= table.size()) continue;
            // The table is zero-terminated within its bounds only when its last byte is.
            const char* name = table.c_str() + s.sh_name;
            if (std::strncmp(name, sectionName, table.size() - s.sh_name) != 0) continue;
            if (!(s.sh_flags & SHF_ALLOC) || s.sh_type == SHT_NOBITS || s.sh_size == 0) break;
            result = reinterpret_cast<const uint8_t*>(mainImageBias() + s.sh_addr);
            resultSize = static_cast<unsigned long>(s.sh_size);
            break;
        }
    } while (false);
    ::close(fd);
    if (size) *size = result ? resultSize : 0;
    return result;
}

}  // namespace kestros::bundle

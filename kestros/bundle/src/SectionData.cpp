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

struct Image {
    const void* address = nullptr;
    bool found = false;
    uintptr_t bias = 0;
    std::string file;
};

// The loaded object whose segments hold the address (the first one, the program, for none).
bool findImage(Image& image) {
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) -> int {
            auto* out = static_cast<Image*>(data);
            bool holds = out->address == nullptr;
            for (int i = 0; !holds && i < info->dlpi_phnum; ++i) {
                const auto& ph = info->dlpi_phdr[i];
                if (ph.p_type != PT_LOAD) continue;
                const uintptr_t begin = info->dlpi_addr + ph.p_vaddr;
                const uintptr_t at = reinterpret_cast<uintptr_t>(out->address);
                holds = at >= begin && at - begin < ph.p_memsz;
            }
            if (!holds) return 0;
            out->found = true;
            out->bias = info->dlpi_addr;
            // The program itself reports no name.
            out->file = info->dlpi_name && *info->dlpi_name ? info->dlpi_name : "/proc/self/exe";
            return 1;
        },
        &image);
    return image.found;
}

}  // namespace

const uint8_t* getsectiondata(const void* imageAddress, const char*, const char* sectionName, unsigned long* size) {
    if (size) *size = 0;
    if (!sectionName || !*sectionName) return nullptr;
    Image image;
    image.address = imageAddress;
    if (!findImage(image)) return nullptr;
    int fd = ::open(image.file.c_str(), O_RDONLY | O_CLOEXEC);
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
            result = reinterpret_cast<const uint8_t*>(image.bias + s.sh_addr);
            resultSize = static_cast<unsigned long>(s.sh_size);
            break;
        }
    } while (false);
    ::close(fd);
    if (size) *size = result ? resultSize : 0;
    return result;
}

}  // namespace kestros::bundle

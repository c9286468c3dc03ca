/*
 * Keeps pass packages as files whose names are derived from their contents, and lists them by
 * reading the directory back. addPassData checks the leading bytes, hashes the data into a file
 * name, writes the file and answers through the completion on success and refusal alike. Nothing
 * is cached in memory, so the directory is the whole record.
 */
#include "kestros/wallet/PassLibrary.h"

#include <algorithm>
#include <string_view>

#include "kestros/root/Files.h"
#include "kestros/root/Root.h"
#include "kestros/security/Digest.h"

namespace kestros::wallet {

namespace fs = std::filesystem;

namespace {
constexpr uint8_t kZipLocalHeader[] = {'P', 'K', 3, 4};

// Two lowercase digits per byte, high half first: 0x0A gives "0a", so a 32-byte SHA-256 digest
// becomes 64 characters.
std::string hex(std::span<const uint8_t> bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}
}  // namespace

PassLibrary& PassLibrary::sharedInstance() {
    static PassLibrary* library = new PassLibrary;
    return *library;
}

fs::path PassLibrary::directory() { return root::path("/var/mobile/Library/Passes/Cards"); }

void PassLibrary::addPassData(std::span<const uint8_t> data, const Completion& completion) {
    auto answer = [&](std::optional<Error> error, bool added) {
        if (completion) completion(error, added);
    };
    // The size test comes first because std::equal reads four bytes from data and would run past
    // the end of a shorter span.
    if (data.size() < sizeof kZipLocalHeader || !std::equal(std::begin(kZipLocalHeader), std::end(kZipLocalHeader), data.begin()))
        return answer(Error(kPassLibraryErrorDomain, kPassLibraryErrorInvalidData, "The data is not a pass package."), false);
    const fs::path file = directory() / (hex(security::sha256(data)) + ".pkpass");
    std::error_code ec;
    // The error_code overload does not throw on a file system failure; the result of the write
    // below decides what the caller hears.
    fs::create_directories(directory(), ec);
    auto written = root::writeFileAtomically(
        file, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()), 0600);
    if (!written.ok())
        return answer(Error(kPassLibraryErrorDomain, kPassLibraryErrorWriteFailed,
                            "The pass could not be stored: " + written.error().description()),
                      false);
    answer(std::nullopt, true);
}

std::vector<fs::path> PassLibrary::passes() const {
    std::vector<fs::path> out;
    std::error_code ec;
    // With ec given, a directory that does not exist yet yields an end iterator, so the result is
    // an empty list.
    for (const auto& e : fs::directory_iterator(directory(), ec))
        if (e.path().extension() == ".pkpass") out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace kestros::wallet

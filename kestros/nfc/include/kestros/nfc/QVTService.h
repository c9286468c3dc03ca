#pragma once

// The simulated secure user-authentication kernel service ("QuillonQVT"). Structure method 0
// takes a request record (an 8-byte header: the magic "QVTc" as a little-endian word, the command,
// a zero byte, two reserved zero bytes; then the command's fields) and answers a record of the
// command's exact size:
//   1 host challenge          request 8    answer 8   challenge
//   2 authorise               request 136  answer 12  validation kind (u32), cryptogram (8)
//   3 activation timeout      request 64   answer 10  timeout (u16), ZEZ (8)
//   4 authorisation random    request 40   answer 24  random (16), ZEZ (8)
//   5 efface the random       request 8    no answer
//   6 probe (host-random mode) request 8   no answer, refused unless probeAccepted
//   7 authorise with PIN      request 136  answer 28  validation kind, encrypted PIN (16), cryptogram
// A request of another size, a wrong header, an unknown command or an output capacity smaller
// than the answer is refused (kReturnBadArgument / kReturnUnsupported / kReturnNoSpace) and
// recorded all the same. Challenges, cryptograms and randoms are made by rule from the request
// and a counter (no keys: the framing is what is simulated).

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "kestros/nfc/KernelService.h"

namespace kestros::nfc::kernel {

inline constexpr const char* kQVTServiceName = "QuillonQVT";

class QVTService : public Service {
public:
    using Bytes = std::vector<uint8_t>;

    struct Settings {
        bool probeAccepted = true;
        // Validation kind answered to commands 2 and 7, by authorisation type; others get
        // defaultValidationKind.
        std::map<uint32_t, uint32_t> validationKinds;
        uint32_t defaultValidationKind = 1;
        uint16_t activationTimeout = 30;
        Return openResult = kReturnSuccess;
        // A command listed here answers this code instead of its answer.
        std::map<uint8_t, Return> commandResults;
        // A command listed here answers this many bytes (its answer cut or zero padded).
        std::map<uint8_t, size_t> answerSizes;
    };

    struct Request {
        uint32_t selector = 0;
        Bytes bytes;
    };

    static size_t requestSize(uint8_t command);  // 0 for an unknown command
    static size_t answerSize(uint8_t command);

    Settings settings() const;
    void setSettings(Settings settings);
    // Every structure call received, in order.
    std::vector<Request> requests() const;
    // Requests of one command (well-formed header), in order.
    std::vector<Bytes> requestsOf(uint8_t command) const;
    size_t opens() const;
    // Generation of the kernel-side authorisation random: raised by command 5.
    uint32_t randomGeneration() const;

    Return openUserClient(pid_t task, uint32_t type) override;
    Return callStructMethod(uint32_t selector, const uint8_t* in, size_t inSize, uint8_t* out,
                            size_t* outSize) override;

private:
    Bytes answerFor(uint8_t command, const uint8_t* in, size_t inSize);

    mutable std::mutex mutex_;
    Settings settings_;
    std::vector<Request> requests_;
    size_t opens_ = 0;
    uint64_t challenges_ = 0;
    uint32_t randomGeneration_ = 0;
};

}  // namespace kestros::nfc::kernel

#pragma once

// One dictation a client started, with the state of its two pieces of work that keep the daemon
// alive: the server's transcription and the audio file. While a state is not 0 the session holds
// one process transaction for it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "kestros/af/AFRequestInfo.h"

namespace kestros::af {
struct AFDictationOptions;
}

class VLDDictationSession {
public:
    // Transaction states.
    enum : int64_t { kTransactionNone = 0, kTransactionBeginning = 1, kTransactionActive = 2, kTransactionEnded = 3 };

    VLDDictationSession(std::string uuid, uint64_t timestamp, std::optional<std::string> languageCode,
                        std::shared_ptr<const kestros::af::AFDictationOptions> options,
                        std::optional<kestros::af::AFSpeechRequestOptions> speechRequestOptions);
    // Ends the transactions the session still holds.
    ~VLDDictationSession();
    VLDDictationSession(const VLDDictationSession&) = delete;
    VLDDictationSession& operator=(const VLDDictationSession&) = delete;

    const std::string& uuid() const { return uuid_; }
    uint64_t timestamp() const { return timestamp_; }
    const std::optional<std::string>& languageCode() const { return languageCode_; }
    const std::shared_ptr<const kestros::af::AFDictationOptions>& options() const { return options_; }
    const std::optional<kestros::af::AFSpeechRequestOptions>& speechRequestOptions() const {
        return speechRequestOptions_;
    }
    int64_t speechRecognitionTransactionState() const { return speechRecognitionTransactionState_; }
    int64_t audioFileIOTransactionState() const { return audioFileIOTransactionState_; }

    void _setSpeechRecognitionTransactionState(int64_t state);
    void _setAudioFileIOTransactionState(int64_t state);

    // Transactions all dictation sessions of the process hold now.
    static int64_t transactionCount();

private:
    const std::string uuid_;
    const uint64_t timestamp_;
    const std::optional<std::string> languageCode_;
    const std::shared_ptr<const kestros::af::AFDictationOptions> options_;
    const std::optional<kestros::af::AFSpeechRequestOptions> speechRequestOptions_;
    int64_t speechRecognitionTransactionState_ = kTransactionNone;
    int64_t audioFileIOTransactionState_ = kTransactionNone;
};

#include "velorad/Speech/VLDDictationSession.h"

#include <atomic>

#include "kestros/af/AFLog.h"
#include "kestros/qpc/Api.h"

using kestros::af::AFLog;
using kestros::af::AFLogContext;

namespace {

std::atomic<int64_t> gTransactionCount{0};

void beginTransaction(const char* willCall) {
    AFLog(6, AFLogContext::Speech, "{}", willCall);
    kestros::qpc::qpc_transaction_begin();
    const int64_t count = ++gTransactionCount;
    AFLog(6, AFLogContext::Speech, "Did call qpc_transaction_begin() with new QPC transaction count {}", count);
}

void endTransaction() {
    AFLog(6, AFLogContext::Speech, "Will call qpc_transaction_end()");
    kestros::qpc::qpc_transaction_end();
    const int64_t count = --gTransactionCount;
    AFLog(6, AFLogContext::Speech, "Did call qpc_transaction_end() with new QPC transaction count {}", count);
}

void setState(const char* function, int64_t& field, int64_t state, const char* willBegin) {
    AFLog(6, AFLogContext::Speech, "{} (oldState = {}, newState = {})", function, field, state);
    if (state == field) return;
    if (field == VLDDictationSession::kTransactionNone) beginTransaction(willBegin);
    field = state;
    if (state == VLDDictationSession::kTransactionNone) endTransaction();
}

}  // namespace

VLDDictationSession::VLDDictationSession(std::string uuid, uint64_t timestamp, std::optional<std::string> languageCode,
                                         std::shared_ptr<const kestros::af::AFDictationOptions> options,
                                         std::optional<kestros::af::AFSpeechRequestOptions> speechRequestOptions)
    : uuid_(std::move(uuid)), timestamp_(timestamp), languageCode_(std::move(languageCode)),
      options_(std::move(options)), speechRequestOptions_(std::move(speechRequestOptions)) {}

VLDDictationSession::~VLDDictationSession() {
    if (speechRecognitionTransactionState_ != kTransactionNone) endTransaction();
    if (audioFileIOTransactionState_ != kTransactionNone) endTransaction();
}

void VLDDictationSession::_setSpeechRecognitionTransactionState(int64_t state) {
    setState(__func__, speechRecognitionTransactionState_, state, "Will call qpc_transaction_begin()");
}

void VLDDictationSession::_setAudioFileIOTransactionState(int64_t state) {
    setState(__func__, audioFileIOTransactionState_, state, "will call qpc_transaction_begin()");
}

int64_t VLDDictationSession::transactionCount() { return gTransactionCount.load(); }

#pragma once

// Error domains and user-information keys of the errors the assistant daemon makes from the
// server's failure commands, shared by the daemon and its clients.

namespace kestros::af {

// A failed ACE command (its error code).
inline constexpr const char* AFVeloraAceErrorDomain = "AFVeloraAceErrorDomain";
// A speech failure of the server's recogniser (its error code).
inline constexpr const char* AFVeloraSpeechErrorDomain = "AFVeloraSpeechErrorDomain";
// A structured-dictation failure (its error code).
inline constexpr const char* AFVeloraStructuredDictationErrorDomain = "AFVeloraStructuredDictationErrorDomain";

// What the server tells the user about a failure, and the text it recognised before it failed.
inline constexpr const char* AFVeloraLocalizedFailureTitleKey = "AFVeloraLocalizedFailureTitle";
inline constexpr const char* AFVeloraLocalizedFailureDescriptionKey = "AFVeloraLocalizedFailureDescription";
inline constexpr const char* AFVeloraRecognitionKey = "AFVeloraRecognition";

}  // namespace kestros::af

#pragma once
// The stacked text converter of the telephony utility library: a source text and a stack of
// conversions, each pulling units from the one below (the lowest from the source). SMS codecs
// read a GSM 7-bit body with the stack hex->octets, octets->septets, GSM->codes, codes->UTF-8
// and write one with UTF-8->codes, codes->GSM, septets->octets, octets->hex.
//
// Codes are UTF-16 units; a character outside the basic plane is one code holding both
// surrogates (high surrogate in the upper 16 bits), so every conversion sees one code per
// character.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kestros::fku {

class StaticLogger;

class TextConverter {
public:
    enum Conversion : int {
        kOctetsToHex = 0,
        kHexToOctets = 1,
        kUtf8ToCodes = 2,
        kCodesToUtf8 = 3,
        kOctetsToSeptets = 4,
        kSeptetsToOctets = 5,
        kCodesToGsm7 = 6,
        kGsm7ToCodes = 7,
        kUcs2ToCodes = 8,
        kCodesToUcs2 = 9,
        kKsc5601ToCodes = 13,
    };
    // Classes 0-3 of the data coding scheme; kClassNone when it names none.
    enum MessageClass : int { kClass0 = 0, kClass1 = 1, kClass2 = 2, kClass3 = 3, kClassNone = 4 };
    enum MessageEncoding : int { kGsm7 = 0, k8Bit = 1, kUcs2 = 2, kKsc5601 = 3 };
    // How text becomes GSM 7-bit: the default alphabet, with Latin-1 letters folded onto it,
    // with the Turkish single shift table, or with Greek letters folded onto the capitals the
    // default alphabet has.
    enum Ucs2ToGsm7Tables : int { kDefaultTables = 0, kLatin1Tables = 1, kTurkishTables = 2, kGreekTables = 3 };
    // National language shift table identifiers.
    enum NationalLanguage : int { kNoNationalTable = 0, kTurkish = 1, kSpanish = 2, kPortuguese = 3 };

    static constexpr int kUnlimited = INT_MAX;
    static constexpr uint8_t kEscape = 0x1B;

    TextConverter();
    ~TextConverter();
    TextConverter(const TextConverter&) = delete;
    TextConverter& operator=(const TextConverter&) = delete;

    // Copies the text; consumption starts again at its first unit. The stack is kept.
    void setSource(const char* bytes, size_t length);
    void setSource(const std::string& text) { setSource(text.data(), text.size()); }

    // `count` limits the units the new conversion delivers. The arguments are the bit phase
    // (kinds 4 and 5), the table choice (kind 6) or the single shift table (kind 7); `third` is
    // kind 7's locking shift table.
    void pushConversion(Conversion kind, int first = 0, int count = kUnlimited, int third = 0);
    void popConversion();
    size_t depth() const { return layers_.size(); }

    // The next unit of the top conversion (the source itself with none); negative at the end or
    // when a unit cannot be read.
    int64_t nextCode();
    // Further units of the top conversion, at most `maximum`, each as one byte.
    std::string readChars(size_t maximum = SIZE_MAX);

    size_t getSourceCount() const { return position_; }
    size_t getSourceAvailableCount() const { return source_.size() - position_; }
    // Set when a conversion met a character or unit it could not represent (it then delivered a
    // substitute); cleared by setSource.
    bool exceptionOccurred() const { return exception_; }
    // The last n consumed source units, for dumps.
    std::string getBytesToCurrentOffset(size_t n) const;

    // Characters of a UTF-8 text, as UTF-16 units (a character outside the basic plane counts
    // two, as it takes two units in UCS-2 user data). Malformed bytes count one each.
    static size_t countCharactersInUtf8Message(const char* text, size_t length);
    // Septets the text needs in GSM 7-bit with the table choice (an escaped character counts two,
    // an unrepresentable one counts as its substitute, one).
    static size_t countSeptetsInMessage(const char* text, size_t length, Ucs2ToGsm7Tables table);
    // 7, or 14 when the character needs the escape; 7 for an unrepresentable one (substituted).
    static int getGsm7EncodedSize(uint32_t code, Ucs2ToGsm7Tables table);
    // True when the character has a GSM 7-bit form with the table choice.
    static bool isGsm7Encodable(uint32_t code, Ucs2ToGsm7Tables table);

    // TP-DCS as 3GPP TS 23.038 reads it. flagA: the scheme names a message class; flagB: the
    // message is marked for automatic deletion. 0x84 is the Korean carriers' KSC 5601 value.
    static void decodeSmsDataCodingScheme(int dcs, MessageClass& messageClass, MessageEncoding& encoding,
                                          bool& flagA, bool& compressed, bool& waitingPresent,
                                          bool& waitingActive, bool& flagB, const StaticLogger* logger = nullptr);

    // Printed name of a national language table ("GSM 7 bit default alphabet" for 0).
    static const char* nationalLanguageName(int id);

    struct Layer;

private:
    int64_t pull(size_t level);
    int sourceUnit();

    std::string source_;
    size_t position_ = 0;
    bool exception_ = false;
    std::vector<std::unique_ptr<Layer>> layers_;
};

}  // namespace kestros::fku

namespace fku = ::kestros::fku;

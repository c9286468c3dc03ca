#include "kestros/vco/VCOConstants.h"

#include <array>
#include <utility>

namespace kestros::vco {

namespace {
constexpr std::array<std::pair<VCOSCodec, std::string_view>, 9> kCodecs = {{
    {VCOSCodecPCM_Mono_16Bit_8000Hz, VCOSCodecPCM_Mono_16Bit_8000HzValue},
    {VCOSCodecPCM_Mono_16Bit_11025Hz, VCOSCodecPCM_Mono_16Bit_11025HzValue},
    {VCOSCodecPCM_Mono_16Bit_16000Hz, VCOSCodecPCM_Mono_16Bit_16000HzValue},
    {VCOSCodecPCM_Mono_16Bit_22050Hz, VCOSCodecPCM_Mono_16Bit_22050HzValue},
    {VCOSCodecPCM_Mono_16Bit_32000Hz, VCOSCodecPCM_Mono_16Bit_32000HzValue},
    {VCOSCodecSpeex_NB_Quality7, VCOSCodecSpeex_NB_Quality7Value},
    {VCOSCodecSpeex_WB_Quality8, VCOSCodecSpeex_WB_Quality8Value},
    {VCOSCodecOPUS_Mono_8000Hz, VCOSCodecOPUS_Mono_8000HzValue},
    {VCOSCodecOPUS_Mono_16000Hz, VCOSCodecOPUS_Mono_16000HzValue},
}};
}  // namespace

std::optional<VCOSCodec> VCOSCodecForString(std::string_view name) {
    for (const auto& [codec, text] : kCodecs)
        if (text == name) return codec;
    return std::nullopt;
}

std::string_view VCOSCodecName(int64_t codec) {
    for (const auto& [c, text] : kCodecs)
        if (c == codec) return text;
    return {};
}

}  // namespace kestros::vco

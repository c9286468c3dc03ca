// What a server sends on the stream, from its response header on, as the daemon reads it: any
// bytes, split into reads of any size, end in objects, a reported error or more waiting, never in
// a crash; the end is handled once and nothing is read after it.
#include <algorithm>
#include <memory>
#include <span>

#include "FuzzSupport.h"
#include "kestros/af/AFLog.h"
#include "kestros/af/AFPreferences.h"
#include "velorad/Connection/VLDAceStream.h"

namespace {

struct Delegate : VLDAceStreamDelegate {
    size_t objects = 0, errors = 0, ends = 0;
    void aceStreamDidReceiveAceObject(const kestros::vco::AceObjectPtr& o) override {
        if (!o) kestros::fuzz::fail("a null object was handed on");
        ++objects;
    }
    void aceStreamDidEncounterError(const kestros::Error&) override { ++errors; }
    void aceStreamDidReceiveEnd() override { ++ends; }
};

// The read stream: everything is there at once, so reads fill the whole scratch buffer and gather.
struct WholeInputSource : VLDAceReadSource {
    std::span<const uint8_t> in;
    size_t at = 0;
    long read(uint8_t* buffer, size_t length) override {
        const size_t n = std::min(length, in.size() - at);
        std::copy(in.begin() + static_cast<long>(at), in.begin() + static_cast<long>(at + n), buffer);
        at += n;
        return static_cast<long>(n);
    }
    bool hasBytesAvailable() const override { return at < in.size(); }
};

void checkAfter(const Delegate& delegate, const VLDAceStream& stream) {
    if (delegate.ends > 1) kestros::fuzz::fail("the end was handled twice");
    if (stream.hasReceivedEnd() && stream.bufferedInputData()) kestros::fuzz::fail("input was kept after the end");
}

std::unique_ptr<VLDAceStream> openedStream(const std::shared_ptr<Delegate>& delegate) {
    auto stream = std::make_unique<VLDAceStream>(delegate);
    stream->prepareForStreamOpen();
    stream->sendProviderHeader({});
    VLDAceRequestHeaderInfo info;
    info.url = *kestros::net::Url::parse("https://ace.fuzz.invalid/ace");
    stream->initializeAndSendBufferedGeneralOutputData(info);
    return stream;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > kestros::fuzz::kMaxInput) return 0;
    (void)kestros::fuzz::temporaryRoot();
    // The first byte sets the read size, so that every split of headers and packets is tried.
    const size_t step = size_t(data[0]) + 1;
    std::span<const uint8_t> in(data + 1, size - 1);

    auto delegate = std::make_shared<Delegate>();
    auto stream = openedStream(delegate);
    for (size_t at = 0; at < in.size(); at += step) {
        stream->handleReceivedData(in.subspan(at, std::min(step, in.size() - at)));
        if (delegate->errors) break;  // the connection closes on the first error
    }
    checkAfter(*delegate, *stream);

    // The same bytes read from a stream in one event, with received objects kept as files under
    // names the server chose.
    kestros::af::_RIVevodazuvudSetValueForKey(kestros::af::kAFLogParsedCommandObjectsKey, kestros::plist::Value(true));
    auto whole = std::make_shared<Delegate>();
    auto wholeStream = openedStream(whole);
    WholeInputSource source;
    source.in = in;
    wholeStream->readStreamHasBytesAvailable(source);
    checkAfter(*whole, *wholeStream);
    if (!delegate->errors && !whole->errors && whole->objects != delegate->objects)
        kestros::fuzz::fail("reading at once gave other objects than reading in pieces");
    return 0;
}

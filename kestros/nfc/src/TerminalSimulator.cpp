#include "kestros/nfc/TerminalSimulator.h"

#include <charconv>
#include <sstream>

#include "kestros/dispatch/Semaphore.h"
#include "kestros/nfc/Driver.h"
#include "kestros/nfc/DriverControl.h"
#include "kestros/nfc/DriverScenario.h"

namespace kestros::nfc {

namespace {

constexpr const char* kDomain = "kestros.nfc.terminal";

Error bad(const std::string& what) { return Error(kDomain, 1, what); }

void put16(Bytes& b, uint16_t v) {
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}

// n digits of BCD, most significant first, in n/2 bytes.
Bytes bcd(uint64_t value, size_t digits) {
    Bytes out(digits / 2, 0);
    for (size_t i = out.size(); i-- > 0;) {
        uint8_t low = uint8_t(value % 10);
        value /= 10;
        uint8_t high = uint8_t(value % 10);
        value /= 10;
        out[i] = uint8_t(high << 4 | low);
    }
    return out;
}

void putTLV(Bytes& out, std::initializer_list<uint8_t> tag, const Bytes& value) {
    out.insert(out.end(), tag);
    out.push_back(uint8_t(value.size()));  // every value here is under 128 bytes
    out.insert(out.end(), value.begin(), value.end());
}

// Digits alone, at most maxDigits of them, no sign and no spaces.
std::optional<uint64_t> decimal(std::string_view w, size_t maxDigits) {
    if (w.empty() || w.size() > maxDigits) return std::nullopt;
    uint64_t v = 0;
    auto [end, ec] = std::from_chars(w.data(), w.data() + w.size(), v);
    if (ec != std::errc() || end != w.data() + w.size()) return std::nullopt;
    return v;
}

std::optional<uint16_t> hex16(std::string_view w, size_t maxDigits) {
    if (w.empty() || w.size() > maxDigits) return std::nullopt;
    unsigned v = 0;
    auto [end, ec] = std::from_chars(w.data(), w.data() + w.size(), v, 16);
    if (ec != std::errc() || end != w.data() + w.size()) return std::nullopt;
    return uint16_t(v);
}

DriverEvent slotEvent(uint32_t slot) {
    DriverEvent e;
    e.slot = slot;
    return e;
}

TerminalStep eventStep(DriverEvent e) {
    TerminalStep s;
    s.event = std::move(e);
    return s;
}

TerminalStep waitStep(std::chrono::milliseconds d) {
    TerminalStep s;
    s.kind = TerminalStep::Kind::Wait;
    s.wait = d;
    return s;
}

}  // namespace

Bytes transactionStartPayload(uint16_t selectStatus) {
    Bytes b = {0x01, 0x01};
    put16(b, selectStatus);
    return b;
}

Bytes transactionEndPayload(const PaymentScript& p) {
    Bytes b = {0x02, 0x01};
    put16(b, p.status);
    put16(b, p.command);
    Bytes id = p.transactionIdentifier;
    id.resize(32, 0x00);
    b.insert(b.end(), id.begin(), id.end());
    put16(b, p.result);
    put16(b, p.informative);
    Bytes children;
    putTLV(children, {0x9F, 0x02}, bcd(p.amount, kMaxAmountDigits));
    if (p.currency != 0) putTLV(children, {0x5F, 0x2A}, bcd(p.currency, 4));
    if (p.hasType) putTLV(children, {0x9C}, Bytes{p.type});
    putTLV(b, {0xE1}, children);
    return b;
}

std::vector<TerminalStep> paymentSteps(const PaymentScript& p) {
    using std::chrono::milliseconds;
    std::vector<TerminalStep> steps;
    DriverEvent field = slotEvent(kNFCallbackFieldChange);
    field.fieldPresent = 1;
    steps.push_back(eventStep(field));
    DriverEvent technology = slotEvent(kNFCallbackTechnology);
    technology.technology[0] = 1;  // a payment terminal polls type A first
    steps.push_back(eventStep(technology));
    DriverEvent select = slotEvent(kNFCallbackSelect);
    select.aid = p.aid;
    steps.push_back(eventStep(select));
    DriverEvent start = slotEvent(kNFCallbackTransaction);
    start.aid = p.aid;
    start.payload = transactionStartPayload(p.selectStatus);
    steps.push_back(eventStep(start));
    steps.push_back(waitStep(milliseconds(20)));
    // The applet's last answer leaves, the applet reports the end, then its operation ends.
    steps.push_back(eventStep(slotEvent(kNFCallbackRAPDUSent)));
    DriverEvent end = slotEvent(kNFCallbackTransaction);
    end.aid = p.aid;
    end.payload = transactionEndPayload(p);
    steps.push_back(eventStep(end));
    steps.push_back(waitStep(milliseconds(20)));
    steps.push_back(eventStep(slotEvent(kNFCallbackEndOfOperation)));
    if (p.leavesField) {
        steps.push_back(waitStep(milliseconds(50)));
        DriverEvent off = slotEvent(kNFCallbackFieldChange);
        off.fieldPresent = 0;
        steps.push_back(eventStep(off));
    }
    return steps;
}

Result<PaymentScript> parsePaymentArguments(std::span<const std::string> w) {
    if (w.size() < 3) return bad("\"pay\" takes AID MINOR CURRENCY [key=HEX]... [stay]");
    PaymentScript p;
    auto aid = bytesFromHex(w[0]);
    if (!aid || aid->empty() || aid->size() > 16) return bad("applet identifier \"" + w[0].substr(0, 64) + "\" is not 1 to 16 bytes of hex");
    p.aid = std::move(*aid);
    // Counted before conversion: the terminal's field holds twelve digits.
    auto amount = decimal(w[1], kMaxAmountDigits);
    if (!amount) return bad("amount \"" + w[1].substr(0, 64) + "\" is not 1 to 12 decimal digits of minor units");
    p.amount = *amount;
    auto currency = decimal(w[2], 3);
    if (!currency) return bad("currency \"" + w[2].substr(0, 64) + "\" is not a numeric code of up to 3 digits");
    p.currency = uint16_t(*currency);
    for (size_t i = 3; i < w.size(); ++i) {
        const std::string& option = w[i];
        if (option == "stay") {
            p.leavesField = false;
            continue;
        }
        size_t eq = option.find('=');
        if (eq == std::string::npos) return bad("unknown payment option \"" + option.substr(0, 64) + "\"");
        std::string key = option.substr(0, eq), value = option.substr(eq + 1);
        if (key == "type") {
            if (value == "none") {
                p.hasType = false;
                continue;
            }
            auto v = hex16(value, 2);
            if (!v) return bad("type is one byte of hex or none");
            p.type = uint8_t(*v);
            continue;
        }
        if (key == "id") {
            auto id = bytesFromHex(value);
            if (!id || id->size() != 32) return bad("id is 32 bytes of hex");
            p.transactionIdentifier = std::move(*id);
            continue;
        }
        uint16_t* field = key == "select"        ? &p.selectStatus
                          : key == "status"      ? &p.status
                          : key == "command"     ? &p.command
                          : key == "result"      ? &p.result
                          : key == "informative" ? &p.informative
                                                 : nullptr;
        if (!field) return bad("unknown payment option \"" + key.substr(0, 64) + "\"");
        auto v = hex16(value, 4);
        if (!v) return bad(key + " is two bytes of hex");
        *field = *v;
    }
    return p;
}

Result<std::vector<TerminalStep>> parseTerminalScript(std::string_view text) {
    std::vector<TerminalStep> steps;
    std::chrono::milliseconds waited{0};
    size_t number = 0;
    size_t start = 0;
    while (start <= text.size()) {
        size_t nl = text.find('\n', start);
        std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        start = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
        ++number;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        auto at = [number](const std::string& what) { return bad("line " + std::to_string(number) + ": " + what); };
        std::vector<std::string> w;
        {
            std::istringstream in{std::string(line)};
            std::string word;
            while (in >> word) w.push_back(word);
        }
        if (w.empty() || w[0][0] == '#') continue;
        if (w[0] == "wait" && w.size() >= 2 && w[1] == "reader") {
            auto ms = w.size() == 2 ? std::optional<uint64_t>(kDefaultReaderWait.count())
                      : w.size() == 3 ? decimal(w[2], 5)
                                      : std::nullopt;
            if (!ms) return at("\"wait reader\" takes at most milliseconds");
            waited += std::chrono::milliseconds(*ms);
            if (waited > kMaxTerminalWait) return at("the script waits longer than 30 s in all");
            TerminalStep s = waitStep(std::chrono::milliseconds(*ms));
            s.kind = TerminalStep::Kind::WaitReader;
            steps.push_back(std::move(s));
        } else if (w[0] == "wait") {
            auto ms = w.size() == 2 ? decimal(w[1], 5) : std::nullopt;
            if (!ms) return at("\"wait\" takes milliseconds");
            waited += std::chrono::milliseconds(*ms);
            if (waited > kMaxTerminalWait) return at("the script waits longer than 30 s in all");
            steps.push_back(waitStep(std::chrono::milliseconds(*ms)));
        } else if (w[0] == "pay") {
            auto p = parsePaymentArguments(std::span(w).subspan(1));
            if (!p.ok()) return at(p.error().localizedDescription());
            for (auto& s : paymentSteps(*p)) {
                if (s.kind == TerminalStep::Kind::Wait) waited += s.wait;
                steps.push_back(std::move(s));
            }
            if (waited > kMaxTerminalWait) return at("the script waits longer than 30 s in all");
        } else {
            auto c = parseControlCommand(std::span(reinterpret_cast<const uint8_t*>(line.data()), line.size()));
            if (!c.ok()) return at(c.error().localizedDescription());
            if (c->kind == ControlCommand::Kind::Event) {
                steps.push_back(eventStep(std::move(c->event)));
            } else if (c->kind == ControlCommand::Kind::ReaderLeaves) {
                TerminalStep s;
                s.kind = TerminalStep::Kind::ReaderLeaves;
                steps.push_back(std::move(s));
            } else {
                return at("\"" + w[0].substr(0, 64) + "\" is not a terminal step");
            }
        }
        if (steps.size() > kMaxTerminalSteps) return at("more than 512 steps");
    }
    if (steps.empty()) return bad("the script has no step");
    return steps;
}

Status runTerminalSteps(const std::vector<TerminalStep>& steps) {
    auto& sim = DriverSimulator::shared();
    for (const TerminalStep& s : steps) {
        switch (s.kind) {
            case TerminalStep::Kind::Event:
                if (!sim.inject(s.event)) return bad("no controller stack is loaded");
                sim.waitUntilDelivered();
                break;
            case TerminalStep::Kind::ReaderLeaves:
                sim.readerLeaves();
                break;
            case TerminalStep::Kind::WaitReader:
                if (!sim.waitUntilReadersLeft(s.wait))
                    return bad("the reader was still in the field after " + std::to_string(s.wait.count()) + " ms");
                break;
            case TerminalStep::Kind::Wait: {
                // Nothing signals it: a pause on the process clock (the manual one in tests).
                dispatch::Semaphore pause;
                pause.wait(s.wait);
                break;
            }
        }
    }
    return {};
}

}  // namespace kestros::nfc

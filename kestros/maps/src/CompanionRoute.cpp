/*
 * Converts companion route details and route status to and from a tagged binary record, and builds
 * companion steps from composed route steps. Reading starts at initWithData, which checks the size
 * and fills a new object field by field; nested messages go through a matching read function that
 * sees just their own bytes. Every field reader answers Handled, Skip or Fail, and a Fail anywhere
 * below makes initWithData return null. Writing mirrors this from data() down, so a field number
 * must be changed in both directions and in the table below together. Size and count limits are
 * applied while reading.
 */
#include "kestros/maps/CompanionRoute.h"

#include <algorithm>
#include <cstring>

#include "RecordReading.h"
#include "kestros/maps/ComposedRoute.h"

// Wire layout (our own field numbers):
//
// details      1 route id bytes, 2 name, 3 can navigate bool, 4 transport type, 5 synthetic bool,
//              6 distance double, 7 expected time double, 8 origin (map item storage),
//              9 destination (map item storage), 10 steps (repeated step), 11 coordinates (packed
//              doubles, repeated runs append), 12 transit route
// step         1 step id, 2 road name, 3 intersection name, 4 toward name, 5 destination name,
//              6 exit number, 7 distance double, 8 expected time double, 9 start coordinate
//              index, 10 walk step, 11 drive step, 12 ferry step (maneuver; the last one read wins)
// maneuver     1 maneuver type, 2 transport type, 3 junction type, 4 junction elements (repeated,
//              16 bytes each), 5 driving side, 6 shield type, 7 shield text
// status       1 route id bytes, 2 feedback type, 3 step id, 4 effective step id, 5 timestamp
//              double, 6 selected ride indices (packed or single varints), 7 route coordinate
//              index, 8 distance to maneuver, 9 remaining distance, 10 remaining time (doubles)
// transit      1 legs, 2 steps, 3 stops, 4 stations (all repeated)
// leg          1 kind, 2 start step index, 3 step count, 4 ride options (repeated), 5 selected
// ride option  1 line name, 2 route detail artworks (repeated), 3 boarding instructions,
//              4 departure time double
// transit step 1 kind, 2 step id, 3 transport type, 4 maneuver, 5 instructions, 6 time zone,
//              7 stepping artwork (repeated), 8 origin stop id, 9 arrival info {1 destination
//              location}, 10 start coordinate index, 11 distance double
// stop         1 muid, 2 station id, 3 name          station  1 muid, 2 name
// instructions 1 sign, 2 list (instruction), 3 departure bar, 4 count stops (formatted string)
// instruction  1 commands, 2 details, 3 notices (repeated formatted string)
// formatted    1 format string, 2 tokens (repeated {1 type, 2 token, 3 value 1, 4 value 2,
//              5 price {1 currency code, 2 value double}})
// artwork      1 source type, 2 shield {1 text, 2 colour, 3 type}, 3 icon {1 carto id,
//              2 default transit type}, 4 routing incident badge bool

namespace kestros::maps {

namespace {

using pb::Reader;
using pb::Writer;

using detail::readDouble;
using detail::readLD;
using detail::readListElement;
using detail::Step;
using detail::writeDouble;
using detail::writeEmbedded;
using detail::writeString;

// A companion record with a key that does not read is refused whole: it came from the phone.
template <class F>
bool readRecord(std::span<const uint8_t> bytes, F&& field) {
    // The nested readers below come through here as well, so a bad key inside an embedded message
    // makes that message fail, and its parent with it.
    return detail::readRecord(bytes, std::forward<F>(field), detail::BadKey::Strict);
}

// A field with an unexpected wire type comes back from readLD with a step other than Handled and
// is passed on with out untouched. The length is checked before the copy, so an oversized text
// costs no allocation. The limit counts bytes, not characters.
Step readString(uint8_t wire, Reader& r, std::string& out) {
    std::span<const uint8_t> s;
    const Step st = readLD(wire, r, s);
    if (st != Step::Handled) return st;
    if (s.size() > kMaxCompanionTextBytes) return Step::Fail;
    out.assign(s.begin(), s.end());
    return st;
}

// Reads into a local first, so a skipped or failed field leaves the optional as it was. An empty
// text that was sent still sets it, which keeps "empty" apart from "absent".
Step readString(uint8_t wire, Reader& r, std::optional<std::string>& out) {
    std::string s;
    const Step st = readString(wire, r, s);
    if (st == Step::Handled) out = std::move(s);
    return st;
}

// The id is raw bytes and is not checked for content, just for length. A repeated field replaces
// the earlier id, because assign overwrites the vector.
Step readRouteID(uint8_t wire, Reader& r, std::vector<uint8_t>& out) {
    std::span<const uint8_t> s;
    const Step st = readLD(wire, r, s);
    if (st != Step::Handled) return st;
    if (s.size() > kMaxRouteIDBytes) return Step::Fail;
    out.assign(s.begin(), s.end());
    return st;
}

// A place's name is shown as the destination's; its other texts are not laid out here.
bool placeNameFits(const GeoMapItemStorage& place) {
    // A place without a name passes; the limit applies to a name that is there.
    const auto& name = place.geoMapItem().name;
    return !name || name->size() <= kMaxCompanionTextBytes;
}

// A wrong wire type gives Skip before anything is consumed from the reader. A varint that is cut
// off or malformed sets the reader's error, which is why hasError is looked at after the read and
// before the value is used.
Step readVarint(uint8_t wire, Reader& r, uint64_t& out) {
    if (wire != pb::kWireVarint) return Step::Skip;
    out = r.readVarint();
    return r.hasError() ? Step::Fail : Step::Handled;
}

// Serves the integer fields of different widths. A value too wide for T is cut down rather than
// refused: 4294967297 (2^32 + 1) read into a uint32_t gives 1.
template <class T>
Step readInt(uint8_t wire, Reader& r, T& out) {
    uint64_t v = 0;
    const Step st = readVarint(wire, r, v);
    if (st == Step::Handled) out = T(v);  // the low bits, as a field of that width is read
    return st;
}

// Chosen over the plain overload for optional fields, being the more specialised template. The
// value goes through a local, so the optional is set when a field was really read, zero included.
template <class T>
Step readInt(uint8_t wire, Reader& r, std::optional<T>& out) {
    T v{};
    const Step st = readInt(wire, r, v);
    if (st == Step::Handled) out = v;
    return st;
}

// Negative numbers are commonly sent as a varint sign-extended to 64 bits. Taking the low 32 bits
// restores them: -1 arrives as 0xFFFFFFFFFFFFFFFF, becomes 0xFFFFFFFF and then -1 again.
Step readInt32(uint8_t wire, Reader& r, int32_t& out) {
    uint64_t v = 0;
    const Step st = readVarint(wire, r, v);
    if (st == Step::Handled) out = int32_t(uint32_t(v));
    return st;
}

Step readInt32(uint8_t wire, Reader& r, std::optional<int32_t>& out) {
    int32_t v = 0;
    const Step st = readInt32(wire, r, v);
    if (st == Step::Handled) out = v;
    return st;
}

// Any non-zero varint counts as true, so a sender does not have to use exactly 1.
Step readBool(uint8_t wire, Reader& r, bool& out) {
    uint64_t v = 0;
    const Step st = readVarint(wire, r, v);
    if (st == Step::Handled) out = v != 0;
    return st;
}

// Reads a nested message that may appear at most once in the result. If the field comes twice, the
// second is read into the same object: its single fields overwrite, its list fields append, and
// fields it lacks keep their earlier values. On failure out may be half filled, which is harmless
// to callers because Fail discards the whole record.
template <class T, class ReadOne>
Step readEmbedded(uint8_t wire, Reader& r, std::optional<T>& out, ReadOne&& readOne) {
    std::span<const uint8_t> s;
    const Step st = readLD(wire, r, s);
    if (st != Step::Handled) return st;
    if (!out) out.emplace();
    return readOne(s, *out) ? Step::Handled : Step::Fail;
}

// An unset optional adds no field, so the other side's optional stays unset too. A set zero is
// still handed to the writer.
void writeInt32(Writer& w, uint32_t field, const std::optional<int32_t>& v) {
    if (v) w.writeInt32(field, *v);
}

void writeUInt32(Writer& w, uint32_t field, const std::optional<uint32_t>& v) {
    if (v) w.writeUInt32(field, *v);
}

// ---- maneuver steps ----

bool readManeuver(std::span<const uint8_t> bytes, GeoCompanionManeuverStep& m) {
    // The kind is not a field of this message. The caller sets it from the number of the field
    // that holds the message, and also presets the transport type, which field 2 then overrides.
    return readRecord(bytes, [&](uint32_t n, uint8_t wire, Reader& r) {
        switch (n) {
            case 1: return readInt32(wire, r, m.maneuverType);
            case 2: return readInt32(wire, r, m.transportType);
            case 3: return readInt32(wire, r, m.junctionType);
            case 4:
                return readListElement(wire, r, m.junctionElements, kMaxJunctionElements,
                                   [](std::span<const uint8_t> s, GeoJunctionElement& e) {
                                       // An element is a fixed block of bytes, so any other length
                                       // is refused; a shorter one would leave part of the array
                                       // unset and a longer one would run past its end.
                                       if (s.size() != e.bytes.size()) return false;
                                       std::copy(s.begin(), s.end(), e.bytes.begin());
                                       return true;
                                   });
            case 5: return readInt32(wire, r, m.drivingSide);
            case 6: return readInt32(wire, r, m.shieldType);
            case 7: return readString(wire, r, m.shieldText);
            default: return Step::Skip;
        }
    });
}

void writeManeuver(Writer& w, const GeoCompanionManeuverStep& m) {
    // The field number is what tells the reader the kind: walk goes out as 10, ferry as 12 and
    // every remaining kind as 11. GeoCompanionStep::readFrom turns the number back into the kind.
    const uint32_t field = m.kind == GeoCompanionManeuverKind::Walk ? 10 : m.kind == GeoCompanionManeuverKind::Ferry ? 12 : 11;
    writeEmbedded(w, field, [&](Writer& in) {
        writeInt32(in, 1, m.maneuverType);
        // Written for each kind, since the reader presets walking for field 10 and automobile for
        // 11 and 12. A ferry step that left this out would come back as automobile.
        in.writeInt32(2, m.transportType);
        writeInt32(in, 3, m.junctionType);
        for (const auto& e : m.junctionElements) in.writeBytes(4, e.bytes);
        writeInt32(in, 5, m.drivingSide);
        writeInt32(in, 6, m.shieldType);
        writeString(in, 7, m.shieldText);
    });
}

// ---- transit data ----

bool readFormatted(std::span<const uint8_t> bytes, GeoFormattedString& f) {
    // Fields 1 and 2 may come in any order. Tokens are appended in the order they arrive, up to
    // kMaxFormatTokens, and the format string is replaced if it is sent again.
    return readRecord(bytes, [&](uint32_t n, uint8_t wire, Reader& r) {
        if (n == 1) return readString(wire, r, f.formatString);
        if (n != 2) return Step::Skip;
        return readListElement(wire, r, f.formatTokens, kMaxFormatTokens, [](std::span<const uint8_t> s, GeoFormatToken& t) {
            // Each nesting level has its own field number, wire type and reader (tn, tw, tr here,
            // pn, pw, pr below). Passing the outer reader by mistake would consume bytes of the
            // enclosing message.
            return readRecord(s, [&](uint32_t tn, uint8_t tw, Reader& tr) {
                switch (tn) {
                    case 1: return readInt32(tw, tr, t.type);
                    case 2: return readString(tw, tr, t.token);
                    case 3: return readInt(tw, tr, t.value1);
                    case 4: return readInt(tw, tr, t.value2);
                    case 5:
                        // The price object comes into being when field 5 is met, so a token
                        // without a price keeps priceValue unset and writeFormatted leaves the
                        // field out again.
                        return readEmbedded(tw, tr, t.priceValue, [](std::span<const uint8_t> ps, GeoFormatPrice& p) {
                            return readRecord(ps, [&](uint32_t pn, uint8_t pw, Reader& pr) {
                                if (pn == 1) return readString(pw, pr, p.currencyCode);
                                if (pn == 2) return readDouble(pw, pr, p.value);
                                return Step::Skip;
                            });
                        });
                    default: return Step::Skip;
                }
            });
        });
    });
}

// The format string and the four plain token fields are passed to the writer whatever their value;
// the price alone depends on being set. Tokens keep their list order.
void writeFormatted(Writer& w, uint32_t field, const GeoFormattedString& f) {
    writeEmbedded(w, field, [&](Writer& in) {
        in.writeString(1, f.formatString);
        for (const auto& t : f.formatTokens)
            writeEmbedded(in, 2, [&](Writer& tw) {
                tw.writeInt32(1, t.type);
                tw.writeString(2, t.token);
                tw.writeUInt32(3, t.value1);
                tw.writeUInt32(4, t.value2);
                if (t.priceValue)
                    writeEmbedded(tw, 5, [&](Writer& pw) {
                        pw.writeString(1, t.priceValue->currencyCode);
                        pw.writeDouble(2, t.priceValue->value);
                    });
            });
    });
}

// The three lists are filled independently, and kMaxFormattedStrings applies to each of them, not
// to their sum.
bool readInstruction(std::span<const uint8_t> bytes, GeoTransitInstruction& i) {
    return readRecord(bytes, [&](uint32_t n, uint8_t wire, Reader& r) {
        switch (n) {
            case 1: return readListElement(wire, r, i.commands, kMaxFormattedStrings, readFormatted);
            case 2: return readListElement(wire, r, i.details, kMaxFormattedStrings, readFormatted);
            case 3: return readListElement(wire, r, i.notices, kMaxFormattedStrings, readFormatted);
            default: return Step::Skip;
        }
    });
}

void writeInstruction(Writer& w, uint32_t field, const GeoTransitInstruction& i) {
    writeEmbedded(w, field, [&](Writer& in) {
        for (const auto& f : i.commands) writeFormatted(in, 1, f);
        for (const auto& f : i.details) writeFormatted(in, 2, f);
        for (const auto& f : i.notices) writeFormatted(in, 3, f);
    });
}

// Each part is optional and is created when its field appears, so a set with just a departure bar
// has the other three unset. The sign and list texts share one message type and are told apart by
// field number.
bool readInstructionSet(std::span<const uint8_t> bytes, GeoInstructionSet& s) {
    return readRecord(bytes, [&](uint32_t n, uint8_t wire, Reader& r) {
        switch (n) {
            case 1: return readEmbedded(wire, r, s.transitSignInstruction, readInstruction);
            case 2: return readEmbedded(wire, r, s.transitListInstruction, readInstruction);
            case 3: return readEmbedded(wire, r, s.departureBar, readFormatted);
            case 4: return readEmbedded(wire, r, s.countStops, readFormatted);
            default: return Step::Skip;
        }
    });
}

void writeInstructionSet(Writer& w, uint32_t field, const GeoInstructionSet& s) {
    writeEmbedded(w, field, [&](Writer& in) {
        if (s.transitSignInstruction) writeInstruction(in, 1, *s.transitSignInstruction);
        if (s.transitListInstruction) writeInstruction(in, 2, *s.transitListInstruction);
        if (s.departureBar) writeFormatted(in, 3, *s.departureBar);
        if (s.countStops) writeFormatted(in, 4, *s.countStops);
    });
}

// Shield and icon are read independently of the source type and of each other, so both can be set
// on one artwork. Their fields may also come before the source type, which is why nothing is
// compared here.
bool readArtwork(std::span<const uint8_t> bytes, GeoArtworkDataSource& a) {
    return readRecord(bytes, [&](uint32_t n, uint8_t wire, Reader& r) {
        switch (n) {
            case 1: return readInt32(wire, r, a.artworkSourceType);
            case 2:
                return readEmbedded(wire, r, a.shieldDataSource, [](std::span<const uint8_t> s, GeoShieldDataSource& d) {
                    return readRecord(s, [&](uint32_t sn, uint8_t sw, Reader& sr) {
                        if (sn == 1) return readString(sw, sr, d.shieldText);
                        if (sn == 2) return readString(sw, sr, d.shieldColorString);
                        if (sn == 3) return readInt(sw, sr, d.shieldType);
                        return Step::Skip;
                    });
                });
            case 3:
                return readEmbedded(wire, r, a.iconDataSource, [](std::span<const uint8_t> s, GeoIconDataSource& d) {
                    return readRecord(s, [&](uint32_t sn, uint8_t sw, Reader& sr) {
                        if (sn == 1) return readInt(sw, sr, d.cartoID);
                        if (sn == 2) return readInt(sw, sr, d.defaultTransitType);
                        return Step::Skip;
                    });
                });
            case 4: return readBool(wire, r, a.hasRoutingIncidentBadge);
            default: return Step::Skip;
        }
    });
}

void writeArtwork(Writer& w, uint32_t field, const GeoArtworkDataSource& a) {
    writeEmbedded(w, field, [&](Writer& in) {
        in.writeInt32(1, a.artworkSourceType);
        if (a.shieldDataSource)
            writeEmbedded(in, 2, [&](Writer& s) {
                s.writeString(1, a.shieldDataSource->shieldText);
                s.writeString(2, a.shieldDataSource->shieldColorString);
                // Passed as a 64-bit value, unlike the other numbers of an artwork. The reader
                // takes as many low bits as the member is wide.
                s.writeInt64(3, a.shieldDataSource->shieldType);
            });
        if (a.iconDataSource)
            writeEmbedded(in, 3, [&](Writer& s) {
                s.writeUInt32(1, a.iconDataSource->cartoID);
                s.writeUInt32(2, a.iconDataSource->defaultTransitType);
            });
        // Sent when true; otherwise the field is absent and the reader leaves the member at its
        // initial value.
        if (a.hasRoutingIncidentBadge) in.writeBool(4, true);
    });
}

// Artworks and boarding instructions are read by the same functions that serve transit steps, so a
// change to either format affects both places.
bool readRideOption(std::span<const uint8_t> bytes, GeoTransitRideOption& o) {
    return readRecord(bytes, [&](uint32_t n, uint8_t wire, Reader& r) {
        switch (n) {
            case 1: return readString(wire, r, o.lineName);
            case 2: return readListElement(wire, r, o.routeDetailArtworks, kMaxArtworks, readArtwork);
            case 3: return readEmbedded(wire, r, o.boardingInstructions, readInstructionSet);
            case 4: return readDouble(wire, r, o.departureTime);
            default: return Step::Skip;
        }
    });
}

// Casts a number from the record to an enum when it lies in 0 to last, and gives the fallback
// otherwise. With last 3, the values 0 to 3 are cast, while 4 and -1 give the fallback. last has
// to name the highest enumerator, and the enumerators must run from 0 without gaps for the range
// check to mean anything.
template <class Kind>
Kind kindFrom(int32_t v, int32_t last, Kind fallback) {
    return v >= 0 && v <= last ? Kind(v) : fallback;
}

bool readLeg(std::span<const uint8_t> bytes, GeoCompanionTransitLeg& l) {
    return readRecord(bytes, [&](uint32_t n, uint8_t wire, Reader& r) {
        switch (n) {
            case 1: {
                int32_t k = 0;
                const Step s = readInt32(wire, r, k);
                // Other is both the upper bound and the fallback, so a leg kind this code does not
                // know is kept as a leg of kind Other instead of failing the route. A kind added
                // after Other would need a new bound here.
                if (s == Step::Handled) l.kind = kindFrom(k, int32_t(GeoComposedRouteLegKind::Other), GeoComposedRouteLegKind::Other);
                return s;
            }
            case 2: return readInt(wire, r, l.startStepIndex);
            case 3: return readInt(wire, r, l.stepCount);
            case 4: return readListElement(wire, r, l.rideOptions, kMaxRideOptions, readRideOption);
            case 5: return readInt(wire, r, l.selectedRideOptionIndex);
            default: return Step::Skip;
        }
    });
}

bool readTransitStep(std::span<const uint8_t> bytes, GeoCompanionTransitStep& t) {
    return readRecord(bytes, [&](uint32_t n, uint8_t wire, Reader& r) {
        switch (n) {
            case 1: {
                int32_t k = 0;
                const Step s = readInt32(wire, r, k);
                if (s == Step::Handled)
                    t.kind = kindFrom(k, int32_t(GeoComposedRouteStepKind::TransitStation), GeoComposedRouteStepKind::Ordinary);
                return s;
            }
            case 2: return readInt(wire, r, t.stepID);
            case 3: return readInt32(wire, r, t.transportType);
            case 4: return readInt32(wire, r, t.maneuver);
            case 5: return readEmbedded(wire, r, t.instructions, readInstructionSet);
            case 6: return readString(wire, r, t.timeZone);
            case 7: return readListElement(wire, r, t.steppingArtwork, kMaxArtworks, readArtwork);
            // Optional, so a step without an origin stop differs from one whose stop id is 0.
            case 8: return readInt(wire, r, t.originStopID);
            case 9:
                return readEmbedded(wire, r, t.arrivalInfo, [](std::span<const uint8_t> s, GeoTransitArrivalInfo& a) {
                    return readRecord(s, [&](uint32_t an, uint8_t aw, Reader& ar) {
                        // The arrival info has a single field; other numbers are skipped, which
                        // lets a sender add fields without breaking this reader.
                        return an == 1 ? readInt32(aw, ar, a.destinationLocation) : Step::Skip;
                    });
                });
            case 10: return readInt(wire, r, t.startCoordinateIndex);
            case 11: return readDouble(wire, r, t.distance);
            default: return Step::Skip;
        }
    });
}

bool readStop(std::span<const uint8_t> bytes, GeoTransitStop& s) {
    return readRecord(bytes, [&](uint32_t n, uint8_t wire, Reader& r) {
        if (n == 1) return readInt(wire, r, s.muid);
        if (n == 2) return readInt(wire, r, s.stationID);
        if (n == 3) return readString(wire, r, s.name);
        return Step::Skip;
    });
}

bool readStation(std::span<const uint8_t> bytes, GeoTransitStation& s) {
    return readRecord(bytes, [&](uint32_t n, uint8_t wire, Reader& r) {
        if (n == 1) return readInt(wire, r, s.muid);
        if (n == 2) return readString(wire, r, s.name);
        return Step::Skip;
    });
}

// Legs, steps, stops and stations may arrive interleaved; each list keeps its own order. Stops and
// stations share the same limit but are counted apart. None of the messages below contains its own
// type, so the nesting depth is fixed by these functions and not by the data.
bool readTransitRoute(std::span<const uint8_t> bytes, GeoCompanionTransitRoute& t) {
    return readRecord(bytes, [&](uint32_t n, uint8_t wire, Reader& r) {
        switch (n) {
            case 1: return readListElement(wire, r, t.legs, kMaxTransitLegs, readLeg);
            case 2: return readListElement(wire, r, t.steps, kMaxCompanionSteps, readTransitStep);
            case 3: return readListElement(wire, r, t.stops, kMaxTransitStops, readStop);
            case 4: return readListElement(wire, r, t.stations, kMaxTransitStops, readStation);
            default: return Step::Skip;
        }
    });
}

void writeTransitRoute(Writer& w, uint32_t field, const GeoCompanionTransitRoute& t) {
    writeEmbedded(w, field, [&](Writer& in) {
        for (const auto& l : t.legs)
            writeEmbedded(in, 1, [&](Writer& lw) {
                // The enumerator's number is what goes on the wire. Reordering or inserting
                // enumerators would change the meaning of records exchanged with a build that has
                // the former numbering.
                lw.writeInt32(1, int32_t(l.kind));
                lw.writeUInt32(2, l.startStepIndex);
                lw.writeUInt32(3, l.stepCount);
                for (const auto& o : l.rideOptions)
                    writeEmbedded(lw, 4, [&](Writer& ow) {
                        writeString(ow, 1, o.lineName);
                        for (const auto& a : o.routeDetailArtworks) writeArtwork(ow, 2, a);
                        if (o.boardingInstructions) writeInstructionSet(ow, 3, *o.boardingInstructions);
                        writeDouble(ow, 4, o.departureTime);
                    });
                // Sent for every leg, also when it has no ride options; the index refers to the
                // order in which the options were written above.
                lw.writeUInt32(5, l.selectedRideOptionIndex);
            });
        for (const auto& s : t.steps)
            writeEmbedded(in, 2, [&](Writer& sw) {
                sw.writeInt32(1, int32_t(s.kind));
                writeUInt32(sw, 2, s.stepID);
                sw.writeInt32(3, s.transportType);
                sw.writeInt32(4, s.maneuver);
                if (s.instructions) writeInstructionSet(sw, 5, *s.instructions);
                writeString(sw, 6, s.timeZone);
                for (const auto& a : s.steppingArtwork) writeArtwork(sw, 7, a);
                // The presence of the optional decides, not its value, so an id of 0 is written
                // and comes back as set.
                if (s.originStopID) sw.writeUInt64(8, *s.originStopID);
                if (s.arrivalInfo) writeEmbedded(sw, 9, [&](Writer& aw) { aw.writeInt32(1, s.arrivalInfo->destinationLocation); });
                writeUInt32(sw, 10, s.startCoordinateIndex);
                // A distance of 0 is left out to save space, so on the reading side an absent
                // field and 0 cannot be told apart.
                if (s.distance != 0) sw.writeDouble(11, s.distance);
            });
        for (const auto& s : t.stops)
            writeEmbedded(in, 3, [&](Writer& sw) {
                sw.writeUInt64(1, s.muid);
                if (s.stationID) sw.writeUInt64(2, *s.stationID);
                writeString(sw, 3, s.name);
            });
        for (const auto& s : t.stations)
            writeEmbedded(in, 4, [&](Writer& sw) {
                sw.writeUInt64(1, s.muid);
                writeString(sw, 2, s.name);
            });
    });
}

}  // namespace

// ---- junction elements ----

GeoJunctionElement GeoJunctionElement::make(int32_t angle, uint32_t kind, uint8_t flags) {
    // Bytes 0 to 3 hold the angle and 8 to 11 the kind, both lowest byte first; byte 12 holds the
    // flags. Bytes 4 to 7 and 13 to 15 are not set here. An angle of -90 is 0xFFFFFFA6 and is
    // stored as A6 FF FF FF.
    GeoJunctionElement e;
    // Going through unsigned makes the shifts work on the plain bit pattern, so negative angles
    // split into bytes like any other number.
    const uint32_t a = uint32_t(angle);
    for (int i = 0; i < 4; ++i) {
        e.bytes[size_t(i)] = uint8_t(a >> (8 * i));
        e.bytes[size_t(8 + i)] = uint8_t(kind >> (8 * i));
    }
    e.bytes[12] = flags;
    return e;
}

int32_t GeoJunctionElement::angle() const {
    uint32_t a = 0;
    // Each byte is widened before the shift. Otherwise it would be promoted to a signed int, and a
    // top byte such as FF would be shifted into the sign bit. A6 FF FF FF gives 0xFFFFFFA6, which
    // is -90.
    for (int i = 0; i < 4; ++i) a |= uint32_t(bytes[size_t(i)]) << (8 * i);
    return int32_t(a);
}

uint32_t GeoJunctionElement::kind() const {
    uint32_t k = 0;
    // The kind starts at byte 8, not straight after the angle, so the offset must stay the same as
    // in make.
    for (int i = 0; i < 4; ++i) k |= uint32_t(bytes[size_t(8 + i)]) << (8 * i);
    return k;
}

uint8_t GeoJunctionElement::flags() const { return bytes[12]; }

// ---- steps ----

GeoCompanionStep::GeoCompanionStep(const GeoComposedRouteStep& step, const GeoComposedRoute&) {
    // Just these three values come from the composed step. Names, expected time and the maneuver
    // keep their initial state until something else fills them.
    f_.stepID = step.data().stepID;
    f_.distance = step.distance();
    f_.startCoordinateIndex = step.startCoordinateIndex();
}

// Gives a copy in the general step type. The step id, the start coordinate index and the
// maneuver's kind and shield are not carried over, so the result cannot be turned back into the
// same companion step.
GeoStep GeoCompanionStep::geoStep() const {
    GeoStep g;
    g.roadName = f_.roadName;
    g.intersectionName = f_.intersectionName;
    g.towardName = f_.towardName;
    g.destinationName = f_.destinationName;
    g.exitNumber = f_.exitNumber;
    g.distance = f_.distance;
    g.expectedTime = f_.expectedTime;
    // Without a maneuver the fields below keep the values a new GeoStep starts with.
    if (const auto* m = maneuverStep()) {
        g.maneuverType = m->maneuverType;
        g.transportType = m->transportType;
        g.junctionType = m->junctionType;
        g.junctionElements = m->junctionElements;
        g.drivingSide = m->drivingSide;
    }
    return g;
}

void GeoCompanionStep::writeTo(pb::Writer& w) const {
    writeUInt32(w, 1, f_.stepID);
    writeString(w, 2, f_.roadName);
    writeString(w, 3, f_.intersectionName);
    writeString(w, 4, f_.towardName);
    writeString(w, 5, f_.destinationName);
    writeString(w, 6, f_.exitNumber);
    // Zero distance and time are left out, while the id and the coordinate index depend on being
    // set, because 0 is a meaningful index.
    if (f_.distance != 0) w.writeDouble(7, f_.distance);
    if (f_.expectedTime != 0) w.writeDouble(8, f_.expectedTime);
    writeUInt32(w, 9, f_.startCoordinateIndex);
    if (f_.maneuverStep) writeManeuver(w, *f_.maneuverStep);
}

bool GeoCompanionStep::readFrom(std::span<const uint8_t> bytes) {
    return readRecord(bytes, [&](uint32_t n, uint8_t wire, Reader& r) {
        switch (n) {
            case 1: return readInt(wire, r, f_.stepID);
            case 2: return readString(wire, r, f_.roadName);
            case 3: return readString(wire, r, f_.intersectionName);
            case 4: return readString(wire, r, f_.towardName);
            case 5: return readString(wire, r, f_.destinationName);
            case 6: return readString(wire, r, f_.exitNumber);
            case 7: return readDouble(wire, r, f_.distance);
            case 8: return readDouble(wire, r, f_.expectedTime);
            case 9: return readInt(wire, r, f_.startCoordinateIndex);
            case 10:
            case 11:
            case 12: {
                std::span<const uint8_t> s;
                const Step st = readLD(wire, r, s);
                if (st != Step::Handled) return st;
                // Starts from a new maneuver each time, so a later field 10, 11 or 12 replaces the
                // earlier one completely. This differs from readEmbedded, which would mix the
                // fields of a walk step into a drive step.
                GeoCompanionManeuverStep m;
                m.kind = n == 10 ? GeoCompanionManeuverKind::Walk : n == 11 ? GeoCompanionManeuverKind::Drive : GeoCompanionManeuverKind::Ferry;
                // Set before the read so that field 2, if present, overrides it.
                m.transportType = n == 10 ? kGeoTransportWalking : kGeoTransportAutomobile;
                if (!readManeuver(s, m)) return Step::Fail;
                // Stored after the whole message has been read, so a failed read does not disturb
                // a maneuver already held.
                f_.maneuverStep = std::move(m);
                return Step::Handled;
            }
            default: return Step::Skip;
        }
    });
}

// ---- details ----

std::shared_ptr<GeoCompanionRouteDetails> GeoCompanionRouteDetails::initWithData(std::span<const uint8_t> data) {
    // The limit is checked before anything is allocated or parsed. Empty input is refused here
    // because an empty record would otherwise read as a valid object with nothing set.
    if (data.empty() || data.size() > kMaxCompanionDataBytes) return nullptr;
    auto d = std::make_shared<GeoCompanionRouteDetails>();
    if (!d->readFrom(data)) return nullptr;
    return d;
}

// If nothing in the object is written the result is empty, and initWithData refuses that on the
// way back.
std::vector<uint8_t> GeoCompanionRouteDetails::data() const {
    pb::Writer w;
    writeTo(w);
    return w.take();
}

void GeoCompanionRouteDetails::writeTo(pb::Writer& w) const {
    if (!routeID_.empty()) w.writeBytes(1, routeID_);
    writeString(w, 2, name_);
    if (canNavigate_) w.writeBool(3, true);
    // Automobile travels as an absent field, so a reader gets it from the member's initial value
    // and not from the record.
    if (transportType_ != kGeoTransportAutomobile) w.writeInt32(4, transportType_);
    if (synthetic_) w.writeBool(5, true);
    writeDouble(w, 6, distance_);
    writeDouble(w, 7, expectedTime_);
    if (origin_) writeEmbedded(w, 8, [&](Writer& in) { origin_->writeTo(in); });
    if (destination_) writeEmbedded(w, 9, [&](Writer& in) { destination_->writeTo(in); });
    for (const auto& s : steps_)
        if (s) writeEmbedded(w, 10, [&](Writer& in) { s->writeTo(in); });
    if (!coordinates_.empty()) {
        std::vector<uint8_t> packed;
        packed.reserve(coordinates_.size() * 8);
        for (double c : coordinates_) {
            uint64_t bits;
            // Copies the bit pattern, since converting the double to an integer would lose the
            // fraction. The shifts then give the lowest byte first on any host: 1.0 is
            // 0x3FF0000000000000 and goes out as six zero bytes, F0, 3F.
            std::memcpy(&bits, &c, sizeof bits);
            for (int i = 0; i < 8; ++i) packed.push_back(uint8_t(bits >> (8 * i)));
        }
        w.writeBytes(11, packed);
    }
    if (transit_) writeTransitRoute(w, 12, *transit_);
}

// Adds to what the object already holds: steps and coordinates are appended without clearing. It
// is therefore meant for a new object, as in initWithData, which also drops the object if this
// fails halfway.
bool GeoCompanionRouteDetails::readFrom(std::span<const uint8_t> bytes) {
    return readRecord(bytes, [&](uint32_t n, uint8_t wire, Reader& r) {
        switch (n) {
            case 1: return readRouteID(wire, r, routeID_);
            case 2: return readString(wire, r, name_);
            case 3: return readBool(wire, r, canNavigate_);
            case 4: return readInt32(wire, r, transportType_);
            case 5: return readBool(wire, r, synthetic_);
            case 6: return readDouble(wire, r, distance_);
            case 7: return readDouble(wire, r, expectedTime_);
            case 8:
            case 9: {
                std::span<const uint8_t> s;
                const Step st = readLD(wire, r, s);
                if (st != Step::Handled) return st;
                auto& place = n == 8 ? origin_ : destination_;
                // A second field for the same place is read into the existing object. The name is
                // checked after each read, when its final text is known.
                if (!place) place.emplace();
                return place->readFrom(s) && placeNameFits(*place) ? Step::Handled : Step::Fail;
            }
            case 10: {
                std::span<const uint8_t> s;
                const Step st = readLD(wire, r, s);
                if (st != Step::Handled) return st;
                // The count is checked before the step is created, so exactly kMaxCompanionSteps
                // steps are accepted and the next one fails the record.
                if (steps_.size() >= kMaxCompanionSteps) return Step::Fail;
                auto step = std::make_shared<GeoCompanionStep>();
                if (!step->readFrom(s)) return Step::Fail;
                steps_.push_back(std::move(step));
                return Step::Handled;
            }
            case 11: {
                std::span<const uint8_t> s;
                const Step st = readLD(wire, r, s);
                if (st != Step::Handled) return st;
                // Each double takes 8 bytes, so 24 bytes hold 3 values and 20 bytes are refused.
                // The limit counts doubles, not pairs, and includes the runs read earlier, so
                // splitting the list over several fields does not get past it.
                if (s.size() % 8 != 0 || coordinates_.size() + s.size() / 8 > kMaxCompanionCoordinates) return Step::Fail;
                Reader packed(s);
                while (packed.hasMoreData()) coordinates_.push_back(packed.readDouble());
                return packed.hasError() ? Step::Fail : Step::Handled;
            }
            case 12: return readEmbedded(wire, r, transit_, readTransitRoute);
            default: return Step::Skip;
        }
    });
}

// ---- status ----

GeoCompanionRouteStatus GeoCompanionRouteStatus::initWithRouteID(std::vector<uint8_t> routeID) {
    // The length is not checked here, but readRouteID refuses an id over kMaxRouteIDBytes when the
    // data is read back.
    GeoCompanionRouteStatus s;
    s.routeID_ = std::move(routeID);
    return s;
}

std::shared_ptr<GeoCompanionRouteStatus> GeoCompanionRouteStatus::initWithData(std::span<const uint8_t> data) {
    if (data.empty() || data.size() > kMaxCompanionDataBytes) return nullptr;
    auto s = std::make_shared<GeoCompanionRouteStatus>();
    if (!s->readFrom(data)) return nullptr;
    return s;
}

std::vector<uint8_t> GeoCompanionRouteStatus::data() const {
    pb::Writer w;
    writeTo(w);
    return w.take();
}

void GeoCompanionRouteStatus::writeTo(pb::Writer& w) const {
    if (!routeID_.empty()) w.writeBytes(1, routeID_);
    writeInt32(w, 2, feedbackType_);
    writeUInt32(w, 3, stepID_);
    writeUInt32(w, 4, effectiveStepID_);
    writeDouble(w, 5, timestamp_);
    if (!selectedRideIndices_.empty())
        writeEmbedded(w, 6, [&](Writer& in) {
            for (uint32_t i : selectedRideIndices_) in.writeVarint(i);
        });
    writeUInt32(w, 7, routeCoordinateIndex_);
    writeDouble(w, 8, distanceToManeuver_);
    writeDouble(w, 9, remainingDistance_);
    writeDouble(w, 10, remainingTime_);
}

bool GeoCompanionRouteStatus::readFrom(std::span<const uint8_t> bytes) {
    return readRecord(bytes, [&](uint32_t n, uint8_t wire, Reader& r) {
        switch (n) {
            case 1: return readRouteID(wire, r, routeID_);
            case 2: return readInt32(wire, r, feedbackType_);
            case 3: return readInt(wire, r, stepID_);
            case 4: return readInt(wire, r, effectiveStepID_);
            case 5: return readDouble(wire, r, timestamp_);
            case 6: {
                // A sender may write each index as a field of its own or pack them into one. Both
                // forms append to the same list and share the limit, so they can even be mixed in
                // one record.
                if (wire == pb::kWireVarint) {
                    if (selectedRideIndices_.size() >= kMaxRideIndices) return Step::Fail;
                    uint32_t v = 0;
                    const Step st = readInt(wire, r, v);
                    if (st == Step::Handled) selectedRideIndices_.push_back(v);
                    return st;
                }
                std::span<const uint8_t> s;
                const Step st = readLD(wire, r, s);
                if (st != Step::Handled) return st;
                Reader packed(s);
                // A varint cut off at the end of the run sets the reader's error. Testing it in
                // the loop stops further reads, and the check after the loop then fails the
                // record, discarding what was pushed.
                while (packed.hasMoreData() && !packed.hasError()) {
                    if (selectedRideIndices_.size() >= kMaxRideIndices) return Step::Fail;
                    selectedRideIndices_.push_back(uint32_t(packed.readVarint()));
                }
                return packed.hasError() ? Step::Fail : Step::Handled;
            }
            // The progress fields are independent of one another: a status may carry any subset,
            // and a repeated field takes its last value.
            case 7: return readInt(wire, r, routeCoordinateIndex_);
            case 8: return readDouble(wire, r, distanceToManeuver_);
            case 9: return readDouble(wire, r, remainingDistance_);
            case 10: return readDouble(wire, r, remainingTime_);
            default: return Step::Skip;
        }
    });
}

}  // namespace kestros::maps

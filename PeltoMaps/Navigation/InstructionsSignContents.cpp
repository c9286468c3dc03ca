/*
 * Builds the wordings for one guidance step, from the fullest down to a single word. A fixed table
 * keyed by maneuver type supplies a phrase, a bare word and flags that decide which names may
 * join; a turn's phrase can then give way to one chosen by junction angle, and an exit's to one
 * with its number. Names are filtered once up front, so the later code only tests whether each is
 * present. Nothing is measured here: fitting a wording to a width is left to the caller.
 */
#include "PeltoMaps/Navigation/InstructionsSignContents.h"

#include <cstdlib>

namespace peltomaps {

namespace {

// A maneuver's words: the full phrase and the bare word of the narrowest card, and which names
// join the phrase.
struct ManeuverWords {
    int32_t maneuverType;
    const char* phrase;
    const char* word;
    bool turn = false;         // the junction angle sharpens it; "onto" the road
    bool arrival = false;      // "at" the destination
    bool exit = false;         // takes the exit number
    const char* side = nullptr;  // where the destination lies
};

// Initialisers are positional and omitted trailing fields keep their defaults, so a new field
// belongs at the end. The first entry doubles as the fallback of wordsFor and has to stay first.
const ManeuverWords kManeuverWords[] = {
    {0, "Continue", "Continue"},
    {1, "Turn left", "Left", true},
    {2, "Turn right", "Right", true},
    {3, "Continue straight", "Straight"},
    {4, "Make a U-turn", "U-turn"},
    {5, "Follow the road", "Follow"},
    {6, "Enter the roundabout", "Roundabout"},
    {7, "Exit the roundabout", "Exit"},
    {11, "Take the exit", "Exit", false, false, true},
    {12, "Take the ramp", "Ramp"},
    {16, "End of route", "End"},
    {17, "Head to the route", "Start"},
    {18, "Arrive", "Arrive", false, true},
    {20, "Keep left", "Left"},
    {21, "Keep right", "Right"},
    {22, "Board the ferry", "Ferry"},
    {23, "Leave the ferry", "Ferry"},
    {33, "Arrive", "Arrive", false, true, false, "on the left"},
    {34, "Arrive", "Arrive", false, true, false, "on the right"},
};

// A type absent from the table, such as 8, gets the first entry and reads "Continue".
const ManeuverWords& wordsFor(int32_t maneuverType) {
    for (const auto& w : kManeuverWords) {
        if (w.maneuverType == maneuverType) return w;
    }
    return kManeuverWords[0];
}

// A turn's words by the size of its junction angle: slight turns bear, sharp ones are sharp.
std::string turnPhrase(const ManeuverWords& w, const std::optional<int32_t>& angle) {
    if (!angle) return w.phrase;
    const bool left = w.maneuverType == 1;
    // Widened first, because the size of the lowest int32_t does not fit in 32 bits. The sign is
    // dropped: the side comes from the maneuver type, so type 1 reads "Bear left" at 45 and at
    // -45. Exactly 60 and 120 keep the plain phrase.
    const int64_t size = std::llabs(int64_t(*angle));
    if (size < 60) return left ? "Bear left" : "Bear right";
    if (size > 120) return left ? "Make a sharp left" : "Make a sharp right";
    return w.phrase;
}

// An empty name counts as none, so no wording ends in a dangling "onto".
std::optional<std::string> named(const std::optional<std::string>& name, bool useNames) {
    if (!useNames || !name || name->empty()) return std::nullopt;
    return name;
}

}  // namespace

std::shared_ptr<RNVSignInstructionContents> RNVSignInstructionContents::contentsWithStep(const kestros::maps::GeoStep& step,
                                                                                       int32_t transportType,
                                                                                       bool useNames) {
    return std::make_shared<RNVSignInstructionContents>(step, transportType, useNames);
}

std::optional<std::string> RNVSignInstructionContents::instructionWithShorterAlternatives(
    std::vector<std::string>* alternatives) const {
    if (!step_.maneuverType) return std::nullopt;
    const ManeuverWords& w = wordsFor(*step_.maneuverType);
    const auto road = named(step_.roadName, useNames_);
    const auto intersection = named(step_.intersectionName, useNames_);
    const auto toward = named(step_.towardName, useNames_);
    const auto destination = named(step_.destinationName, useNames_);

    std::string phrase = w.turn ? turnPhrase(w, junctionAngle_) : w.phrase;
    if (w.exit && step_.exitNumber && !step_.exitNumber->empty()) phrase = "Take exit " + *step_.exitNumber;

    // Longest first: every name, then the one name that matters most, then the phrase alone, then
    // the bare word.
    std::vector<std::string> wordings;
    // Of the names, an arrival uses the destination alone: type 33 with "Cafe" gives "Arrive at
    // Cafe, on the left", "Arrive at Cafe", "Arrive".
    if (w.arrival) {
        const std::string at = destination ? phrase + " at " + *destination : phrase;
        wordings.push_back(w.side ? at + ", " + w.side : at);
        wordings.push_back(at);
    } else {
        // Type 2 without an angle, with road "Main St" and toward "Airport", gives "Turn right
        // onto Main St toward Airport", "Turn right onto Main St", "Turn right", "Right".
        std::string full = phrase;
        if (intersection) full += " at " + *intersection;
        if (road) full += (w.turn ? " onto " : " on ") + *road;
        if (toward) full += " toward " + *toward;
        wordings.push_back(full);
        if (road) wordings.push_back(phrase + (w.turn ? " onto " : " on ") + *road);
        else if (toward) wordings.push_back(phrase + " toward " + *toward);
    }
    wordings.push_back(phrase);
    wordings.push_back(w.word);

    // Missing names leave equal neighbours: type 0 without names yields "Continue" three times,
    // kept once.
    std::vector<std::string> distinct;
    for (auto& s : wordings) {
        if (distinct.empty() || distinct.back() != s) distinct.push_back(std::move(s));
    }
    // The phrase and the word are pushed on both paths, so there is at least one entry and begin()
    // + 1 is valid.
    if (alternatives) *alternatives = std::vector<std::string>(distinct.begin() + 1, distinct.end());
    return distinct.front();
}

}  // namespace peltomaps

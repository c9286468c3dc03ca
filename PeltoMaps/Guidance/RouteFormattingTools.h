#pragma once

// Route formatting shared by guidance and the app's texts: distances and departure or arrival
// times in the wearer's locale.

#include <string>

#include "PeltoMaps/Foundation/MapsTimeZone.h"

namespace peltomaps::RouteFormattingTools {

// A distance in the locale's units (miles and feet where the locale measures so, else kilometres
// and metres), rounded as a wearer reads it: abbreviated units ("1.5 km") for the short text, full
// ones ("1.5 kilometers") for the other. "?" for a distance that is not a number.
std::string _maps_shortLocalizedStringForDistance(double metres);
std::string _maps_localizedStringForDistance(double metres);

// The clock time of the date in the zone (the calendar's zone without one). The zone's name is
// shown only when a zone is given, its display is not suppressed and it shows another clock time
// than the calendar's zone at that date. With canIncludeDate a date on another day than today
// (in that zone) shows its day too, numeric with the short format.
std::string _maps_localizedTimestampStringForDepartureArrivalDate(AbsoluteTime date, const TimeZone* zone,
                                                                  bool canIncludeDate, bool suppressTimeZoneDisplay,
                                                                  bool useShortFormat);

}  // namespace peltomaps::RouteFormattingTools

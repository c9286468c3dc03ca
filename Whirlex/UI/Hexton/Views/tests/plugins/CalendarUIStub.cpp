// A calendar UI framework for the tests: weekday names that no locale writes, so that a test can
// tell them from the locale's own.

extern "C" const char* CalStringAbbreviationForDayOfWeek(int weekday) {
    static const char* const names[] = {"d0", "d1", "d2", "d3", "d4", "d5", "d6"};
    return weekday >= 0 && weekday < 7 ? names[weekday] : nullptr;
}

/*
 * Turns user-action numbers into event keys and sends them as usage reports, and supplies the
 * limit on search results. The reporting path keeps no state here: submitUserAction checks the
 * thread, takes the traits from the given service, looks the key up in a constant table and hands
 * everything to the shared geo service. The limit is separate and lazy: the first call to
 * searchMaxResults reads and checks the stored preference, and later calls return the kept number
 * until a registered reset empties it. A mutex guards that number, so it can be asked for from
 * several threads.
 */
#include "PeltoMaps/Usage/MapServiceMaps.h"

#include <fmt/format.h>

#include <climits>
#include <iterator>
#include <mutex>
#include <optional>

#include "kestros/base/Assert.h"
#include "kestros/base/Singleton.h"
#include "kestros/dispatch/MainQueue.h"
#include "kestros/prefs/Preferences.h"

namespace peltomaps::Maps {

namespace {

// The event key of each user action from 0 on; none where the numbers have no entry.
constexpr const char* kUserActionEventKeys[] = {
    "UNKNOWN_ACTION",  // 0
    "CALLOUT_INFO",  // 1
    "INFO_CALL",  // 2
    "INFO_URL",  // 3
    "INFO_DIRECTIONS",  // 4
    "INFO_CONTACTS",  // 5
    "INFO_SHARE",  // 6
    "INFO_BOOKMARKS",  // 7
    "INFO_PHOTOS",  // 8
    "INFO_REVIEWS",  // 9
    "INFO_YELP",  // 10
    "CALLOUT_NAV",  // 11
    "INFO_DIRECTIONS_TO",  // 12
    "INFO_DIRECTIONS_FROM",  // 13
    "INFO_DISMISS",  // 14
    "SEARCH_CANCEL",  // 15
    "ANNOTATION_SELECT",  // 16
    "MAP_USER_TRACKING_ON",  // 17
    "MAP_USER_TRACKING_WITH_HEADING_ON",  // 18
    "MAP_USER_TRACKING_OFF",  // 19
    "MAP_3D_ON",  // 20
    "MAP_3D_OFF",  // 21
    "MAP_REORIENT",  // 22
    "MAP_ZOOM_IN",  // 23
    "MAP_ZOOM_OUT",  // 24
    "MAP_PAN",  // 25
    "MAP_OPTIONS_SHOW",  // 26
    "MAP_OPTIONS_DROP_PIN",  // 27
    "MAP_OPTIONS_PRINT",  // 28
    "MAP_OPTIONS_TRAFFIC_HIDE",  // 29
    "MAP_OPTIONS_TRAFFIC_SHOW",  // 30
    "MAP_OPTIONS_LIST",  // 31
    "MAP_OPTIONS_STANDARD",  // 32
    "MAP_OPTIONS_HYBRID",  // 33
    "MAP_OPTIONS_SATELLITE",  // 34
    "NAV_CLEAR",  // 35
    "NAV_ROUTE1",  // 36
    "NAV_ROUTE2",  // 37
    "NAV_ROUTE3",  // 38
    "NAV_LIST",  // 39
    "NAV_START",  // 40
    "NAV_OVERVIEW",  // 41
    "NAV_RESUME",  // 42
    "NAV_END",  // 43
    "INFO_INFO",  // 44
    "SELECT_REFINEMENT",  // 45
    "ANNOTATION_SELECT_LIST",  // 46
    "INFO_SHARE_MAIL",  // 47
    "INFO_SHARE_MESSAGE",  // 48
    "INFO_SHARE_FACEBOOK",  // 49
    "INFO_SHARE_TENCENTWEIBO",  // 50
    "INFO_SHARE_TWITTER",  // 51
    "INFO_SHARE_WEIBO",  // 52
    "MAP_TAP_POI",  // 53
    "INFO_SHARE_FLINGO",  // 54
    "INFO_TRANSIT",  // 55
    "ROUTE_SEARCH",  // 56
    "DIRECTIONS_MODE_DRIVING",  // 57
    "DIRECTIONS_MODE_WALKING",  // 58
    "DIRECTIONS_MODE_TRANSIT",  // 59
    "DIRECTIONS_SWITCH",  // 60
    "DIRECTIONS_ROUTE",  // 61
    "INFO_REPORT_A_PROBLEM",  // 62
    "MAP_CHROME_RECENTS",  // 63
    "MAP_CHROME_BOOKMARKS",  // 64
    "MAP_CHROME_TAVIRO",  // 65
    "MAP_CHROME_BEGIN_PAN",  // 66
    "MAP_CHROME_END_PAN",  // 67
    "MAP_PAN_UP",  // 68
    "MAP_PAN_LEFT",  // 69
    "MAP_PAN_DOWN",  // 70
    "MAP_PAN_RIGHT",  // 71
    "ANNOTATION_SELECT_NEXT",  // 72
    "ANNOTATION_SELECT_PREVIOUS",  // 73
    "SEARCH_BEGIN",  // 74
    "SELECT_HISTORY",  // 75
    "SELECT_RECENT",  // 76
    "SELECT_BOOKMARK",  // 77
    "SELECT_CONTACT",  // 78
    "MAP_TAP_TRAFFIC_INCIDENT",  // 79
    "CALLOUT_TRAFFIC_INCIDENT_INFO",  // 80
    nullptr,  // 81
    nullptr,  // 82
    nullptr,  // 83
    nullptr,  // 84
    nullptr,  // 85
    nullptr,  // 86
    nullptr,  // 87
    nullptr,  // 88
    nullptr,  // 89
    nullptr,  // 90
    nullptr,  // 91
    nullptr,  // 92
    nullptr,  // 93
    nullptr,  // 94
    nullptr,  // 95
    nullptr,  // 96
    nullptr,  // 97
    nullptr,  // 98
    "SEARCH_VELORA_INVOKED",  // 99
    "ROUTE_TAVIRO_EXPAND",  // 100
    "ROUTE_TAVIRO_NO",  // 101
    "ROUTE_TAVIRO_YES",  // 102
    "ROUTE_TAVIRO_GUIDANCE",  // 103
    "MAP_CHROME_DESTINATIONS",  // 104
    "NAV_MUTE",  // 105
    "NAV_UNMUTE",  // 106
    "SEARCH_KEYBOARD_INVOKED",  // 107
    "DIRECTIONS_CANCEL",  // 108
    "MAPS_ENTER",  // 109
    "MAPS_EXIT",  // 110
    "SKYVANE_TOUR_START",  // 111
    "SKYVANE_TOUR_END",  // 112
    "SKYVANE_TOUR_COMPLETED",  // 113
    "MAP_TAP_SKYVANE_CITY",  // 114
    "CALLOUT_SKYVANE_TOUR",  // 115
    "INFO_SKYVANE_TOUR_STAGE",  // 116
    "SEARCH_VIEW_COLLECTIONS",  // 117
    "COLLECTIONS_VIEW_BOOKMARKS",  // 118
    "COLLECTIONS_VIEW_RECENTS",  // 119
    "COLLECTIONS_VIEW_CONTACTS",  // 120
    "ANNOTATION_SELECT_AUTO",  // 121
    "DIRECTIONS_MODE_APPS",  // 122
    "ROUTE_PICKER_SHARE",  // 123
    "INFO_EDIT",  // 124
    "INFO_DELETE",  // 125
    "INFO_SKYVANE_SHOWING_ANIMATION",  // 126
    "INFO_SKYVANE_TOUR_TEXT",  // 127
    "SKYVANE_TOUR_NOTIFICATION",  // 128
    "SKYVANE_NOTIFICATION_START",  // 129
    "SKYVANE_NOTIFICATION_DISMISS",  // 130
    "SEARCH_SELECT",  // 131
    "DIRECTIONS_SELECT",  // 132
    "MAP_OPTIONS_REPORT_A_PROBLEM",  // 133
    "NAV_ROUTE4",  // 134
    "NAV_ROUTE5",  // 135
    "CALLOUT_NAV_TRANSIT",  // 136
    "DIRECTIONS_TRANSIT_CUSTOM",  // 137
    "DIRECTIONS_TRANSIT_CUSTOM_DEPARTS",  // 138
    "DIRECTIONS_TRANSIT_CUSTOM_ARRIVES",  // 139
    "DIRECTIONS_TRANSIT_CUSTOM_DONE",  // 140
    "DIRECTIONS_TRANSIT_LATER",  // 141
    "DIRECTIONS_TRANSIT_LATER_TIME_CHANGED",  // 142
    "DIRECTIONS_TRANSIT_NOW",  // 143
    "MAP_OPTIONS_TRANSIT",  // 144
    "MAP_TAP_LINE",  // 145
    "MAP_TAP_POI_TRANSIT",  // 146
    "NAV_ROUTE",  // 147
    "NAV_ROUTE_DETAILS",  // 148
    "NAV_ROUTE_EARLIER",  // 149
    "NAV_ROUTE_LATER",  // 150
    "NAV_ROUTE_VIEW_FULL",  // 151
    "NAV_ROUTE_VIEW_HYBRID",  // 152
    "NAV_ROUTE_INCIDENT",  // 153
    "NAV_ROUTE_INCIDENT_TAP",  // 154
    "NAV_ROUTE_STEP_PREV",  // 155
    "NAV_ROUTE_STEP_NEXT",  // 156
    "INFO_CONNECTION_TAP",  // 157
    "INFO_DEPARTURES",  // 158
    "INFO_HUB_STATION_TAP",  // 159
    "INFO_TRANSIT_EXPAND_DEPARTURE_TIMES",  // 160
    "INFO_SEE_ALL_DEPARTURES",  // 161
    "INFO_SHOWING_INACTIVE_IN_LINE",  // 162
    "INFO_TRANSIT_ADVISORY_SHOWING",  // 163
    "INFO_TRANSIT_ADVISORY_TAP",  // 164
    "NAV_LIST_INFO",  // 165
    "NAV_LIST_STOPS_SHOW",  // 166
    "NAV_LIST_STOPS_HIDE",  // 167
    "GUIDANCE_ENTER",  // 168
    "GUIDANCE_AUTO_ADVANCE",  // 169
    "NAV_ROUTE_RELOAD",  // 170
    "INFO_CARD_DETACHED",  // 171
    "INFO_PHOTOS_ALL",  // 172
    "INFO_PHOTOS_SINGLE",  // 173
    "INFO_PHOTOS_ADD",  // 174
    "INFO_REVIEWS_ALL",  // 175
    "INFO_REVIEWS_SINGLE",  // 176
    "INFO_REVIEWS_ADD",  // 177
    "INFO_DEAL",  // 178
    "INFO_CHECKIN",  // 179
    "INFO_MOREINFO",  // 180
    "MAP_OPTIONS_SHARE",  // 181
    "SEARCH_RESULTS_SCROLLED_DOWN",  // 182
    "SEARCH_RESULTS_SCROLLED_UP",  // 183
    "RAP_CANCEL",  // 184
    "RAP_SEND",  // 185
    "RAP_BACK",  // 186
    "RAP_SEARCH_RESULTS_INCORRECT",  // 187
    "RAP_INCORRECT_LABEL",  // 188
    "RAP_LOC_MISSING",  // 189
    "RAP_BAD_DIRECTIONS",  // 190
    "RAP_LOC_INFO_INCORRECT",  // 191
    "RAP_SATELLITE_IMAGE_PROBLEM",  // 192
    "RAP_LOC_CLOSED",  // 193
    "RAP_OTHER",  // 194
    "RAP_TRANSIT_INFO_INCORRECT",  // 195
    "RAP_TRANSIT_STATION_EXIT_INFO_INCORRECT",  // 196
    "RAP_TRANSIT_STATION_INFO_INCORRECT",  // 197
    "RAP_TRANSIT_SCHEDULES_INCORRECT",  // 198
    "RAP_TRANSIT_DELAY",  // 199
    "RAP_TRANSIT_LINE_INFO_INCORRECT",  // 200
    "INFO_POSTAL_ADDRESS",  // 201
    "RAP_CLAIM_BUSINESS",  // 202
    "RAP_CLAIM_BUSINESS_OK",  // 203
    "RAP_CLAIM_BUSINESS_CANCEL",  // 204
    "INFO_INLINE_MAP",  // 205
    "NAV_SHOW_STEPS",  // 206
    "NAV_SHOW_MAP",  // 207
    "NAV_RETURN_TO_CURRENT_STEP",  // 208
    "QUASS_PRESS",  // 209
    nullptr,  // 210
    nullptr,  // 211
    nullptr,  // 212
    nullptr,  // 213
    nullptr,  // 214
    nullptr,  // 215
    nullptr,  // 216
    nullptr,  // 217
    nullptr,  // 218
    nullptr,  // 219
    nullptr,  // 220
    nullptr,  // 221
    nullptr,  // 222
    nullptr,  // 223
    nullptr,  // 224
    nullptr,  // 225
    nullptr,  // 226
    nullptr,  // 227
    nullptr,  // 228
    nullptr,  // 229
    nullptr,  // 230
    nullptr,  // 231
    nullptr,  // 232
    nullptr,  // 233
    nullptr,  // 234
    nullptr,  // 235
    nullptr,  // 236
    nullptr,  // 237
    nullptr,  // 238
    nullptr,  // 239
    nullptr,  // 240
    nullptr,  // 241
    nullptr,  // 242
    nullptr,  // 243
    "BROWSE_TOP_CATEGORY_DISPLAYED",  // 244
    "BROWSE_TOP_CATEGORY_SEARCH_CANCEL",  // 245
    "BROWSE_TAP_TOP_CATEGORY",  // 246
    "BROWSE_RECENTS_SCROLL_DOWN",  // 247
    "BROWSE_RECENTS_SCROLL_UP",  // 248
    "BROWSE_RECENTS_TAP",  // 249
    "BROWSE_SUB_CATEGORY_DISPLAYED",  // 250
    "BROWSE_SUB_CATEGORY_CANCEL",  // 251
    "BROWSE_TAP_BACK_TO_TOP_CATEGORY",  // 252
    "BROWSE_TAP_SUB_CATEGORY",  // 253
    "NEARBY_LIST_DISPLAYED",  // 254
    "NEARBY_SCROLL_DOWN",  // 255
    "NEARBY_SCROLL_UP",  // 256
    "NEARBY_TAP_RESULT",  // 257
    "AC_CATEGORIES_DISPLAYED",  // 258
    "AC_SCROLL_DOWN",  // 259
    "AC_SCROLL_UP",  // 260
    "AC_TAP_LIST",  // 261
    "AC_TAP_CATEGORY",  // 262
    "SPLIT_VIEW_HIDE_LIST",  // 263
    "SPLIT_VIEW_SHOW_LIST",  // 264
    "SPLIT_VIEW_SCROLL_DOWN",  // 265
    "SPLIT_VIEW_SCROLL_UP",  // 266
    "SPLIT_VIEW_TAP_RESULT",  // 267
    "SPLIT_VIEW_TAP_PIN",  // 268
    "ZERO_KW_TAP_CATEGORY",  // 269
    "SEARCH_CLEAR",  // 270
    "NO_NETWORK_SEARCH_ALERT_DISPLAYED",  // 271
    "NO_NETWORK_ROUTING_ALERT_DISPLAYED",  // 272
    "INFO_STAGE",  // 273
    "INFO_STAGE_SKYVANE_IMAGE",  // 274
    "INFO_STAGE_PROVIDER_IMAGE",  // 275
    "INFO_STAGE_SATELLITE_IMAGE",  // 276
    "INFO_STAGE_BASEMAP_IMAGE",  // 277
    "INFO_STAGE_GRID_EMPTY_IMAGE",  // 278
    "INFO_TRANSIT_SECTION",  // 279
    "INFO_WIKIPEDIA",  // 280
    "INFO_POPULAR_APPS_NEARBY",  // 281
    "INFO_ACTIONS",  // 282
    "INFO_ADD_TO_FAVORITE",  // 283
    "INFO_DIRECTIONS_DRIVE",  // 284
    "INFO_DIRECTIONS_WALK",  // 285
    "INFO_DIRECTIONS_TRANSIT",  // 286
    "INFO_SHOW_MORE_TEXT",  // 287
    "INFO_PHOTO_FULL_SCREEN",  // 288
    "INFO_PHOTO_TAP_CHROME",  // 289
    "INFO_PHOTO_LICENSE",  // 290
    "INFO_PHOTO_DONE",  // 291
    "INFO_TAP_ADD_CONTACT",  // 292
    "INFO_TAP_POPULAR_APP_NEARBY",  // 293
    "INFO_PUNCH_OUT",  // 294
    "INFO_GO_BACK_TO_MAPS",  // 295
    "RAP_SEND_CANCEL",  // 296
    "INFO_TRANSIT_TAP_LINE",  // 297
    "INFO_TRANSIT_SYSTEM",  // 298
    "INFO_TRANSIT_COLLAPSE_DEPARTURE_TIMES",  // 299
    "INFO_TRANSIT_PULL_IN_DEPARTURE_TIMES",  // 300
    "INFO_SHOW_MORE",  // 301
    "INFO_TRANSIT_INCIDENT_SHOWING",  // 302
    "INFO_TRANSIT_INCIDENT_TAP",  // 303
    "INFO_TRANSIT_ATTRIBUTION",  // 304
    "INFO_TRANSIT_CATEGORY_LOADING",  // 305
    "INFO_TRANSIT_CATEGORY_LOADED",  // 306
    "INFO_TRANSIT_EXPIRED_SCHEDULES",  // 307
    "INFO_TRANSIT_AIRPLANE_MODE",  // 308
    "INFO_TRANSIT_NO_CONNECTION",  // 309
    "INFO_TRANSIT_OTHER_ERROR",  // 310
    "K48_GLANCE_VIEW",  // 311
    "K48_GLANCE_TAP",  // 312
    "SEARCH_BACK",  // 313
    "MAP_OPTIONS_REMOVE_PIN",  // 314
    "INFO_RETURN_TO_MAP",  // 315
    "NAV_ROUTE_MORE_ROUTES",  // 316
    "SPLIT_VIEW_TAP_RESULT_INFO",  // 317
    "MAP_ZOOM_IN_BUTTON",  // 318
    "MAP_ZOOM_OUT_BUTTON",  // 319
    "ROUTE_SEARCH_PRESELECTED",  // 320
    "BROWSE_AC_CATEGORY_SEARCH_CANCEL",  // 321
    "RAP_PERMISSION_OK",  // 322
    "RAP_PERMISSION_CANCEL",  // 323
    "RAP_PERMISSION_EMAIL_OK",  // 324
    "RAP_PERMISSION_EMAIL_CANCEL",  // 325
    "RAP_PERMISSION_EMAIL_NA",  // 326
    "RAP_PERMISSION_EMAIL_SETTINGS_DENIED",  // 327
    "RAP_PERMISSION_EMAIL_SETTINGS_ACCEPTED",  // 328
    "QUASS_LEAPDECK_DIRECTIONS",  // 329
    "QUASS_LEAPDECK_SHARE_LOCATION",  // 330
    "QUASS_LEAPDECK_MARK_LOCATION",  // 331
    "QUASS_LEAPDECK_SEARCH",  // 332
    "QUASS_DISPLAY_MENU",  // 333
    "QUASS_MENU_DIRECTIONS",  // 334
    "QUASS_MENU_SHARE",  // 335
    "QUASS_MENU_CALL",  // 336
    "QUASS_MENU_URL",  // 337
    "QUASS_MENU_SHOW_PLACECARD",  // 338
    "QUASS_MENU_DISMISS",  // 339
    "MAPS_APP_LAUNCH",  // 340
    "MAP_TRANSIT_NOT_AVAIL_SHOWING",  // 341
    "OMBRIC_MAPS_RESULTS_DISPLAYED",  // 342
    "GO_BACK",  // 343
    "SCROLL_UP",  // 344
    "SCROLL_DOWN",  // 345
    "VANTLE_LAUNCH_MAP_TAPPED",  // 346
    "VANTLE_LAUNCH_NEARBY_DISPLAYED",  // 347
    "VANTLE_LAUNCH_NEARBY_TAPPED",  // 348
    "VANTLE_LAUNCH_SEARCH_TAPPED",  // 349
    "VANTLE_LAUNCH_FAVORITES_TAPPED",  // 350
    "DEEP_PRESS_MENU_NEARBY_DISPLAYED",  // 351
    "DEEP_PRESS_MENU_NEARBY_TAPPED",  // 352
    "CALLOUT_VIEW_TRANSIT_LINE",  // 353
    "TRANSIT_LINE_SELECTION_VIEW",  // 354
    "TRANSIT_LINE_SELECTION_DISMISS",  // 355
    "TRANSIT_MULTI_LINE_ACTION_SHEET_OPTIONS_DISPLAYED",  // 356
    "TRANSIT_MULTI_LINE_ACTION_SHEET_SELECT_LINE",  // 357
    "TRANSIT_MULTI_LINE_ACTION_SHEET_DISMISS",  // 358
    "INFO_TRANSIT_TAP_LINE_VIEW_ON_MAP",  // 359
    "INFO_TRANSIT_TAP_LINE_DISMISS",  // 360
    "QUASS_MENU_TRANSIT_LINE_VIEW_ON_MAP",  // 361
    "TRANSIT_ROUTE_CLUSTER_SHEET_VIEW_DETAILS",  // 362
    "TRANSIT_ROUTE_CLUSTER_SHEET_VIEW_STEPPING",  // 363
    "TRANSIT_ROUTE_CLUSTER_SHEET_SELECT_LINE",  // 364
    "TRANSIT_ROUTE_CLUSTER_SHEET_DISMISS",  // 365
    "RAP_ENTRY_SEARCH_AUTOCOMPLETE",  // 366
    "RAP_ENTRY_DIRECTIONS",  // 367
    "RAP_ENTRY_NAVIGATION_DRIVE",  // 368
    "RAP_ENTRY_NAVIGATION_WALK",  // 369
    "RAP_ENTRY_GUIDANCE",  // 370
    "RAP_ENTRY_TRANSIT_PLACE",  // 371
    "RAP_ENTRY_MAP_OPTIONS",  // 372
    "RAP_ENTRY_PLACE",  // 373
};
// Taken from the array, so it follows the table when entries are added at the end: 374 now, with
// 373 as the last valid number. The position in the array is the action number, and the numbers
// beside the entries are mere comments that the compiler does not check. An entry inserted or
// removed in the middle would shift the key of each later action, so a number that falls out of
// use needs a nullptr in its place. The cast makes the count signed, like the action it is
// compared with.
constexpr int32_t kUserActionCount = int32_t(std::size(kUserActionEventKeys));

// The kept search limit together with its lock. Both live in one object so that the reader and the
// reset callback work on the same pair.
struct MaxResults {
    // Must be held for each read or write of value. It is not recursive, and searchMaxResults
    // holds it during the preference read, so that read must not lead back into searchMaxResults
    // or the reset on the same thread.
    std::mutex mutex;
    // Empty means not read yet, which is different from a kept 0. Once filled it holds a checked
    // number, either the stored one or the default, so readers need no further check.
    std::optional<uint32_t> value;
};

// Gives access to the one shared object. It is made on first use and is not deleted, so the
// reference stays valid for the rest of the process, even while other static objects are being
// destroyed.
MaxResults& maxResults() {
    // The language runs the initializer of a local static once, even when several threads arrive
    // together. Making the object and registering its reset inside it therefore gives one object
    // and one registration, not one per call.
    static auto* made = [] {
        auto* m = new MaxResults;
        // The callback captures the bare pointer, which is sound because the object is not
        // deleted. It empties the value and leaves the object in place, so references handed out
        // earlier still work.
        kestros::registerSingletonReset([m] {
            // The same lock as in searchMaxResults, so a reset waits for a read in progress and
            // cannot clear the value between the reader's check and its return.
            std::lock_guard l(m->mutex);
            // Back to the unread state: the next searchMaxResults call goes to the preferences
            // again and may then return another number.
            m->value.reset();
        });
        return m;
    }();
    return *made;
}

}  // namespace

// Has an answer for any 32-bit number, negative ones included, so callers need not check the range
// first. The result is a string of its own and does not point into the table.
std::string userActionEventKey(int32_t action) {
    // The order of the tests matters. Both bounds come before the lookup, since && stops at the
    // first false part and the array is then not read outside its ends. The null test comes before
    // the conversion, because a std::string must not be made from a null pointer. So 80 gives its
    // entry, while 81 passes the bounds, meets a nullptr and goes on to the line below, as do -1
    // and 374.
    if (action >= 0 && action < kUserActionCount && kUserActionEventKeys[action]) return kUserActionEventKeys[action];
    // The number is kept in the text, so reports of different unlisted actions can still be told
    // apart.
    return fmt::format("(unknown: {})", action);
}

// The first call pays for the preference read; later ones take the lock and copy the number. An
// unusable stored value is replaced by the default once, and that default is then kept like any
// other result.
uint32_t searchMaxResults() {
    auto& m = maxResults();
    // Held over the whole check, read and store. Threads that make the first call together thus
    // cause one read, and all get the same number; with a lock for the store alone, two of them
    // could read different values.
    std::lock_guard l(m.mutex);
    if (!m.value) {
        // Tells a missing preference from a stored 0. A stored 0 is within the range and is kept
        // as 0, while a missing one gives 20.
        bool exists = false;
        // Read as 64 bits so that the range can be checked before narrowing. A stored -3 or 1 <<
        // 40 is then seen as out of range and gives 20; cast straight to 32 bits, they would
        // become 4294967293 and 0. The largest value accepted is 4294967295.
        const int64_t stored = kestros::prefs::getAppIntegerValue(kSearchMaxResultsKey,
                                                                  kestros::prefs::kCurrentApplication, &exists);
        // A value that is no unsigned 32-bit count counts as unset.
        m.value = exists && stored >= 0 && stored <= int64_t(UINT32_MAX) ? uint32_t(stored) : kDefaultSearchMaxResults;
    }
    // The number is copied out before the lock is released, because the return value is made
    // before local objects are destroyed.
    return *m.value;
}

// The service passed in supplies the default traits and nothing else; the report itself goes
// through the shared GeoMapService. An action without a table entry is not dropped: 90 is sent
// with the key "(unknown: 90)".
void submitUserAction(const kestros::maps::MapService& service, int32_t action, std::optional<std::string> eventValue) {
    // Comes before any other work, so a call from the wrong thread is caught before the service is
    // touched.
    KESTROS_ASSERT(kestros::dispatch::mainqueue::isMainThread());
    const kestros::maps::Traits traits = service.defaultTraits();
    // The value arrives by copy and is moved on, so the caller's string is not affected. Moving an
    // empty optional gives an empty one, which keeps a missing value distinct from an empty text.
    kestros::maps::GeoMapService::sharedService().submitUsageForTraits(traits, userActionEventKey(action),
                                                                       std::move(eventValue), std::nullopt, 0);
}

}  // namespace peltomaps::Maps

# The nearby lists: browse categories with their shared caches and disk files, their icons, and
# the nearby list mode with its table pages.
target_sources(PeltoMaps_lib PRIVATE
  Nearby/BrowseCategory.cpp
  Nearby/BrowseManager.cpp
  Nearby/BrowseImageManager.cpp
  Nearby/PeltoNearbyViewController.cpp
  Nearby/PeltoPillTableViewDetailCell.cpp)
target_link_libraries(PeltoMaps_lib PUBLIC kestros::maps kestros::ui kestros::location)

kestros_test(peltomaps_nearby_tests
  SOURCES Nearby/tests/BrowseManagerTests.cpp Nearby/tests/BrowseImageManagerTests.cpp
    Nearby/tests/PeltoNearbyViewControllerTests.cpp Root/tests/PeltoAppChromeTestSupport.cpp
  DEPS PeltoMaps_lib kestros::prefs kestros::root kestros::location kestros::qpc)
if(TARGET peltomaps_nearby_tests)
  target_compile_definitions(peltomaps_nearby_tests PRIVATE PELTOMAPS_RESOURCES_DIR="${PELTOMAPS_RESOURCES_DIR}"
    PELTOMAPS_NEARBY_CORPUS="${CMAKE_CURRENT_SOURCE_DIR}/Nearby/fuzz/corpus/peltomaps_browse_categories_file_fuzz")
endif()

# Outside input: the categories file read back from the caches folder. The harness links the
# browse model's own sources and the few it builds on, not the whole app.
set(PELTOMAPS_BROWSE_SOURCES
  Nearby/BrowseCategory.cpp Nearby/BrowseManager.cpp Nearby/BrowseImageManager.cpp
  Foundation/MapsLocalizedString.cpp Foundation/MapsSharedExtras.cpp
  Toolkit/VitraneImageExtras.cpp Toolkit/VitraneColorExtras.cpp Usage/MapServiceMaps.cpp)
kestros_fuzz(peltomaps_browse_categories_file_fuzz
  SOURCES Nearby/fuzz/BrowseCategoriesFileFuzz.cpp ${PELTOMAPS_BROWSE_SOURCES}
  DEPS kestros::maps kestros::ui kestros::prefs kestros::root kestros::location kestros::bundle kestros::net
    kestros::device kestros::notify kestros::dispatch kestros::plist kestros::log kestros::base PkgConfig::ICU
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/Nearby/fuzz/corpus/peltomaps_browse_categories_file_fuzz)
foreach(harness peltomaps_browse_categories_file_fuzz peltomaps_browse_categories_file_fuzz_replay)
  if(TARGET ${harness})
    target_include_directories(${harness} PRIVATE ${CMAKE_SOURCE_DIR})
  endif()
endforeach()

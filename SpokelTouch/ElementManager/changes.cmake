# Announcements, alerts and output completion; screen changes, page scrolls and web loading;
# scrolling, element communities and system surfaces.
target_sources(SpokelTouch_lib PRIVATE
  ElementManager/SPTElementManager+Changes.cpp
  ElementManager/SPTElementManager+System.cpp)
kestros_test(spokeltouch_changes_tests
  SOURCES ElementManager/tests/SPTChangesTests.cpp
  DEPS SpokelTouch_lib kestros::testing)
kestros_test(spokeltouch_system_tests
  SOURCES ElementManager/tests/SPTSystemTests.cpp
  DEPS SpokelTouch_lib kestros::testing)
# Announcement and page-scroll texts as applications post them.
target_sources(SpokelTouch_lib PRIVATE ElementManager/SPTPostedText.cpp)
kestros_fuzz(spokeltouch_posted_text_fuzz SOURCES ElementManager/fuzz/SPTPostedTextFuzz.cpp DEPS SpokelTouch_lib
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/ElementManager/fuzz/corpus/spokeltouch_posted_text_fuzz)

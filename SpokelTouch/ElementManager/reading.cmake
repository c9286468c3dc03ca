# Read all, speech control and book content.
target_sources(SpokelTouch_lib PRIVATE
  ElementManager/SPTElementManager+Reading.cpp)

kestros_test(spokeltouch_reading_tests
  SOURCES ElementManager/tests/SPTReadingTests.cpp
  DEPS SpokelTouch_lib kestros::testing)
if(TARGET spokeltouch_reading_tests)
  target_compile_definitions(spokeltouch_reading_tests PRIVATE SPT_RESOURCES_DIR="${CMAKE_CURRENT_SOURCE_DIR}/Resources")
endif()
kestros_test(spokeltouch_reading_book_tests
  SOURCES ElementManager/tests/SPTReadingBookTests.cpp
  DEPS SpokelTouch_lib kestros::testing)
if(TARGET spokeltouch_reading_book_tests)
  target_compile_definitions(spokeltouch_reading_book_tests PRIVATE SPT_RESOURCES_DIR="${CMAKE_CURRENT_SOURCE_DIR}/Resources")
endif()

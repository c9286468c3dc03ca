# The icon field's views: scrolling engines, recognisers, press states, jiggle and icon views.
set(WLX_HEXVIEWS_DIR ${CMAKE_CURRENT_LIST_DIR})
target_sources(Whirlex_lib PRIVATE
  ${WLX_HEXVIEWS_DIR}/WLXUIInertialUpdater.cpp
  ${WLX_HEXVIEWS_DIR}/WLXUIPointAnimator.cpp
  ${WLX_HEXVIEWS_DIR}/WLXIconTapGestureRecognizer.cpp
  ${WLX_HEXVIEWS_DIR}/WLXPanGestureRecognizer.cpp
  ${WLX_HEXVIEWS_DIR}/WLXFrozenTrackingView.cpp
  ${WLX_HEXVIEWS_DIR}/WLXVerticalScrollView.cpp
  ${WLX_HEXVIEWS_DIR}/WLXUIJiggleView.cpp
  ${WLX_HEXVIEWS_DIR}/WLXPressStateApplier.cpp
  ${WLX_HEXVIEWS_DIR}/WLXUIIconView.cpp
  ${WLX_HEXVIEWS_DIR}/WLXUIApplicationIconView.cpp
  ${WLX_HEXVIEWS_DIR}/WLXUIApplicationIconDownloadProgressView.cpp
  ${WLX_HEXVIEWS_DIR}/WLXUIApplicationIconGenerator.cpp
  ${WLX_HEXVIEWS_DIR}/WLXUIApplicationIconViewHostViewAnimator.cpp
  ${WLX_HEXVIEWS_DIR}/WLXUILiveCalendarIconSource.cpp
  ${WLX_HEXVIEWS_DIR}/WLXUICalendarIconView.cpp
  ${WLX_HEXVIEWS_DIR}/PKCClockFaceKit.cpp
  ${WLX_HEXVIEWS_DIR}/PKCClockIconView.cpp
  ${WLX_HEXVIEWS_DIR}/WLXUIFieldOfIconsView.cpp)

kestros_test(Whirlex_hexton_view_tests
  SOURCES ${WLX_HEXVIEWS_DIR}/tests/ScrollingTests.cpp
          ${WLX_HEXVIEWS_DIR}/tests/GestureTests.cpp
          ${WLX_HEXVIEWS_DIR}/tests/JiggleTests.cpp
          ${WLX_HEXVIEWS_DIR}/tests/PressStateTests.cpp
          ${WLX_HEXVIEWS_DIR}/tests/IconViewTests.cpp
          ${WLX_HEXVIEWS_DIR}/tests/LiveIconTests.cpp
          ${WLX_HEXVIEWS_DIR}/tests/FieldOfIconsViewTests.cpp
  DEPS Whirlex_lib)
if(TARGET Whirlex_hexton_view_tests)
  # The calendar UI framework as the shell finds it under the device root.
  add_library(Whirlex_hexton_calendar_ui_stub MODULE ${WLX_HEXVIEWS_DIR}/tests/plugins/CalendarUIStub.cpp)
  set_target_properties(Whirlex_hexton_calendar_ui_stub PROPERTIES PREFIX "")
  target_compile_definitions(Whirlex_hexton_view_tests PRIVATE
    WLX_CALENDAR_UI_STUB_PATH="$<TARGET_FILE:Whirlex_hexton_calendar_ui_stub>")
  add_dependencies(Whirlex_hexton_view_tests Whirlex_hexton_calendar_ui_stub)
endif()
if(TARGET Whirlex_hexton_view_tests)
  target_compile_definitions(Whirlex_hexton_view_tests PRIVATE WLX_HEXVIEWS_GOLDEN_DIR="${WLX_HEXVIEWS_DIR}/tests/golden")
endif()
# The field's layout pass and scroll frame beside the layouts' own benchmarks.
if(TARGET Whirlex_hexton_bench)
  target_sources(Whirlex_hexton_bench PRIVATE ${WLX_HEXVIEWS_DIR}/bench/FieldOfIconsBench.cpp)
endif()

# The reminder provider: the reminders section's alerts with their texts, link, complete and snooze
# actions, the bulletins for the server, the badge, the remind-me-later message; the shared
# reminder lists, the order of the lists and the quick-action items.
target_sources(PeltoCalendar_lib PRIVATE
  ${CMAKE_CURRENT_SOURCE_DIR}/AGXPSTReminderProvider.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/AGXPSTReminderProvider+Links.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/AGXPSTReminderProvider+Snooze.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/AGXPSTReminderProvider+SharedLists.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/RemindersCalendarSourceInfo.cpp)
target_link_libraries(PeltoCalendar_lib PUBLIC
  kestros::calendar kestros::postrel kestros::notify kestros::wlx kestros::dwx kestros::location
  kestros::contacts kestros::activity kestros::device kestros::ui)

kestros_test(PeltoCalendar_reminder_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/ReminderProviderTests.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/tests/ReminderLinkTests.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/tests/ReminderSnoozeTests.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/tests/ReminderSharedListTests.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/tests/ReminderMessageTests.cpp
  DEPS PeltoCalendar_testsupport)
if(TARGET PeltoCalendar_reminder_tests)
  # The message tests replay the fuzz harness's seeds.
  target_compile_definitions(PeltoCalendar_reminder_tests PRIVATE
    PELTOCALENDAR_REMINDER_CORPUS_DIR="${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus/PeltoCalendar_remind_me_later_fuzz")
endif()

# The remind-me-later message comes from another process: its reading and the title it makes.
kestros_fuzz(PeltoCalendar_remind_me_later_fuzz
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/RemindMeLaterMessageFuzz.cpp
  DEPS PeltoCalendar_lib
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus/PeltoCalendar_remind_me_later_fuzz)

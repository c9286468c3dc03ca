# One-shot system sounds (the crown and force-touch tests' feedback sounds 1409 and 1457).
target_sources(kestros_audio PRIVATE ${CMAKE_CURRENT_LIST_DIR}/src/SystemSoundPlay.cpp)

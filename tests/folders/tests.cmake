# Folder access: the atomic-save kill loop and the commands through the headless harness.
add_executable(folders_save_loop ${CMAKE_CURRENT_SOURCE_DIR}/folders/atomic_save/save_loop.cpp)
target_link_libraries(folders_save_loop PRIVATE vt_folders)
add_executable(folders_atomic_save_test
               ${CMAKE_CURRENT_SOURCE_DIR}/folders/atomic_save/atomic_save_test.cpp)
target_link_libraries(folders_atomic_save_test PRIVATE vt_folders GTest::gtest)
add_test(NAME folders.atomic_save
         COMMAND folders_atomic_save_test $<TARGET_FILE:folders_save_loop>)
set_tests_properties(folders.atomic_save PROPERTIES TIMEOUT 300)

add_test(NAME folders.harness
         COMMAND python3 ${CMAKE_CURRENT_SOURCE_DIR}/folders/harness/test_folders_harness.py
                 $<TARGET_FILE:vellumtide-harness>)
set_tests_properties(folders.harness PROPERTIES TIMEOUT 300)

# The output lease and the safe-state guard on real hidraw nodes: a writer
# ended in every way, the refusal naming the holder, readers beside it, the
# card unplugged under the guard; on USB gadget cards also a card that stops
# taking output reports.
if(TARGET session_system AND TARGET session_outputs AND TARGET quendrix_guard AND TARGET vcard)
  add_executable(kernel_guard_writer guard_writer.cpp)
  target_include_directories(kernel_guard_writer PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(kernel_guard_writer PRIVATE QUENDRIX_GUARD_PROGRAM="$<TARGET_FILE:quendrix_guard>")
  target_link_libraries(kernel_guard_writer PRIVATE session_system session_outputs)
  add_dependencies(kernel_guard_writer quendrix_guard)

  add_executable(kernel_guard_test guard_test.cpp)
  target_include_directories(kernel_guard_test PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(kernel_guard_test PRIVATE GUARD_WRITER_PROGRAM="$<TARGET_FILE:kernel_guard_writer>")
  target_link_libraries(kernel_guard_test PRIVATE session_system session_outputs hid_linux vcard_process GTest::gtest_main)
  add_dependencies(kernel_guard_test kernel_guard_writer)
  set_target_properties(kernel_guard_writer kernel_guard_test PROPERTIES AUTOMOC OFF)
  kernel_scenario(NAME guard_uhid UDEVD COMMAND $<TARGET_FILE:kernel_guard_test>)
  kernel_scenario(NAME guard_usb UDEVD TIMEOUT 240
                  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/usb-guest-setup $<TARGET_FILE:kernel_guard_test>)
endif()

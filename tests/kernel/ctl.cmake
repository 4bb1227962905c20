# quendrixctl on real hidraw nodes: list, read, send, watch, and a user
# without access to the node. One boot, with the udev daemon, as on a desktop.
# The same checks again on USB gadget cards (vcard --usb), under usb-guest-setup.
if(TARGET hid_linux AND TARGET vcard AND TARGET quendrixctl)
  add_executable(kernel_ctl_test ctl_test.cpp)
  target_include_directories(kernel_ctl_test PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(kernel_ctl_test PRIVATE QUENDRIXCTL_PROGRAM="$<TARGET_FILE:quendrixctl>")
  target_link_libraries(kernel_ctl_test PRIVATE hid_linux uhid_device vcard_process GTest::gtest_main)
  add_dependencies(kernel_ctl_test quendrixctl)
  set_target_properties(kernel_ctl_test PROPERTIES AUTOMOC OFF)
  kernel_scenario(NAME ctl_uhid UDEVD COMMAND $<TARGET_FILE:kernel_ctl_test>)
  kernel_scenario(NAME ctl_usb UDEVD TIMEOUT 150
                  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/usb-guest-setup $<TARGET_FILE:kernel_ctl_test>)
endif()

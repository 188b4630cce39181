# One switch per sanitizer: -DOMBRASIL_SANITIZE=address|undefined|thread.
# Findings abort the test that met them, so any finding fails the run.
if(OMBRASIL_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
elseif(OMBRASIL_SANITIZE STREQUAL "undefined")
  add_compile_options(-fsanitize=undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=undefined)
elseif(OMBRASIL_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT OMBRASIL_SANITIZE STREQUAL "")
  message(FATAL_ERROR "OMBRASIL_SANITIZE must be address, undefined or thread")
endif()

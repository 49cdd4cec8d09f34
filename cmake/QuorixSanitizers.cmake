# -DQUORIX_SANITIZE=address builds everything with AddressSanitizer and UndefinedBehaviorSanitizer,
# -DQUORIX_SANITIZE=thread with ThreadSanitizer (use a build tree of its own for each).
set(QUORIX_SANITIZE "" CACHE STRING "Sanitizer build: empty, \"address\" (ASan with UBSan) or \"thread\" (TSan)")
set_property(CACHE QUORIX_SANITIZE PROPERTY STRINGS "" address thread)
if(QUORIX_SANITIZE STREQUAL "address")
  # vptr checks need every polymorphic library instrumented (Qt is not), so they stay off.
  set(_quorix_sanitize_flags -fsanitize=address,undefined -fno-sanitize=vptr -fno-sanitize-recover=undefined)
elseif(QUORIX_SANITIZE STREQUAL "thread")
  set(_quorix_sanitize_flags -fsanitize=thread)
elseif(NOT QUORIX_SANITIZE STREQUAL "")
  message(FATAL_ERROR "QUORIX_SANITIZE must be empty, \"address\" or \"thread\", not \"${QUORIX_SANITIZE}\"")
endif()
if(_quorix_sanitize_flags)
  add_compile_options(${_quorix_sanitize_flags} -fno-omit-frame-pointer)
  add_link_options(${_quorix_sanitize_flags})
endif()

# -DNATIVE_ZORL_SANITIZE=ON builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer; any report ends the process with a failure.
option(NATIVE_ZORL_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(NATIVE_ZORL_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
endif()

# -DNATIVE_ZORL_THREAD_SANITIZE=ON builds everything with ThreadSanitizer, for
# the runner's threads and the tool runs they start.
option(NATIVE_ZORL_THREAD_SANITIZE "Build with ThreadSanitizer" OFF)
if(NATIVE_ZORL_THREAD_SANITIZE)
  if(NATIVE_ZORL_SANITIZE)
    message(FATAL_ERROR "ThreadSanitizer cannot be combined with AddressSanitizer")
  endif()
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# -DNATIVE_ZORL_SANITIZE=ON builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer; any report ends the process with a failure.
option(NATIVE_ZORL_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(NATIVE_ZORL_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
endif()

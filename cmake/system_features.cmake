# Which system calls the POSIX sources may use. Each Linux-only call has a
# portable fallback; the checks below pick the call where the system has it,
# and -DNATIVE_ZORL_PORTABLE_POSIX=ON takes the fallbacks everywhere, so that
# they are built and tested on Linux too. The results go into the generated
# header native_zorl/system_features.hpp (private to platform and zorl_core).
option(NATIVE_ZORL_PORTABLE_POSIX
       "Use the portable fallbacks in place of Linux-only system calls, even where those exist" OFF)

set(NATIVE_ZORL_FEATURES_DIR ${PROJECT_BINARY_DIR}/generated)

if(NOT WIN32)
  include(CheckCXXSymbolExists)
  include(CheckCXXSourceCompiles)
  include(CheckIncludeFileCXX)
  find_package(Threads REQUIRED)
  set(CMAKE_REQUIRED_LIBRARIES ${CMAKE_THREAD_LIBS_INIT})
  set(CMAKE_REQUIRED_QUIET ON)

  # Linux-only, or missing on some of the BSDs and macOS; each has a fallback.
  check_cxx_symbol_exists(pipe2 "fcntl.h;unistd.h" NATIVE_ZORL_CHECK_PIPE2)
  check_cxx_symbol_exists(SYS_pidfd_open "sys/syscall.h" NATIVE_ZORL_CHECK_PIDFD_OPEN)
  check_cxx_symbol_exists(gettid "unistd.h" NATIVE_ZORL_CHECK_GETTID)
  check_cxx_source_compiles("#include <pthread.h>
    int main() { return pthread_setname_np(pthread_self(), \"name\"); }" NATIVE_ZORL_CHECK_PTHREAD_SETNAME_NP)
  check_cxx_source_compiles("#include <sys/socket.h>
    int main() { return accept4(0, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK); }" NATIVE_ZORL_CHECK_ACCEPT4)
  check_cxx_symbol_exists(SOCK_CLOEXEC "sys/socket.h" NATIVE_ZORL_CHECK_SOCK_CLOEXEC)
  check_cxx_symbol_exists(MSG_NOSIGNAL "sys/socket.h" NATIVE_ZORL_CHECK_MSG_NOSIGNAL)
  check_cxx_symbol_exists(getrandom "sys/random.h" NATIVE_ZORL_CHECK_GETRANDOM)
  check_cxx_symbol_exists(sigtimedwait "signal.h" NATIVE_ZORL_CHECK_SIGTIMEDWAIT)
  # A path opened below a folder with no link followed on the way, in one
  # call; the fallback walks it one name at a time.
  check_cxx_source_compiles("#include <linux/openat2.h>
    #include <sys/syscall.h>
    int main() { open_how how{}; how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH; return SYS_openat2 + static_cast<int>(how.resolve); }"
    NATIVE_ZORL_CHECK_OPENAT2)
  # An orphan handed to its nearest subreaper ancestor instead of init, and
  # /proc/<pid>/task/<tid>/children to find it: what keeps a detached process
  # among the suite's descendants, so that it can be killed with its run.
  check_cxx_symbol_exists(PR_SET_CHILD_SUBREAPER "sys/prctl.h" NATIVE_ZORL_CHECK_CHILD_SUBREAPER)
  # The format of /proc/<pid>/stat, the start time of a process among its fields.
  if(CMAKE_SYSTEM_NAME MATCHES "^(Linux|Android)$")
    set(NATIVE_ZORL_CHECK_PROC_STAT ON)
  else()
    set(NATIVE_ZORL_CHECK_PROC_STAT OFF)
  endif()

  foreach(feature PIPE2 PIDFD_OPEN GETTID PTHREAD_SETNAME_NP ACCEPT4 SOCK_CLOEXEC MSG_NOSIGNAL GETRANDOM SIGTIMEDWAIT PROC_STAT CHILD_SUBREAPER OPENAT2)
    if(NATIVE_ZORL_PORTABLE_POSIX)
      set(NATIVE_ZORL_HAVE_${feature} OFF)
    else()
      set(NATIVE_ZORL_HAVE_${feature} ${NATIVE_ZORL_CHECK_${feature}})
    endif()
  endforeach()

  # What the fallbacks use where the system has it: thread identifiers and
  # thread names of macOS, FreeBSD, NetBSD and OpenBSD, and the random source.
  check_cxx_symbol_exists(pthread_threadid_np "pthread.h" NATIVE_ZORL_HAVE_PTHREAD_THREADID_NP)
  check_cxx_symbol_exists(thr_self "sys/thr.h" NATIVE_ZORL_HAVE_THR_SELF)
  check_cxx_symbol_exists(_lwp_self "lwp.h" NATIVE_ZORL_HAVE_LWP_SELF)
  check_cxx_symbol_exists(getthrid "unistd.h" NATIVE_ZORL_HAVE_GETTHRID)
  check_cxx_source_compiles("#include <pthread.h>
    int main() { return pthread_setname_np(\"name\"); }" NATIVE_ZORL_HAVE_PTHREAD_SETNAME_NP_SELF)
  check_cxx_source_compiles("#include <pthread.h>
    int main() { return pthread_setname_np(pthread_self(), \"%s\", const_cast<char*>(\"name\")); }"
    NATIVE_ZORL_HAVE_PTHREAD_SETNAME_NP_FORMAT)
  check_cxx_source_compiles("#include <pthread.h>
    #include <pthread_np.h>
    int main() { pthread_set_name_np(pthread_self(), \"name\"); }" NATIVE_ZORL_HAVE_PTHREAD_SET_NAME_NP)
  check_include_file_cxx(sys/random.h NATIVE_ZORL_HAVE_SYS_RANDOM_H)
  # Stack traces: in the C library here, in libexecinfo on FreeBSD and NetBSD.
  check_cxx_symbol_exists(backtrace "execinfo.h" NATIVE_ZORL_BACKTRACE_IN_LIBC)

  unset(CMAKE_REQUIRED_LIBRARIES)
  unset(CMAKE_REQUIRED_QUIET)

  set(portable_summary "")
  foreach(feature PIPE2 PIDFD_OPEN GETTID PTHREAD_SETNAME_NP ACCEPT4 SOCK_CLOEXEC MSG_NOSIGNAL GETRANDOM SIGTIMEDWAIT PROC_STAT CHILD_SUBREAPER OPENAT2)
    if(NOT NATIVE_ZORL_HAVE_${feature})
      list(APPEND portable_summary ${feature})
    endif()
  endforeach()
  if(portable_summary)
    list(JOIN portable_summary ", " portable_summary)
    message(STATUS "Portable fallbacks in place of: ${portable_summary}")
  endif()
endif()

configure_file(${CMAKE_CURRENT_LIST_DIR}/system_features.hpp.in
               ${NATIVE_ZORL_FEATURES_DIR}/native_zorl/system_features.hpp)

# Cross-compiles for another CPU with Debian's cross compilers, linked
# statically, so that the tests run under qemu-user with no libraries of that
# CPU installed:
#   cmake -S . -B build-s390x -DCMAKE_TOOLCHAIN_FILE=cmake/linux-cross.cmake -DKESTRUM_CROSS=s390x-linux-gnu
# (Debian: g++-s390x-linux-gnu and qemu-user; likewise aarch64-linux-gnu and
# i686-linux-gnu, which an x86-64 kernel runs as it is.)
set(CMAKE_SYSTEM_NAME Linux)
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KESTRUM_CROSS)
# A project that a check builds (check_ipo_supported's) gets no platform
# variables: it reads the triple from this process's environment.
if(KESTRUM_CROSS)
  set(ENV{KESTRUM_CROSS_TRIPLE} "${KESTRUM_CROSS}")
elseif(DEFINED ENV{KESTRUM_CROSS_TRIPLE})
  set(KESTRUM_CROSS "$ENV{KESTRUM_CROSS_TRIPLE}")
endif()
if(NOT KESTRUM_CROSS)
  message(FATAL_ERROR "Set KESTRUM_CROSS to the target triple, such as s390x-linux-gnu")
endif()
string(REGEX REPLACE "-.*" "" kestrum_cpu "${KESTRUM_CROSS}")
set(CMAKE_SYSTEM_PROCESSOR ${kestrum_cpu})
find_program(CMAKE_CXX_COMPILER NAMES ${KESTRUM_CROSS}-g++)
if(NOT CMAKE_CXX_COMPILER)
  message(FATAL_ERROR "No ${KESTRUM_CROSS}-g++ (Debian: g++-${KESTRUM_CROSS})")
endif()
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

# The emulator that runs what is built here: the tests, their discovery and
# the helper programs they start. An x86-64 kernel runs i686 programs itself.
if(NOT kestrum_cpu MATCHES "^i[3-6]86$")
  find_program(KESTRUM_QEMU NAMES qemu-${kestrum_cpu} qemu-${kestrum_cpu}-static)
  if(NOT KESTRUM_QEMU)
    message(FATAL_ERROR "No qemu-${kestrum_cpu} to run the tests with (Debian: qemu-user)")
  endif()
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KESTRUM_QEMU})
endif()

set(CMAKE_FIND_ROOT_PATH /usr/${KESTRUM_CROSS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

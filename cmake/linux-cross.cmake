# Cross-compiles for another CPU with Debian's cross compilers, linked
# statically, so that the tests run under qemu-user with no libraries of that
# CPU installed:
#   cmake -S . -B build-s390x -DCMAKE_TOOLCHAIN_FILE=cmake/linux-cross.cmake -DKESTRUM_CROSS=s390x-linux-gnu
# (Debian: g++-s390x-linux-gnu and qemu-user; likewise aarch64-linux-gnu and
# i686-linux-gnu.) A program that this machine's kernel runs itself (i686 on
# most x86-64 kernels) runs as it is; any other through qemu.
set(CMAKE_SYSTEM_NAME Linux)
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KESTRUM_CROSS KESTRUM_CROSS_RUNS_NATIVELY)
# A project that a check builds (check_ipo_supported's) gets no platform
# variables: it reads the triple from this process's environment, and runs
# nothing, so it needs no emulator.
set(kestrum_check_project FALSE)
if(KESTRUM_CROSS)
  set(ENV{KESTRUM_CROSS_TRIPLE} "${KESTRUM_CROSS}")
elseif(DEFINED ENV{KESTRUM_CROSS_TRIPLE})
  set(KESTRUM_CROSS "$ENV{KESTRUM_CROSS_TRIPLE}")
  set(kestrum_check_project TRUE)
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

# The emulator that runs what is built here (the tests, their discovery and
# the helper programs they start), unless this kernel runs such a program
# itself. Whether it does is told by running a small one built for the CPU:
# the CPU's name does not say (an x86-64 kernel may be built without 32-bit
# support, and then the shell takes the program it refuses for a script).
if(NOT kestrum_check_project AND NOT DEFINED KESTRUM_CROSS_RUNS_NATIVELY)
  set(probe_dir "${CMAKE_BINARY_DIR}/CMakeFiles/kestrum-cross-probe")
  file(MAKE_DIRECTORY "${probe_dir}")
  file(WRITE "${probe_dir}/probe.cpp" "#include <cstdio>\nint main() { std::puts(\"kestrum-probe\"); return 0; }\n")
  execute_process(COMMAND "${CMAKE_CXX_COMPILER}" -static -o "${probe_dir}/probe" "${probe_dir}/probe.cpp"
                  RESULT_VARIABLE built OUTPUT_QUIET ERROR_VARIABLE build_errors)
  if(NOT built EQUAL 0)
    message(FATAL_ERROR "${CMAKE_CXX_COMPILER} cannot build a static program: ${build_errors}")
  endif()
  execute_process(COMMAND "${probe_dir}/probe" RESULT_VARIABLE ran OUTPUT_VARIABLE said ERROR_QUIET)
  if(ran EQUAL 0 AND said STREQUAL "kestrum-probe\n")
    set(runs_natively TRUE)
  else()
    set(runs_natively FALSE)
  endif()
  set(KESTRUM_CROSS_RUNS_NATIVELY ${runs_natively} CACHE BOOL
      "Whether this machine's kernel runs ${kestrum_cpu} programs itself (found at the first configure)")
  message(STATUS "This kernel runs ${kestrum_cpu} programs itself: ${runs_natively}")
endif()
if(NOT kestrum_check_project AND NOT KESTRUM_CROSS_RUNS_NATIVELY)
  # qemu names the 32-bit x86 CPUs after the first of them.
  string(REGEX REPLACE "^i[3-6]86$" "i386" qemu_cpu "${kestrum_cpu}")
  find_program(KESTRUM_QEMU NAMES qemu-${qemu_cpu} qemu-${qemu_cpu}-static)
  if(NOT KESTRUM_QEMU)
    message(FATAL_ERROR "This kernel does not run ${kestrum_cpu} programs; no qemu-${qemu_cpu} to run the "
                        "tests with (Debian: qemu-user)")
  endif()
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KESTRUM_QEMU})
endif()

set(CMAKE_FIND_ROOT_PATH /usr/${KESTRUM_CROSS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

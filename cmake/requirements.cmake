# What the compiler must offer, checked once at configure time so that a
# missing feature stops there with a message that names it, rather than as a
# compile error somewhere in the sources.
include(CheckCXXSourceCompiles)

# The float text falls back on the floating-point std::to_chars, which came
# with GCC 11's libstdc++, LLVM 14's libc++ and Visual Studio 2019 16.4.
check_cxx_source_compiles([=[
#include <charconv>
int main() {
  char text[32];
  return std::to_chars(text, text + sizeof text, 1.5f, std::chars_format::general, 6).ptr == text;
}
]=] KESTRUM_HAS_FLOAT_TO_CHARS)
if(NOT KESTRUM_HAS_FLOAT_TO_CHARS)
  message(FATAL_ERROR "Kestrum needs a C++17 standard library with the floating-point std::to_chars: "
                      "GCC 11 or newer, Clang with libstdc++ 11 or libc++ 14 or newer, "
                      "or Visual Studio 2019 16.4 or newer. ${CMAKE_CXX_COMPILER_ID} "
                      "${CMAKE_CXX_COMPILER_VERSION} with its library does not have it.")
endif()

# kestrum_require_flags(<message> <result variable> <flag>...): stops with
# message unless a program compiled and linked with the flags builds.
function(kestrum_require_flags message variable)
  set(CMAKE_REQUIRED_FLAGS "${ARGN}")
  set(CMAKE_REQUIRED_LINK_OPTIONS ${ARGN})
  set(source "int main() { return 0; }")
  if("-fsanitize=fuzzer" IN_LIST ARGN)
    set(source "#include <cstddef>\n#include <cstdint>\nextern \"C\" int LLVMFuzzerTestOneInput(const std::uint8_t*, std::size_t) { return 0; }")
  endif()
  check_cxx_source_compiles("${source}" ${variable})
  if(NOT ${variable})
    message(FATAL_ERROR "${message}; ${CMAKE_CXX_COMPILER_ID} ${CMAKE_CXX_COMPILER_VERSION} cannot "
                        "build with ${ARGN}.")
  endif()
endfunction()

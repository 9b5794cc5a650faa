// What kind of build the tests and the program under test are (one build
// makes both), as the compiler itself tells it: whatever the flags that
// asked for a sanitizer (the project's switches or CMAKE_CXX_FLAGS).
#ifndef KESTRUM_TESTS_BUILD_KIND_H
#define KESTRUM_TESTS_BUILD_KIND_H

namespace kestrum::testing {

#if defined(__has_feature)
#define KESTRUM_HAS_FEATURE(x) __has_feature(x)
#else
#define KESTRUM_HAS_FEATURE(x) 0
#endif

#if defined(__SANITIZE_ADDRESS__) || KESTRUM_HAS_FEATURE(address_sanitizer) || \
    KESTRUM_HAS_FEATURE(hwaddress_sanitizer) || KESTRUM_HAS_FEATURE(memory_sanitizer)
inline constexpr bool kAddressSanitized = true;
#else
inline constexpr bool kAddressSanitized = false;
#endif

#if defined(__SANITIZE_THREAD__) || KESTRUM_HAS_FEATURE(thread_sanitizer)
inline constexpr bool kThreadSanitized = true;
#else
inline constexpr bool kThreadSanitized = false;
#endif

#undef KESTRUM_HAS_FEATURE

// A sanitizer that brings an allocator of its own and reserves far more
// address space than any limit on it would leave.
inline constexpr bool kSanitized = kAddressSanitized || kThreadSanitized;

}  // namespace kestrum::testing

#endif  // KESTRUM_TESTS_BUILD_KIND_H

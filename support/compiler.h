// What the compilers are asked beyond the standard: a function kept out of
// its callers.
#ifndef KESTRUM_SUPPORT_COMPILER_H
#define KESTRUM_SUPPORT_COMPILER_H

#if defined(_MSC_VER) && !defined(__clang__)
#define KESTRUM_NOINLINE __declspec(noinline)
#else
#define KESTRUM_NOINLINE __attribute__((noinline))
#endif

#endif  // KESTRUM_SUPPORT_COMPILER_H

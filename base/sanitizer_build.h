// Which sanitizers this build runs under, for the few places that must step
// aside so that the sanitizers see what they check (g++ says it with
// __SANITIZE_*__, clang with __has_feature).
#pragma once

#if defined(__has_feature)
#define TAVRIN_HAS_FEATURE(feature) __has_feature(feature)
#else
#define TAVRIN_HAS_FEATURE(feature) 0
#endif

#if defined(__SANITIZE_ADDRESS__) || TAVRIN_HAS_FEATURE(address_sanitizer)
#define TAVRIN_ADDRESS_SANITIZER 1
#else
#define TAVRIN_ADDRESS_SANITIZER 0
#endif

#if defined(__SANITIZE_THREAD__) || TAVRIN_HAS_FEATURE(thread_sanitizer)
#define TAVRIN_THREAD_SANITIZER 1
#else
#define TAVRIN_THREAD_SANITIZER 0
#endif

namespace tavrin {

inline constexpr bool kAddressSanitizerBuild = TAVRIN_ADDRESS_SANITIZER;
inline constexpr bool kSanitizerBuild = TAVRIN_ADDRESS_SANITIZER || TAVRIN_THREAD_SANITIZER;

}  // namespace tavrin

// Large buffers filled right after they are allocated (a history file's series, the
// sample list's rows and its sort): the first touch of every 4 KB page is a page fault,
// and tens of MB cost thousands of them (about 3 ms a MB on a virtual machine). Asking
// for 2 MB pages where the system offers them makes that a few dozen.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace largebuf {

inline void AdviseHugePages(const void* data, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr std::size_t kWorthIt = std::size_t(4) << 20;
  if (!data || bytes < kWorthIt) return;
  constexpr std::uintptr_t kPage = 4096;
  const auto begin = (reinterpret_cast<std::uintptr_t>(data) + kPage - 1) & ~(kPage - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(kPage - 1);
  // Only a hint: where it is refused, the pages come one by one as before.
  if (end > begin) (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)data;
  (void)bytes;
#endif
}

// Reserves room for `n` elements of an empty vector, in large pages where possible.
template <class T>
void Reserve(std::vector<T>& v, std::size_t n) {
  v.reserve(n);
  AdviseHugePages(v.data(), v.capacity() * sizeof(T));
}

}  // namespace largebuf

// Large buffers filled right after they are allocated (a history file's series, the
// sample list's rows and its sort): the first touch of every 4 KB page is a page fault,
// and tens of MB cost thousands of them (about 3 ms a MB on a virtual machine). Asking
// for 2 MB pages where the system offers them makes that a few dozen.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <vector>

#if defined(__unix__)
#include <sys/mman.h>
#endif

namespace largebuf {

inline void AdviseHugePages(const void* data, std::size_t bytes) {
#if defined(__unix__) && defined(MADV_HUGEPAGE)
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

// A scratch array of `n` elements (not initialised) that goes back to the system whole
// when it is destroyed: mapped on its own when large, so that a few MB used for a moment
// do not stay in the heap as resident memory.
template <class T>
class Scratch {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  explicit Scratch(std::size_t n) : n_(n) {
#if defined(__unix__) && defined(MAP_ANONYMOUS)
    if (n * sizeof(T) >= (std::size_t(4) << 20)) {
      void* p = mmap(nullptr, n * sizeof(T), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                     -1, 0);
      if (p != MAP_FAILED) {
        mapped_ = static_cast<T*>(p);
        AdviseHugePages(p, n * sizeof(T));
        return;
      }
    }
#endif
    heap_.reset(new T[n]);
  }
  ~Scratch() {
#if defined(__unix__) && defined(MAP_ANONYMOUS)
    if (mapped_) munmap(mapped_, n_ * sizeof(T));
#endif
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  T* data() { return mapped_ ? mapped_ : heap_.get(); }
  T& operator[](std::size_t i) { return data()[i]; }

 private:
  std::size_t n_;
  T* mapped_ = nullptr;
  std::unique_ptr<T[]> heap_;
};

}  // namespace largebuf

// Memory figures the benchmarks report: heap in use, resident size now, and the peak
// resident size of this process (getrusage) or of its finished children.
#pragma once

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>

namespace benchmem {

inline std::size_t HeapInUse() {
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

inline double Mb(double bytes) {
  return bytes / (1024.0 * 1024.0);
}

// Resident set size now, from /proc/self/statm.
inline double ResidentMb() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return Mb(double(resident) * double(sysconf(_SC_PAGESIZE)));
}

// The largest resident size this process has had (getrusage).
inline double PeakResidentMb() {
  struct rusage u {};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_maxrss) / 1024.0;
}

}  // namespace benchmem

// A short run writes to a few pages of its data and heap that nothing but
// a page fault brings in, one fault for each: the locale and stream objects
// the C++ runtime makes before main, then the command tree. On these virtual
// machines a fault costs some 40 µs, a page that madvise(MADV_POPULATE_WRITE)
// fills in ahead about 5, so both are filled in with one call each before
// they are first written. File-backed pages need none of this: the kernel
// maps those that are cached around the page a read faults on.
//
// The pages written at start lie at the front of .data and .bss, in the
// order of startup.order, which names the two markers below right after
// them (scripts/startup-order puts them there); a file without them leaves
// the markers anywhere, so a range longer than a short run could want is
// skipped. A kernel without MADV_POPULATE_WRITE (before 5.14) refuses the
// call and the pages fault in as before.
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

// Where the data and the zero-filled data a short run writes end, and where
// .data begins (its first ordered object).
extern "C" {
char vok_startup_data_begin[8] = {1};
char vok_startup_data_end[8] = {1};
char vok_startup_bss_end[8];
extern char __bss_start[];
}

namespace {

constexpr uintptr_t kPage = 4096;
// More than this is not what a short run writes: the markers are out of place.
constexpr uintptr_t kMostData = 16 * kPage;
// The heap a short run's command tree takes (a completion takes the most).
constexpr uintptr_t kShortRunHeap = 12 * kPage;

void populate(uintptr_t from, uintptr_t to, uintptr_t most) {
  from &= ~(kPage - 1);
  to = (to + kPage - 1) & ~(kPage - 1);
  if (to <= from || to - from > most) return;
  (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
}

// Before every other constructor: the C++ runtime's locale and streams are
// made by the first of those.
__attribute__((constructor(101))) void populateStartupData() {
  populate(reinterpret_cast<uintptr_t>(vok_startup_data_begin), reinterpret_cast<uintptr_t>(vok_startup_data_end),
           kMostData);
  populate(reinterpret_cast<uintptr_t>(__bss_start), reinterpret_cast<uintptr_t>(vok_startup_bss_end), kMostData);
}

}  // namespace

// The heap from where malloc carves new blocks (the top of the main arena,
// which ends at the program break) on, as much as a short run takes.
void PopulateShortRunHeap() {
  auto top_end = reinterpret_cast<uintptr_t>(::sbrk(0));
  uintptr_t top_size = ::mallinfo2().keepcost;
  if (top_size == 0 || top_size > top_end) return;
  uintptr_t from = top_end - top_size;
  uintptr_t to = from + kShortRunHeap < top_end ? from + kShortRunHeap : top_end;
  populate(from, to, kShortRunHeap + kPage);
}

// TuneMalloc re-executes the program once with glibc's allocator set to
// back large heaps with transparent huge pages. On this kind of machine a
// fresh 4 KiB page costs microseconds to fault in; opening a 100 MB file
// touches 25,000 of them, and huge pages cut that tenfold. The original
// GLIBC_TUNABLES is restored afterwards so child processes do not inherit it.
#pragma once

namespace velto {

// Call first thing in main; returns in the re-executed (or untuned) process.
void TuneMalloc(char** argv);

}  // namespace velto

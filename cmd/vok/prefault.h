#pragma once

// Fills in, with one call, the heap pages a short run's command tree is about
// to write (see prefault.cc).
void PopulateShortRunHeap();

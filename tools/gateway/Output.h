#pragma once
#include <cstdio>

namespace gateway {

// Where the gateway's own lines go: standard output.
FILE* Out();

// The console library writes raw lines of its own to file descriptor 1 ("connect failed
// sd:5"); the gateway says the same in its own words. This keeps the gateway's lines on
// the real standard output and sends the library's to standard error (verbose) or nowhere.
void SeparateLibraryOutput(bool verbose);

}  // namespace gateway

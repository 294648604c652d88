// The page's files, built into the program from tools/studio/web/ so that the studio
// needs nothing beside it at run time.
#pragma once

#include <cstddef>

struct StudioWebFile {
    const char* name;  // "index.html", "studio.js"
    const char* type;  // its Content-Type
    const unsigned char* data;
    size_t size;
};

extern const StudioWebFile kStudioWebFiles[];
extern const size_t kStudioWebFileCount;

// A file planted where a careless SDK would look for its modules: opening it
// runs its constructor, which leaves a mark at $YX_PLANTED_MARKER.

#include <cstdio>
#include <cstdlib>

namespace {

[[gnu::constructor]] void markOpened() {
    if (const char* marker = std::getenv("YX_PLANTED_MARKER")) {
        if (std::FILE* f = std::fopen(marker, "w")) std::fclose(f);
    }
}

}  // namespace

#include "DisplayCredentials.h"

#include <cstdlib>
#include <string>

void NameDisplayCredentials() {
    // NOLINTBEGIN(concurrency-mt-unsafe): start-up, no other thread yet
    if (std::getenv("XAUTHORITY") != nullptr)
        return;
    const char *home = std::getenv("HOME");
    // Without a home libXau names no file; with an empty one, none that can be relied on.
    if (home == nullptr || *home == '\0')
        return;
    // As libXau joins them: a home of "/" gives "/.Xauthority".
    const std::string file = std::string(home) + (home[1] == '\0' ? "" : "/") + ".Xauthority";
    setenv("XAUTHORITY", file.c_str(), 0);
    // NOLINTEND(concurrency-mt-unsafe)
}

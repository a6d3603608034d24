/*
 * Ends the process when the display is gone; the first thread to arrive reports and exits, the
 * others wait for that.
 */
#include "DisplayLoss.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <unistd.h>

void ReportDisplayLost() {
    static std::atomic<bool> reported{false};
    if (!reported.exchange(true)) {
        static const char message[] = ": lost the connection to the display; exiting\n";
        const char *program = program_invocation_short_name;
        (void)!write(STDERR_FILENO, program, std::strlen(program));
        (void)!write(STDERR_FILENO, message, sizeof message - 1);
        // Runs no exit handlers or static destructors, which other threads' work could collide
        // with.
        _exit(1);
    }
    for (;;)
        pause();
}

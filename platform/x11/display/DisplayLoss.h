// What happens when the display server goes away under the program.
#pragma once

// Says so in one line on stderr and ends the process with exit code 1. Safe to call from any
// thread, also from several at once: one of them reports, and the process ends.
[[noreturn]] void ReportDisplayLost();

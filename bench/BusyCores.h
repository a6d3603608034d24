// Processors kept busy for as long as a benchmark runs: each by a process of its own that only
// spins, as another program on the user's machine may. They end with the object, or with the
// benchmark should it die first.
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

class BusyCores {
public:
    explicit BusyCores(int cores) {
        for (int i = 0; i < cores; ++i) {
            const pid_t pid = fork();
            if (pid == 0) {
                prctl(PR_SET_PDEATHSIG, SIGKILL);
                for (;;)
                    asm volatile(""); // a loop the compiler keeps
            }
            if (pid > 0)
                pids_.push_back(pid);
        }
    }
    ~BusyCores() {
        for (const pid_t pid : pids_)
            kill(pid, SIGKILL);
        for (const pid_t pid : pids_)
            waitpid(pid, nullptr, 0);
    }
    BusyCores(const BusyCores &) = delete;
    BusyCores &operator=(const BusyCores &) = delete;

private:
    std::vector<pid_t> pids_;
};

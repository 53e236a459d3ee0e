// SPDX-License-Identifier: MIT
// Ctrl-C and termination: long commands stop between two transfers and say
// where; any other command ends at once, leaving no temporary file and no
// progress line behind.
#include <signal.h>

#include <cstdlib>

#include "cli.h"

namespace tav_cli {

namespace {

volatile sig_atomic_t g_signal = 0;
volatile sig_atomic_t g_stoppable = 0;

void on_signal(int signo) {
    // A second Ctrl-C does not wait for the transfer in progress.
    if (g_stoppable != 0 && g_signal == 0) {
        g_signal = signo;
        return;
    }
    // Only async-signal-safe steps here. The board's lock goes with the
    // process.
    abandon_output_from_signal();
    progress_erase_from_signal();
    ::signal(signo, SIG_DFL);
    ::raise(signo);
}

}  // namespace

void install_signal_handlers() {
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART needed: the library resumes its own waits.
    for (const int signo : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction old {};
        // A signal the caller ignores (nohup, a background job) stays ignored.
        if (sigaction(signo, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        sigaction(signo, &action, nullptr);
    }
}

Stoppable::Stoppable() { g_stoppable = 1; }

Stoppable::~Stoppable() { g_stoppable = 0; }

bool interrupted() { return g_signal != 0; }

void exit_interrupted() {
    abandon_output();
    close_board();
    std::exit(128 + g_signal);
}

}  // namespace tav_cli

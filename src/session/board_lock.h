// The exclusive lock that keeps a board to one opener at a time.
#pragma once

namespace tav {

struct NodeLock {
    int fd = -1;       // holds the lock; -1 when none was taken
    int error = 0;     // 0, or a TAV_E... code that refuses the open
    long holder = 0;   // the holding process when error is TAV_EBUSY, if known
};

// Takes an exclusive advisory lock (flock) on the board's device node, on a
// descriptor of its own. Every open file of a hidraw node receives every
// input report, so two openers would take each other's replies. The lock
// goes with the descriptor: closing it, or the end of the holding process,
// releases it. A node that does not exist as a file (a test double's board)
// is opened without a lock.
NodeLock lock_board_node(const char* path);
void unlock_board_node(NodeLock& lock);

}  // namespace tav

// SPDX-License-Identifier: MIT
// The exclusive lock that keeps a board to one opener at a time, and the
// descriptors of an open board that a forked child must not keep.
#pragma once

namespace tav {

// Which file a node path led to when the board was opened: a node made anew
// at the same path (a board plugged in again, a fresh emulation) is another
// file, or the same inode number made at another moment.
struct NodeIdentity {
    bool known = false;  // false: the node is no file (a test double's board)
    unsigned long long device = 0;
    unsigned long long inode = 0;
    long long changed_ns = 0;  // st_ctim

    bool same(const NodeIdentity& o) const {
        return known == o.known && device == o.device && inode == o.inode && changed_ns == o.changed_ns;
    }
};

struct NodeLock {
    int fd = -1;  // holds the lock; -1 when none was taken
    int error = 0;  // 0, or a TAV_E... code that refuses the open
    long holder = 0;  // the holding process when error is TAV_EBUSY, if known
    // The process generation the lock was taken in (see process_epoch).
    unsigned epoch = 0;
    int held = -1;  // its entry among the descriptors a child drops
    NodeIdentity node;
};

// Takes an exclusive advisory lock (flock) on the board's device node, on a
// descriptor of its own. Every open file of a hidraw node receives every
// input report, so two openers would take each other's replies. The lock
// goes with the open file: closing it, or the end of the holding process,
// releases it. A node that does not exist as a file (a test double's board)
// is opened without a lock.
NodeLock lock_board_node(const char* path);
void unlock_board_node(NodeLock& lock);

// Notes the descriptor that the HID layer opened on the locked node just
// now, so that a forked child lets go of it too; forget it before the HID
// layer closes it.
void adopt_device_descriptor(NodeLock& lock);
void forget_device_descriptor(NodeLock& lock);

// Counts the forks this process came through: a lock (and a board) from an
// earlier epoch was inherited from the parent, which still owns it. In the
// child, every inherited lock and adopted descriptor is replaced by a
// placeholder at the fork, so the child holds neither the lock nor the board,
// and the parent's lock stays the parent's (a flock belongs to the open
// file, which the parent keeps open). Async-signal-safe.
unsigned process_epoch();

}  // namespace tav

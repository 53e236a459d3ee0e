// SPDX-License-Identifier: MIT
#include "session/board_lock.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "tav.h"

namespace tav {
namespace {

// The descriptors of the open boards, for the child side of a fork: plain
// atomics in a fixed table, since the fork handler may run while another
// thread of the parent was changing them.
constexpr int kHeldEntries = 1024;
struct Held {
    std::atomic<int> lock_fd{-1};
    std::atomic<int> device_fd{-1};
};
Held g_held[kHeldEntries];
std::atomic<unsigned> g_epoch{1};

// In the child: the inherited descriptors become placeholders (an event
// counter nobody signals). Closing them would do as well for the lock, but
// their numbers must stay taken: the inherited handles close them later.
void drop_inherited_descriptors() {
    g_epoch.fetch_add(1, std::memory_order_relaxed);
    const int null = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (null < 0) return;
    for (Held& h : g_held) {
        for (std::atomic<int>* fd : {&h.lock_fd, &h.device_fd}) {
            const int n = fd->load(std::memory_order_relaxed);
            if (n >= 0 && n != null) dup3(null, n, O_CLOEXEC);
        }
    }
    close(null);
}

void watch_forks() {
    static std::once_flag once;
    std::call_once(once, [] { pthread_atfork(nullptr, nullptr, drop_inherited_descriptors); });
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

bool process_alive(long pid) { return pid > 0 && (kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM); }

// Whether process pid has the file open (a descriptor of it, looked up
// through /proc/PID/fd).
bool has_open(long pid, const struct stat& node) {
    char dir_path[64];
    std::snprintf(dir_path, sizeof dir_path, "/proc/%ld/fd", pid);
    DIR* dir = opendir(dir_path);
    if (dir == nullptr) return false;
    bool found = false;
    while (!found) {
        const dirent* e = readdir(dir);
        if (e == nullptr) break;
        if (e->d_name[0] == '.') continue;
        char fd_path[sizeof dir_path + sizeof e->d_name + 1];
        std::snprintf(fd_path, sizeof fd_path, "%s/%s", dir_path, e->d_name);
        struct stat st {};
        found = stat(fd_path, &st) == 0 && same_file(st, node);
    }
    closedir(dir);
    return found;
}

// A process other than this one that has the file open, or 0.
long other_opener(const struct stat& node) {
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return 0;
    const long self = static_cast<long>(getpid());
    long found = 0;
    while (found == 0) {
        const dirent* e = readdir(proc);
        if (e == nullptr) break;
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        if (end == e->d_name || *end != '\0' || pid == self) continue;
        if (has_open(pid, node)) found = pid;
    }
    closedir(proc);
    return found;
}

// The process that holds the flock on the file behind fd. /proc/locks
// ("1: FLOCK  ADVISORY  WRITE 4242 00:1a:12345 0 EOF") names the process
// that took the lock; when that one has gone (a child that inherited the
// open file keeps the lock), the holder is a process that has the file open.
long flock_holder(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return 0;
    char wanted[64];
    std::snprintf(wanted, sizeof wanted, "%02x:%02x:%lu", major(st.st_dev), minor(st.st_dev),
                  static_cast<unsigned long>(st.st_ino));
    std::FILE* locks = std::fopen("/proc/locks", "re");
    if (locks == nullptr) return 0;
    long holder = 0;
    char line[256];
    while (holder == 0 && std::fgets(line, sizeof line, locks) != nullptr) {
        char kind[16], mode[16], access[16], device[64];
        long pid = 0;
        if (std::sscanf(line, "%*[^:]: %15s %15s %15s %ld %63s", kind, mode, access, &pid, device) != 5) {
            continue;
        }
        if (std::strcmp(kind, "FLOCK") == 0 && std::strcmp(device, wanted) == 0) holder = pid;
    }
    std::fclose(locks);
    if (process_alive(holder) && has_open(holder, st)) return holder;
    return other_opener(st);
}

int hold(int fd) {
    for (int i = 0; i < kHeldEntries; ++i) {
        int expected = -1;
        if (g_held[i].lock_fd.compare_exchange_strong(expected, fd)) return i;
    }
    return -1;
}

}  // namespace

unsigned process_epoch() { return g_epoch.load(std::memory_order_relaxed); }

NodeLock lock_board_node(const char* path) {
    watch_forks();
    NodeLock lock;
    lock.epoch = process_epoch();
    if (path == nullptr || path[0] == '\0') return lock;
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        if (errno == EACCES || errno == EPERM) lock.error = TAV_EACCES;
        return lock;
    }
    struct stat st {};
    if (fstat(fd, &st) == 0) {
        lock.node.known = true;
        lock.node.device = static_cast<unsigned long long>(st.st_dev);
        lock.node.inode = static_cast<unsigned long long>(st.st_ino);
        lock.node.changed_ns = static_cast<long long>(st.st_ctim.tv_sec) * 1000000000LL + st.st_ctim.tv_nsec;
    }
    int r;
    do {
        r = flock(fd, LOCK_EX | LOCK_NB);
    } while (r != 0 && errno == EINTR);
    if (r != 0) {
        if (errno == EWOULDBLOCK) {
            lock.error = TAV_EBUSY;
            lock.holder = flock_holder(fd);
            close(fd);
            return lock;
        }
        // A file system without locks: the open goes ahead unguarded.
        close(fd);
        return lock;
    }
    lock.fd = fd;
    lock.held = hold(fd);
    return lock;
}

void unlock_board_node(NodeLock& lock) {
    forget_device_descriptor(lock);
    if (lock.held >= 0) g_held[lock.held].lock_fd.store(-1);
    lock.held = -1;
    if (lock.fd >= 0) close(lock.fd);
    lock.fd = -1;
}

void adopt_device_descriptor(NodeLock& lock) {
    struct stat node {};
    if (lock.held < 0 || fstat(lock.fd, &node) != 0) return;
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) return;
    const int listing = dirfd(dir);
    int newest = -1;
    for (const dirent* e = readdir(dir); e != nullptr; e = readdir(dir)) {
        char* end = nullptr;
        const long n = std::strtol(e->d_name, &end, 10);
        if (end == e->d_name || *end != '\0' || n == lock.fd || n == listing || n <= newest) continue;
        const int fd = static_cast<int>(n);
        struct stat st {};
        if (fstat(fd, &st) != 0 || !same_file(st, node)) continue;
        bool taken = false;
        for (const Held& h : g_held) taken = taken || h.device_fd.load() == fd;
        if (!taken) newest = fd;
    }
    closedir(dir);
    g_held[lock.held].device_fd.store(newest);
}

void forget_device_descriptor(NodeLock& lock) {
    if (lock.held >= 0) g_held[lock.held].device_fd.store(-1);
}

}  // namespace tav

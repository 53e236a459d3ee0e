#include "session/board_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tav.h"

namespace tav {
namespace {

// The process that holds a flock on the file behind fd, from /proc/locks
// ("1: FLOCK  ADVISORY  WRITE 4242 00:1a:12345 0 EOF"), or 0.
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
    return holder;
}

}  // namespace

NodeLock lock_board_node(const char* path) {
    NodeLock lock;
    if (path == nullptr || path[0] == '\0') return lock;
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        if (errno == EACCES || errno == EPERM) lock.error = TAV_EACCES;
        return lock;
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
    return lock;
}

void unlock_board_node(NodeLock& lock) {
    if (lock.fd >= 0) close(lock.fd);
    lock.fd = -1;
}

}  // namespace tav

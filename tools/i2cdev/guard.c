/* SPDX-License-Identifier: MIT */
/* tav-i2cdev's guard: preloaded into PROGRAM ahead of umockdev's preload
 * library, it stands between the program and umockdev on read(), write(),
 * ioctl() and close().
 *
 * umockdev routes a request by descriptor number, from a map its open() and
 * close() wrappers keep. A close that bypasses the C library (a raw system
 * call, close_range) leaves the old entry behind, and the next file opened
 * at that number is served as the old node. The kernel still knows what a
 * descriptor is: its fstat names the pseudo-terminal umockdev put behind the
 * node. So every request is checked here first:
 *   - a descriptor that is no node (any more) goes straight to the C
 *     library, never to umockdev's map;
 *   - a node's descriptor is introduced to the server once (a private
 *     ioctl carrying the node's identity); the server that umockdev routes
 *     it to accepts only its own node, and a refused introduction fails the
 *     request with EBADF, before anything is sent.
 * And umockdev reads and writes the client's buffers on the server's
 * behalf without checking them (a null buffer reads as zeros, an unmapped
 * one aborts the program): the buffers of read(), write(), I2C_RDWR,
 * I2C_SMBUS and I2C_FUNCS are checked with the kernel's help
 * (process_vm_readv/writev on this process) and EFAULT is returned with
 * nothing sent.
 *
 * The nodes' identities come from TAV_I2CDEV_NODES (device numbers of the
 * pseudo-terminals, comma-separated), set by the bridge. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include "guard.h"

#define EXPORT __attribute__((visibility("default")))
#define MAX_NODES 256
#define MAX_CACHED_FDS 4096
#define MAX_LENGTH 8192 /* i2c-dev's cut of read/write counts and message lengths */
#define MAX_MESSAGES 42 /* I2C_RDWR_IOCTL_MAX_MSGS */

typedef ssize_t (*io_fn)(int, void *, size_t);
typedef int (*ioctl_fn)(int, unsigned long, ...);
typedef int (*close_fn)(int);

static struct {
    io_fn read, libc_read;
    io_fn write, libc_write; /* const-ness aside, the same shape */
    ioctl_fn ioctl, libc_ioctl;
    close_fn close;
    dev_t nodes[MAX_NODES];
    int node_count;
} g;
static pthread_once_t g_once = PTHREAD_ONCE_INIT;

/* The node identity each descriptor was introduced with (0: none). */
static dev_t g_introduced[MAX_CACHED_FDS];

static void init(void) {
    g.read = (io_fn)dlsym(RTLD_NEXT, "read");
    g.write = (io_fn)dlsym(RTLD_NEXT, "write");
    g.ioctl = (ioctl_fn)dlsym(RTLD_NEXT, "ioctl");
    g.close = (close_fn)dlsym(RTLD_NEXT, "close");
    void *libc = dlopen("libc.so.6", RTLD_LAZY | RTLD_NOLOAD);
    g.libc_read = libc ? (io_fn)dlsym(libc, "read") : NULL;
    g.libc_write = libc ? (io_fn)dlsym(libc, "write") : NULL;
    g.libc_ioctl = libc ? (ioctl_fn)dlsym(libc, "ioctl") : NULL;
    if (!g.libc_read) g.libc_read = g.read;
    if (!g.libc_write) g.libc_write = g.write;
    if (!g.libc_ioctl) g.libc_ioctl = g.ioctl;
    const char *list = getenv(TAV_I2CDEV_NODES_ENV);
    while (list && *list && g.node_count < MAX_NODES) {
        char *end = NULL;
        const unsigned long long value = strtoull(list, &end, 10);
        if (end == list) break;
        if (value) g.nodes[g.node_count++] = (dev_t)value;
        list = *end == ',' ? end + 1 : end;
        if (*end != ',') break;
    }
}

/* The node identity behind a descriptor, or 0 when it is no node. */
static dev_t node_of(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return 0;
    for (int i = 0; i < g.node_count; ++i)
        if (g.nodes[i] == st.st_rdev) return st.st_rdev;
    return 0;
}

/* Whether the guard knows the nodes; without them (a program that dropped
 * TAV_I2CDEV_NODES) everything goes to umockdev as it comes. */
static int active(void) {
    pthread_once(&g_once, init);
    return g.node_count > 0;
}

/* Whether the server umockdev routes `fd` to serves `node`: asked once per
 * descriptor, again when the descriptor has changed under the same number. */
static int introduced(int fd, dev_t node) {
    if (fd < MAX_CACHED_FDS && __atomic_load_n(&g_introduced[fd], __ATOMIC_ACQUIRE) == node) return 1;
    struct tav_i2cdev_hello hello = {TAV_I2CDEV_HELLO_MAGIC, 0, (uint64_t)node};
    const int saved = errno;
    const int result = g.ioctl(fd, TAV_I2CDEV_HELLO, &hello);
    errno = saved;
    if (result != 0) return 0;
    if (fd < MAX_CACHED_FDS) __atomic_store_n(&g_introduced[fd], node, __ATOMIC_RELEASE);
    return 1;
}

/* Checks a buffer of this process with the kernel, as a system call would:
 * readable (and, when `writable`, writable) over its whole length. Where
 * the kernel refuses the check itself, the buffer is taken as it is. */
static int buffer_ok(const void *buffer, size_t length, int writable) {
    if (length == 0) return 1;
    if (!buffer) return 0;
    unsigned char scratch[1024];
    const pid_t self = getpid();
    for (size_t done = 0; done < length;) {
        size_t chunk = length - done;
        if (chunk > sizeof scratch) chunk = sizeof scratch;
        struct iovec local = {scratch, chunk};
        struct iovec remote = {(unsigned char *)buffer + done, chunk};
        const int saved = errno;
        ssize_t got = process_vm_readv(self, &local, 1, &remote, 1, 0);
        if (got < 0 && (errno == ENOSYS || errno == EPERM)) {
            errno = saved;
            return 1;
        }
        if (got == (ssize_t)chunk && writable) got = process_vm_writev(self, &local, 1, &remote, 1, 0);
        errno = saved;
        if (got != (ssize_t)chunk) return 0;
        done += chunk;
    }
    return 1;
}

static int copy_in(void *out, const void *from, size_t length) {
    if (!buffer_ok(from, length, 0)) return 0;
    memcpy(out, from, length);
    return 1;
}

static size_t smbus_data_length(uint32_t size) {
    switch (size) {
    case I2C_SMBUS_BYTE:
    case I2C_SMBUS_BYTE_DATA: return 1;
    case I2C_SMBUS_WORD_DATA:
    case I2C_SMBUS_PROC_CALL: return 2;
    default: return sizeof(union i2c_smbus_data);
    }
}

/* Whether every buffer the request names can be used; the checks the server
 * makes itself (counts, lengths, null lists) are left to it, in the order
 * the kernel makes them. */
static int arguments_ok(unsigned long request, void *arg) {
    switch (request) {
    case I2C_FUNCS: return !arg || buffer_ok(arg, sizeof(unsigned long), 1);
    case I2C_RDWR: {
        struct i2c_rdwr_ioctl_data head;
        if (!arg) return 1;
        if (!copy_in(&head, arg, sizeof head)) return 0;
        if (!head.msgs || head.nmsgs == 0 || head.nmsgs > MAX_MESSAGES) return 1;
        struct i2c_msg msgs[MAX_MESSAGES];
        if (!copy_in(msgs, head.msgs, head.nmsgs * sizeof msgs[0])) return 0;
        for (unsigned i = 0; i < head.nmsgs; ++i) {
            if (msgs[i].len > MAX_LENGTH) return 1;
            if (msgs[i].len && msgs[i].buf && !buffer_ok(msgs[i].buf, msgs[i].len, msgs[i].flags & I2C_M_RD))
                return 0;
        }
        return 1;
    }
    case I2C_SMBUS: {
        struct i2c_smbus_ioctl_data head;
        if (!arg) return 1;
        if (!copy_in(&head, arg, sizeof head)) return 0;
        const int needs_data = (head.read_write == I2C_SMBUS_READ || head.read_write == I2C_SMBUS_WRITE) &&
                               head.size != I2C_SMBUS_QUICK &&
                               !(head.size == I2C_SMBUS_BYTE && head.read_write == I2C_SMBUS_WRITE) &&
                               head.size <= I2C_SMBUS_I2C_BLOCK_DATA;
        return !needs_data || !head.data ||
               buffer_ok(head.data, smbus_data_length(head.size), head.read_write == I2C_SMBUS_READ);
    }
    default: return 1;
    }
}

EXPORT ssize_t read(int fd, void *buffer, size_t count) {
    if (!active()) return g.read(fd, buffer, count);
    const dev_t node = node_of(fd);
    if (!node) return g.libc_read(fd, buffer, count);
    if (!introduced(fd, node)) return errno = EBADF, -1;
    if (count > MAX_LENGTH) count = MAX_LENGTH;
    if (!buffer_ok(buffer, count, 1)) return errno = EFAULT, -1;
    return g.read(fd, buffer, count);
}

EXPORT ssize_t write(int fd, const void *buffer, size_t count) {
    if (!active()) return g.write(fd, (void *)buffer, count);
    const dev_t node = node_of(fd);
    if (!node) return g.libc_write(fd, (void *)buffer, count);
    if (!introduced(fd, node)) return errno = EBADF, -1;
    if (count > MAX_LENGTH) count = MAX_LENGTH;
    if (!buffer_ok(buffer, count, 0)) return errno = EFAULT, -1;
    return g.write(fd, (void *)buffer, count);
}

EXPORT int ioctl(int fd, unsigned long request, ...) {
    va_list args;
    va_start(args, request);
    void *arg = va_arg(args, void *);
    va_end(args);
    if (!active()) return g.ioctl(fd, request, arg);
    const dev_t node = node_of(fd);
    if (!node) return g.libc_ioctl(fd, request, arg);
    if (!introduced(fd, node)) return errno = EBADF, -1;
    if (!arguments_ok(request, arg)) return errno = EFAULT, -1;
    return g.ioctl(fd, request, arg);
}

EXPORT int close(int fd) {
    (void)active();
    if (fd >= 0 && fd < MAX_CACHED_FDS) __atomic_store_n(&g_introduced[fd], 0, __ATOMIC_RELEASE);
    return g.close(fd);
}

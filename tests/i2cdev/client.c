/* SPDX-License-Identifier: MIT */
/* A plain Linux I2C client of /dev/i2c-N, written against the kernel's
 * i2c-dev interface only: read()/write() at a claimed address, every ioctl
 * with good and malformed arguments, and the error codes they must give.
 *
 *   client rw NODE        read and write at claimed addresses, two open files
 *   client bad NODE       malformed requests: the kernel's code, nothing sent
 *   client timeout NODE   I2C_TIMEOUT shorter than the board's replies
 *   client unplug NODE    reads until the board goes: ENODEV from then on
 *   client buffers NODE   null, unmapped and read-only buffers: EFAULT, nothing sent
 *   client reopen NODE OTHER  NODE closed by a raw system call, OTHER opened at
 *                         its number and written; then a pipe at that number
 *
 * Prints one line per failed check and exits 1 when any failed. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

/* Raised by CHECK and turned into the exit status at the end of the scenarios that use it. One
   process runs one scenario, so it is never reset. */
static int failures;

/* A failed check is printed and counted, and the scenario goes on, so one run can show several
   failures. The message arguments are evaluated only after the condition has run and failed, so
   they may print buffers the condition itself filled. The do/while makes the macro a single
   statement that takes a semicolon. */
#define CHECK(cond, ...)                                      \
    do {                                                      \
        if (!(cond)) {                                        \
            ++failures;                                       \
            printf("FAIL line %d: ", __LINE__);               \
            printf(__VA_ARGS__);                              \
            printf("\n");                                     \
        }                                                     \
    } while (0)

/* The result of a call: its value, or -errno. */
static long outcome(long result) { return result < 0 ? -errno : result; }

/* Ends the process at once instead of counting a failure, since no scenario can go on without its
   node. */
static int open_node(const char *node) {
    int fd = open(node, O_RDWR);
    if (fd < 0) {
        printf("FAIL: open %s: %s\n", node, strerror(errno));
        exit(1);
    }
    return fd;
}

/* Success is the number of messages done, so a register write with its read gives 2, not 0. The
   messages carry their own addresses, whatever address the file has claimed. */
static long rdwr(int fd, struct i2c_msg *msgs, unsigned count) {
    struct i2c_rdwr_ioctl_data data = {msgs, count};
    return outcome(ioctl(fd, I2C_RDWR, &data));
}

/* Success is 0 here. The transaction goes to the address claimed on `fd`, so I2C_SLAVE must come
   first. A read leaves its result in *data. */
static long smbus(int fd, unsigned char rw, unsigned char command, unsigned size, union i2c_smbus_data *data) {
    struct i2c_smbus_ioctl_data args = {rw, command, size, data};
    return outcome(ioctl(fd, I2C_SMBUS, &args));
}

/* Reads `length` bytes at `reg` of the 256-byte EEPROM at 0x50. */
static long eeprom_read(int fd, unsigned char reg, unsigned char *out, unsigned short length) {
    /* A one-byte write of the register, then the read, in a single I2C_RDWR call. Success is 2,
       the message count, whatever `length` is. */
    struct i2c_msg msgs[2] = {{0x50, 0, 1, &reg}, {0x50, I2C_M_RD, length, out}};
    return rdwr(fd, msgs, 2);
}

/* Leaves `a` on the EEPROM at 0x50 throughout, while `b` first talks to the sensor at 0x68 and is
   then moved to the empty address 0x33. */
static int run_rw(const char *node) {
    int a = open_node(node), b = open_node(node);
    /* Each open file keeps its own address. */
    CHECK(outcome(ioctl(a, I2C_SLAVE, 0x50)) == 0, "I2C_SLAVE 0x50");
    CHECK(outcome(ioctl(b, I2C_SLAVE_FORCE, 0x68)) == 0, "I2C_SLAVE_FORCE 0x68");
    /* The first byte is the register, so C1 C2 C3 land at 0x70 to 0x72. write() still reports 4,
       all the bytes it was given. */
    unsigned char out[4] = {0x70, 0xC1, 0xC2, 0xC3};
    CHECK(outcome(write(a, out, sizeof out)) == 4, "write of 4 bytes at 0x50");
    /* A one-byte write sets a 24-series EEPROM's pointer; a model that keeps
     * fields writes it at the pointer instead, so read back by register. */
    unsigned char reg = 0x70, in[3] = {0};
    CHECK(outcome(write(a, &reg, 1)) == 1, "one-byte write");
    /* The first && matters: the bytes of `in` are compared only if both messages were done. */
    CHECK(eeprom_read(a, 0x70, in, 3) == 2 && in[0] == 0xC1 && in[1] == 0xC2 && in[2] == 0xC3,
          "read back %02x %02x %02x", in[0], in[1], in[2]);
    unsigned char id_reg = 0x0F, id = 0;
    CHECK(outcome(write(b, &id_reg, 1)) == 1, "sensor register pointer");
    /* The sensor's register 0x0F holds 0x5A. It is read by a combined transfer, so the check does
       not depend on the pointer set by the write() above. */
    struct i2c_msg msgs[2] = {{0x68, 0, 1, &id_reg}, {0x68, I2C_M_RD, 1, &id}};
    CHECK(rdwr(b, msgs, 2) == 2 && id == 0x5A, "sensor id %02x", id);
    unsigned char one = 0;
    CHECK(outcome(read(b, &one, 1)) == 1, "read() of one byte at 0x68");
    /* Nobody at 0x33: the address is not acknowledged. */
    CHECK(outcome(ioctl(b, I2C_SLAVE, 0x33)) == 0, "I2C_SLAVE 0x33");
    CHECK(outcome(read(b, &one, 1)) == -ENXIO, "read() at an absent address");
    CHECK(outcome(write(b, out, 2)) == -ENXIO, "write() at an absent address");
    /* A zero-length read or write is a quick command. */
    CHECK(outcome(read(a, &one, 0)) == 0, "quick read at 0x50");
    CHECK(outcome(write(b, out, 0)) == -ENXIO, "quick write at 0x33");
    close(a);
    close(b);
    return failures ? 1 : 0;
}

/* Takes a snapshot of 0x80 to 0x83, sends requests that must all be refused, then compares. The
   writes among them aim at those bytes with 0xEE, so one that slipped through would show. A few
   valid requests at the end prove that the files still work. */
static int run_bad(const char *node) {
    int fd = open_node(node), other = open_node(node);
    unsigned long funcs = 0;
    CHECK(outcome(ioctl(fd, I2C_FUNCS, &funcs)) == 0, "I2C_FUNCS");
    CHECK((funcs & I2C_FUNC_I2C) && (funcs & I2C_FUNC_SMBUS_QUICK) && (funcs & I2C_FUNC_SMBUS_BYTE_DATA) &&
              (funcs & I2C_FUNC_SMBUS_WORD_DATA) && (funcs & I2C_FUNC_SMBUS_I2C_BLOCK) &&
              (funcs & I2C_FUNC_SMBUS_WRITE_BLOCK_DATA),
          "functions served: %#lx", funcs);
    /* Every one of these bits must be clear: a client that trusts the mask would otherwise send
       requests that are refused further down. */
    CHECK(!(funcs & (I2C_FUNC_10BIT_ADDR | I2C_FUNC_SMBUS_PEC | I2C_FUNC_NOSTART | I2C_FUNC_PROTOCOL_MANGLING |
                     I2C_FUNC_SMBUS_READ_BLOCK_DATA | I2C_FUNC_SMBUS_BLOCK_PROC_CALL)),
          "functions not served: %#lx", funcs);

    unsigned char before[4], after[4];
    /* Must come before the first malformed request, or the comparison at the end would have
       nothing to go by. */
    CHECK(eeprom_read(fd, 0x80, before, 4) == 2, "reading 0x80");

    /* Writes that would change 0x80..0x83 if anything were sent. */
    static unsigned char big[8200];
    memset(big, 0xEE, sizeof big);
    /* Makes 0x80 the register address of any write taken from `big`, so that its 0xEE bytes would
       fall inside the snapshot. */
    big[0] = 0x80;
    unsigned char w1[2] = {0x80, 0xEE}, w2[2] = {0x81, 0xEE}, reg = 0x80, data[8];
    struct i2c_msg two_writes[2] = {{0x50, 0, 2, w1}, {0x50, 0, 2, w2}};
    struct i2c_msg long_pointer[2] = {{0x50, 0, 5, big}, {0x50, I2C_M_RD, 1, data}};
    struct i2c_msg read_first[2] = {{0x50, I2C_M_RD, 1, data}, {0x50, 0, 2, w1}};
    struct i2c_msg two_devices[2] = {{0x50, 0, 1, &reg}, {0x51, I2C_M_RD, 1, data}};
    struct i2c_msg ten_bit[1] = {{0x50, I2C_M_TEN, 2, w1}};
    struct i2c_msg no_start[1] = {{0x50, I2C_M_NOSTART, 2, w1}};
    struct i2c_msg ignore_nak[1] = {{0x50, I2C_M_IGNORE_NAK, 2, w1}};
    struct i2c_msg high_address[1] = {{0x80, 0, 2, w1}};
    struct i2c_msg null_buffer[1] = {{0x50, 0, 2, NULL}};
    struct i2c_msg too_long[1] = {{0x50, 0, 8193, big}};
    struct i2c_msg over_board_write[1] = {{0x50, 0, 4082, big}};
    struct i2c_msg over_board_read[2] = {{0x50, 0, 1, &reg}, {0x50, I2C_M_RD, 4090, big}};
    /* With I2C_M_RECV_LEN the first buffer byte says how many extra bytes to allow for, and must
       be at least 1. The length must hold that many plus a 32-byte block: 1 + 32 = 33 fits in 34.
       So recv_good is well formed and refused only as unsupported, while recv_bad is invalid. */
    unsigned char recv_bad[34] = {0}, recv_good[34] = {1};
    struct i2c_msg recv_len_bad[1] = {{0x50, I2C_M_RD | I2C_M_RECV_LEN, 34, recv_bad}};
    struct i2c_msg recv_len_good[1] = {{0x50, I2C_M_RD | I2C_M_RECV_LEN, 34, recv_good}};
    struct i2c_msg recv_len_empty[1] = {{0x50, I2C_M_RD | I2C_M_RECV_LEN, 0, NULL}};
    struct i2c_msg many[43];
    /* i2c-dev takes at most 42 messages in one call. With 43 the count itself is invalid
       (-EINVAL); with 42 it passes, and the shape is refused (-EOPNOTSUPP). */
    for (int i = 0; i < 43; ++i) many[i] = (struct i2c_msg){0x50, 0, 2, w1};
    /* -EINVAL and -EFAULT mark requests that are malformed in themselves, -EOPNOTSUPP those that
       are well formed but that the board cannot carry. */
    struct {
        const char *what;
        struct i2c_msg *msgs;
        unsigned count;
        long expected;
    } cases[] = {
        {"no messages", two_writes, 0, -EINVAL},
        {"43 messages", many, 43, -EINVAL},
        {"42 messages of a shape the board cannot carry", many, 42, -EOPNOTSUPP},
        {"a null message list", NULL, 1, -EINVAL},
        {"a null buffer", null_buffer, 1, -EFAULT},
        {"a message of 8193 bytes", too_long, 1, -EINVAL},
        {"a write longer than the board carries", over_board_write, 1, -EOPNOTSUPP},
        {"a read longer than the board carries", over_board_read, 2, -EOPNOTSUPP},
        {"two writes", two_writes, 2, -EOPNOTSUPP},
        {"a five-byte register address", long_pointer, 2, -EOPNOTSUPP},
        {"a read, then a write", read_first, 2, -EOPNOTSUPP},
        {"a write and a read of two devices", two_devices, 2, -EOPNOTSUPP},
        {"a ten-bit address", ten_bit, 1, -EOPNOTSUPP},
        {"no start", no_start, 1, -EOPNOTSUPP},
        {"ignore NAK", ignore_nak, 1, -EOPNOTSUPP},
        {"an address above 0x7f", high_address, 1, -EINVAL},
        {"a receive-length read whose first byte is 0", recv_len_bad, 1, -EINVAL},
        {"a receive-length read", recv_len_good, 1, -EOPNOTSUPP},
        {"a receive-length read of no bytes", recv_len_empty, 1, -EINVAL},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        struct i2c_rdwr_ioctl_data args = {cases[i].msgs, cases[i].count};
        const long got = outcome(ioctl(fd, I2C_RDWR, &args));
        CHECK(got == cases[i].expected, "I2C_RDWR with %s: %ld, expected %ld", cases[i].what, got,
              cases[i].expected);
    }
    /* A null argument where the ioctl needs one. */
    CHECK(outcome(ioctl(fd, I2C_RDWR, NULL)) == -EFAULT, "I2C_RDWR with a null argument");
    CHECK(outcome(ioctl(fd, I2C_FUNCS, NULL)) == -EFAULT, "I2C_FUNCS with a null argument");
    CHECK(outcome(ioctl(fd, I2C_SMBUS, NULL)) == -EFAULT, "I2C_SMBUS with a null argument");

    /* Per-file settings. */
    CHECK(outcome(ioctl(fd, I2C_SLAVE, 0x80)) == -EINVAL, "I2C_SLAVE 0x80");
    CHECK(outcome(ioctl(fd, I2C_SLAVE_FORCE, 0x3FF)) == -EINVAL, "I2C_SLAVE_FORCE 0x3ff");
    /* Switching an unsupported mode on is refused, but switching it off asks for nothing new and
       succeeds. */
    CHECK(outcome(ioctl(fd, I2C_TENBIT, 1)) == -EINVAL, "I2C_TENBIT 1");
    CHECK(outcome(ioctl(fd, I2C_TENBIT, 0)) == 0, "I2C_TENBIT 0");
    CHECK(outcome(ioctl(fd, I2C_PEC, 1)) == -EINVAL, "I2C_PEC 1");
    CHECK(outcome(ioctl(fd, I2C_PEC, 0)) == 0, "I2C_PEC 0");
    CHECK(outcome(ioctl(fd, I2C_RETRIES, 3)) == 0, "I2C_RETRIES 3");
    CHECK(outcome(ioctl(fd, I2C_TIMEOUT, 100)) == 0, "I2C_TIMEOUT 100");
    CHECK(outcome(ioctl(fd, 0x07FF, 0)) == -ENOTTY, "an unknown ioctl");
    /* The first claim on `fd` that is accepted. The SMBus calls below need it, while the I2C_RDWR
       messages above named their own addresses. */
    CHECK(outcome(ioctl(fd, I2C_SLAVE, 0x50)) == 0, "I2C_SLAVE 0x50");

    /* SMBus transactions the board cannot carry, or malformed. */
    union i2c_smbus_data block;
    /* The 0xEE bytes would show in the snapshot if a write got through. The count of 2 is valid,
       so the block requests below are refused for their kind and not for their length. */
    memset(&block, 0xEE, sizeof block);
    block.block[0] = 2;
    CHECK(smbus(fd, I2C_SMBUS_READ, 0x80, 99, &block) == -EINVAL, "SMBus size 99");
    CHECK(smbus(fd, 2, 0x80, I2C_SMBUS_BYTE_DATA, &block) == -EINVAL, "SMBus direction 2");
    /* The pointer is unmapped, so -EINVAL instead of -EFAULT shows that the direction is checked
       before the data is copied. */
    CHECK(smbus(fd, 2, 0x80, I2C_SMBUS_BYTE_DATA, (union i2c_smbus_data *)8) == -EINVAL,
          "SMBus direction 2 with a bad data pointer");
    CHECK(smbus(fd, I2C_SMBUS_READ, 0x80, I2C_SMBUS_BYTE_DATA, NULL) == -EINVAL, "SMBus read without data");
    CHECK(smbus(fd, I2C_SMBUS_WRITE, 0x80, I2C_SMBUS_WORD_DATA, NULL) == -EINVAL, "SMBus write without data");
    CHECK(smbus(fd, I2C_SMBUS_READ, 0x80, I2C_SMBUS_BLOCK_DATA, &block) == -EOPNOTSUPP, "SMBus block read");
    CHECK(smbus(fd, I2C_SMBUS_WRITE, 0x80, I2C_SMBUS_BLOCK_PROC_CALL, &block) == -EOPNOTSUPP,
          "SMBus block process call");
    /* One past the 32-byte limit of an SMBus block. The read is refused too, because there the
       count is an input from the caller. */
    block.block[0] = 33;
    CHECK(smbus(fd, I2C_SMBUS_WRITE, 0x80, I2C_SMBUS_I2C_BLOCK_DATA, &block) == -EINVAL,
          "I2C block write of 33 bytes");
    CHECK(smbus(fd, I2C_SMBUS_WRITE, 0x80, I2C_SMBUS_BLOCK_DATA, &block) == -EINVAL, "block write of 33 bytes");
    CHECK(smbus(fd, I2C_SMBUS_READ, 0x80, I2C_SMBUS_I2C_BLOCK_DATA, &block) == -EINVAL,
          "I2C block read of 33 bytes");

    /* Nothing above reached the EEPROM, and both files are still served. */
    CHECK(eeprom_read(other, 0x80, after, 4) == 2 && memcmp(before, after, 4) == 0,
          "0x80..0x83 changed: %02x %02x %02x %02x", after[0], after[1], after[2], after[3]);
    union i2c_smbus_data value;
    /* 0x84 lies just past the compared range 0x80 to 0x83. */
    value.byte = 0x3C;
    CHECK(smbus(fd, I2C_SMBUS_WRITE, 0x84, I2C_SMBUS_BYTE_DATA, &value) == 0, "byte data write");
    /* Cleared so that 0x3C can only come from the read, not from what was left of the write. */
    value.byte = 0;
    CHECK(smbus(fd, I2C_SMBUS_READ, 0x84, I2C_SMBUS_BYTE_DATA, &value) == 0 && value.byte == 0x3C,
          "byte data read %02x", value.byte);
    /* Quick commands from the bus scan, on both sides of an address. */
    CHECK(smbus(fd, I2C_SMBUS_WRITE, 0, I2C_SMBUS_QUICK, NULL) == 0, "quick write at 0x50");
    CHECK(outcome(ioctl(fd, I2C_SLAVE, 0x52)) == 0, "I2C_SLAVE 0x52");
    CHECK(smbus(fd, I2C_SMBUS_READ, 0, I2C_SMBUS_QUICK, NULL) == -ENXIO, "quick read at 0x52");
    close(fd);
    close(other);
    return failures ? 1 : 0;
}

static int run_timeout(const char *node) {
    int fd = open_node(node);
    unsigned char data[2];
    /* Replies come 300 ms late: 100 ms is too short, the default is not. */
    CHECK(outcome(ioctl(fd, I2C_TIMEOUT, 10)) == 0, "I2C_TIMEOUT 10");
    CHECK(eeprom_read(fd, 0x00, data, 2) == -ETIMEDOUT, "a read past the timeout");
    CHECK(outcome(ioctl(fd, I2C_TIMEOUT, 200)) == 0, "I2C_TIMEOUT 200");
    /* Runs on the same open file, so it also shows that a timed-out request does not end the
       service. */
    CHECK(eeprom_read(fd, 0x00, data, 2) == 2, "a read within the timeout");
    close(fd);
    return failures ? 1 : 0;
}

/* The board is unplugged from outside while the loop runs. To pass, the loss must fall inside the
   64 reads: at least one succeeds before it, and at least one more follows the first failure. */
static int run_unplug(const char *node) {
    int fd = open_node(node);
    CHECK(outcome(ioctl(fd, I2C_SLAVE, 0x50)) == 0, "I2C_SLAVE 0x50");
    int good = 0, first_error = 0, later_errors = 0, later_other = 0;
    for (int i = 0; i < 64; ++i) {
        union i2c_smbus_data value;
        const long got = smbus(fd, I2C_SMBUS_READ, (unsigned char)i, I2C_SMBUS_BYTE_DATA, &value);
        /* Reads count as good only until the first failure. A later success falls to the last
           branch, where its 0 is not -ENODEV, so a board that seems to come back fails the
           scenario. */
        if (got == 0 && !first_error) {
            ++good;
        } else if (!first_error) {
            /* Kept as a positive errno, both for strerror() and because a nonzero value marks that
               the loss has been seen. */
            first_error = (int)-got;
        } else {
            ++later_errors;
            if (got != -ENODEV) ++later_other;
        }
    }
    CHECK(good > 0, "no read before the unplug");
    /* The read that meets the unplug may fail in several ways, so three codes are accepted here.
       Later ones must all be ENODEV. */
    CHECK(first_error == ENODEV || first_error == EIO || first_error == ETIMEDOUT, "first failure %s",
          strerror(first_error));
    CHECK(later_errors > 0 && later_other == 0, "%d later failures other than ENODEV", later_other);
    unsigned long funcs = 0;
    /* The function mask does not need the board, so this call still succeeds when transfers no
       longer do. */
    CHECK(outcome(ioctl(fd, I2C_FUNCS, &funcs)) == 0, "I2C_FUNCS after the unplug");
    close(fd);
    return failures ? 1 : 0;
}

/* Every buffer the kernel would copy from or to, null, unmapped or (for what
 * is read) read-only: EFAULT, and the EEPROM at 0x90..0x93 unchanged. */
static int run_buffers(const char *node) {
    int fd = open_node(node);
    CHECK(outcome(ioctl(fd, I2C_SLAVE, 0x50)) == 0, "I2C_SLAVE 0x50");
    unsigned char before[4], after[4];
    CHECK(eeprom_read(fd, 0x90, before, 4) == 2, "reading 0x90");
    const long page = sysconf(_SC_PAGESIZE);
    unsigned char *gone = mmap(NULL, (size_t)page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    unsigned char *fixed = mmap(NULL, (size_t)page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (gone == MAP_FAILED || fixed == MAP_FAILED) return 1;
    munmap(gone, (size_t)page);
    fixed[0] = 0x90;
    memset(fixed + 1, 0xAA, 8);
    mprotect(fixed, (size_t)page, PROT_READ);
    /* A write whose last bytes run past the end of its mapping. */
    unsigned char *edge = mmap(NULL, 2 * (size_t)page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (edge == MAP_FAILED) return 1;
    munmap(edge + page, (size_t)page);
    edge[page - 2] = 0x90;
    edge[page - 1] = 0xAA;

    struct {
        const char *what;
        int is_write;
        void *buffer;
        size_t count;
    } plain[] = {
        {"write() of a null buffer", 1, NULL, 4},
        {"read() into a null buffer", 0, NULL, 4},
        {"write() of unmapped memory", 1, gone, 4},
        {"read() into unmapped memory", 0, gone, 4},
        {"read() into read-only memory", 0, fixed, 4},
        {"write() past the end of a mapping", 1, edge + page - 2, 4},
    };
    for (size_t i = 0; i < sizeof plain / sizeof plain[0]; ++i) {
        const long got = plain[i].is_write ? outcome(write(fd, plain[i].buffer, plain[i].count))
                                           : outcome(read(fd, plain[i].buffer, plain[i].count));
        CHECK(got == -EFAULT, "%s: %ld, expected %ld", plain[i].what, got, (long)-EFAULT);
    }

    unsigned char reg = 0x90;
    struct i2c_msg unmapped_write[1] = {{0x50, 0, 3, gone}};
    struct i2c_msg read_only_read[2] = {{0x50, 0, 1, &reg}, {0x50, I2C_M_RD, 4, fixed}};
    struct i2c_msg unmapped_read[2] = {{0x50, 0, 1, &reg}, {0x50, I2C_M_RD, 4, gone}};
    struct {
        const char *what;
        void *arg;
    } rdwr_cases[] = {
        {"an unmapped argument", gone},
        {"an unmapped message list", &(struct i2c_rdwr_ioctl_data){(struct i2c_msg *)gone, 1}},
        {"a write from unmapped memory", &(struct i2c_rdwr_ioctl_data){unmapped_write, 1}},
        {"a read into read-only memory", &(struct i2c_rdwr_ioctl_data){read_only_read, 2}},
        {"a read into unmapped memory", &(struct i2c_rdwr_ioctl_data){unmapped_read, 2}},
    };
    for (size_t i = 0; i < sizeof rdwr_cases / sizeof rdwr_cases[0]; ++i) {
        const long got = outcome(ioctl(fd, I2C_RDWR, rdwr_cases[i].arg));
        CHECK(got == -EFAULT, "I2C_RDWR with %s: %ld", rdwr_cases[i].what, got);
    }
    CHECK(outcome(ioctl(fd, I2C_SMBUS, gone)) == -EFAULT, "I2C_SMBUS with an unmapped argument");
    CHECK(smbus(fd, I2C_SMBUS_WRITE, 0x90, I2C_SMBUS_I2C_BLOCK_DATA, (union i2c_smbus_data *)gone) == -EFAULT,
          "SMBus block write from unmapped memory");
    CHECK(smbus(fd, I2C_SMBUS_READ, 0x90, I2C_SMBUS_BYTE_DATA, (union i2c_smbus_data *)fixed) == -EFAULT,
          "SMBus byte read into read-only memory");
    CHECK(outcome(ioctl(fd, I2C_FUNCS, (unsigned long *)gone)) == -EFAULT, "I2C_FUNCS into unmapped memory");
    CHECK(outcome(ioctl(fd, I2C_FUNCS, (unsigned long *)fixed)) == -EFAULT, "I2C_FUNCS into read-only memory");

    CHECK(eeprom_read(fd, 0x90, after, 4) == 2 && memcmp(before, after, 4) == 0,
          "0x90..0x93 changed: %02x %02x %02x %02x", after[0], after[1], after[2], after[3]);
    /* The same file is still served. */
    unsigned char good[2] = {0x94, 0x4B};
    CHECK(outcome(write(fd, good, 2)) == 2, "a good write after the faults");
    close(fd);
    return failures ? 1 : 0;
}

/* A close umockdev does not see (a raw system call, as libuv makes), then
 * another node opened at the same number: its requests go to its own port
 * or are refused, never to the first node's. Then a pipe at that number:
 * what is written goes into the pipe. */
static int run_reopen(const char *node, const char *other) {
    int pipes[2];
    CHECK(pipe2(pipes, O_NONBLOCK) == 0, "pipe");  /* a write that went astray must not hang the read */
    int first = open_node(node);
    CHECK(outcome(ioctl(first, I2C_SLAVE, 0x50)) == 0, "I2C_SLAVE 0x50 on %s", node);
    CHECK(syscall(SYS_close, first) == 0, "raw close");
    int second = open_node(other);
    CHECK(second == first, "%s opened at %d, not at %d", other, second, first);
    long got = outcome(ioctl(second, I2C_SLAVE, 0x50));
    unsigned char out[2] = {0xA0, 0x5B};
    if (got == 0) got = outcome(write(second, out, 2));
    CHECK(got == 2 || got == -EBADF || got == -ENODEV, "write on %s: %ld", other, got);
    printf("reopened %s\n", got == 2 ? "works" : "refused");
    union i2c_smbus_data value;
    value.byte = 0x5C;
    got = smbus(second, I2C_SMBUS_WRITE, 0xA1, I2C_SMBUS_BYTE_DATA, &value);
    CHECK(got == 0 || got == -EBADF || got == -ENODEV, "SMBus write on %s: %ld", other, got);
    CHECK(syscall(SYS_close, second) == 0, "raw close");

    CHECK(dup2(pipes[1], first) == first, "dup2 of the pipe");
    unsigned char seen[2] = {0};
    CHECK(outcome(write(first, out, 2)) == 2, "write into the pipe at %d", first);
    CHECK(outcome(read(pipes[0], seen, 2)) == 2 && seen[0] == 0xA0 && seen[1] == 0x5B, "pipe holds %02x %02x",
          seen[0], seen[1]);
    CHECK(outcome(ioctl(first, I2C_SLAVE, 0x50)) == -ENOTTY, "I2C_SLAVE on the pipe");
    return failures ? 1 : 0;
}

int main(int argc, char **argv) {
    if (argc == 4 && !strcmp(argv[1], "reopen")) return run_reopen(argv[2], argv[3]);
    if (argc != 3) {
        fprintf(stderr, "usage: client rw|bad|timeout|unplug|buffers NODE | reopen NODE OTHER\n");
        return 2;
    }
    if (!strcmp(argv[1], "rw")) return run_rw(argv[2]);
    if (!strcmp(argv[1], "bad")) return run_bad(argv[2]);
    if (!strcmp(argv[1], "timeout")) return run_timeout(argv[2]);
    if (!strcmp(argv[1], "unplug")) return run_unplug(argv[2]);
    if (!strcmp(argv[1], "buffers")) return run_buffers(argv[2]);
    fprintf(stderr, "client: unknown scenario %s\n", argv[1]);
    return 2;
}

// SPDX-License-Identifier: MIT
/* What the guard preloaded into PROGRAM and the bridge share: the private
 * ioctl that introduces a node's descriptor to the server umockdev routes it
 * to, and the variable naming the nodes' identities. */
#ifndef TAV_I2CDEV_GUARD_H
#define TAV_I2CDEV_GUARD_H

#include <linux/ioctl.h>
#include <stdint.h>

#define TAV_I2CDEV_NODES_ENV "TAV_I2CDEV_NODES"
#define TAV_I2CDEV_GUARD_NAME "libtav-i2cdev-guard.so"
#define TAV_I2CDEV_HELLO_MAGIC 0x54415649u /* "TAVI" */

/* The node the client's descriptor is open on, as the kernel names it: the
 * device number of the pseudo-terminal behind the node. */
struct tav_i2cdev_hello {
    uint32_t magic;
    uint32_t reserved;
    uint64_t node;
};

/* Outside the ranges of i2c-dev (0x07) and the terminal layer ('T'), so that
 * a descriptor umockdev does not route gets ENOTTY from the kernel. */
#define TAV_I2CDEV_HELLO _IOW(0xB7, 0x49, struct tav_i2cdev_hello)

#endif

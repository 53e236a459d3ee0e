// SPDX-License-Identifier: MIT
// The /dev/i2c-N nodes and their sysfs entries, in a umockdev testbed of
// their own: only processes started with umockdev's preload library and
// this testbed's UMOCKDEV_DIR see them.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "adapter.h"

namespace i2cdev {

class Nodes {
public:
    // Creates the testbed with one node per adapter and starts serving them
    // (on umockdev's own thread). Creating it sets UMOCKDEV_DIR in this
    // process's environment to the new testbed; `created` runs once the
    // devices are in it and before umockdev's thread starts, to put back
    // what the caller needs. Throws std::runtime_error.
    Nodes(const std::vector<Adapter*>& adapters, const std::function<void()>& created);
    // Turns away every later request (ENODEV), waits for those in flight,
    // and removes the testbed.
    ~Nodes();
    Nodes(const Nodes&) = delete;
    Nodes& operator=(const Nodes&) = delete;

    std::string root_dir() const;
    // The device numbers behind the nodes, comma-separated, for the guard
    // preloaded into PROGRAM (TAV_I2CDEV_NODES).
    std::string identities() const;

    struct Impl;

private:
    void build(const std::vector<Adapter*>& adapters, const std::function<void()>& created);
    void teardown();
    std::unique_ptr<Impl> impl_;
};

}  // namespace i2cdev

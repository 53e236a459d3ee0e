// SPDX-License-Identifier: MIT
// Serving /dev/i2c-N through umockdev's ioctl emulation: the sysfs entries
// i2c-tools read, one UMockdevIoctlBase per node, and the requests of each
// open file turned into plain records for the adapter. Every pointer a client
// passes is resolved here, once, and checked for length before use.
#include "nodes.h"

#include <linux/i2c-dev.h>
#include <sys/stat.h>
#include <umockdev.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include "guard.h"

namespace i2cdev {

namespace {

// Serves I2C device nodes by turning umockdev signals into calls on adapters. The build step
// describes every adapter to the testbed, then gives each node a handler whose four signals carry
// a Hook with the adapter and the shared Gate. A callback first enters the gate, then finds the
// state kept for that open file, and hands both to dispatch, plain_read or plain_write. Client
// pointers are followed through Resolved, which checks lengths and holds the references. Handlers
// return negated errno values, and complete splits them into the -1 and errno a client sees.
// Teardown must close the gate and wait before it detaches anything.
constexpr int kI2cDevMajor = 89;
constexpr const char* kClientKey = "tav-i2cdev-client";

// Sysfs attribute values are single lines.
std::string one_line(std::string text) {
    // Both line-ending characters become spaces, so "a\nb" is stored as "a b" and the length stays
    // the same.
    for (char& c : text)
        if (c == '\n' || c == '\r') c = ' ';
    return text;
}

// umockdev's thread may be inside a callback while the nodes are torn down
// (a grandchild of the program may still hold a node open). Every callback
// enters this gate; the destructor closes it and waits for those inside.
struct Gate {
    // Guards `inside` and `closed`, which callbacks and teardown touch from different threads.
    std::mutex lock;
    std::condition_variable idle;
    int inside = 0;
    bool closed = false;
};

struct Hook {
    std::shared_ptr<Gate> gate;
    Adapter* adapter;
    dev_t identity;  // of the pseudo-terminal behind the node
};

class Inside {
public:
    explicit Inside(gpointer data) : hook_(*static_cast<Hook*>(data)) {
        std::lock_guard<std::mutex> guard(hook_.gate->lock);
        entered_ = !hook_.gate->closed;
        if (entered_) ++hook_.gate->inside;
    }
    ~Inside() {
        if (!entered_) return;
        std::lock_guard<std::mutex> guard(hook_.gate->lock);
        if (--hook_.gate->inside == 0) hook_.gate->idle.notify_all();
    }
    Inside(const Inside&) = delete;
    Inside& operator=(const Inside&) = delete;
    Adapter* adapter() const { return entered_ ? hook_.adapter : nullptr; }
    dev_t identity() const { return hook_.identity; }

private:
    Hook& hook_;
    bool entered_ = false;
};

// The resolved buffers of one request, released after its completion (which
// copies what the handler changed back to the client).
class Resolved {
public:
    Resolved() = default;
    ~Resolved() {
        for (UMockdevIoctlData* d : held_) g_object_unref(d);
    }
    Resolved(const Resolved&) = delete;
    Resolved& operator=(const Resolved&) = delete;

    // The `length` bytes that the pointer at `offset` of `parent` points
    // to, or null when the pointer is null, out of the parent, or the memory
    // cannot be reached.
    UMockdevIoctlData* resolve(UMockdevIoctlData* parent, std::size_t offset, std::size_t length) {
        if (!parent || !parent->data || parent->data_len < 0 ||
            offset + sizeof(void*) > static_cast<std::size_t>(parent->data_len))
            return nullptr;
        void* pointer = nullptr;
        std::memcpy(&pointer, parent->data + offset, sizeof pointer);
        if (!pointer) return nullptr;
        GError* error = nullptr;
        UMockdevIoctlData* child = umockdev_ioctl_data_resolve(parent, offset, length, &error);
        if (error) g_error_free(error);
        if (!child) return nullptr;
        held_.push_back(child);
        if (!child->data || child->data_len < 0 || static_cast<std::size_t>(child->data_len) < length) return nullptr;
        return child;
    }

private:
    std::vector<UMockdevIoctlData*> held_;
};

// One open of a node as umockdev carries it: one connection. Its requests
// are served only once the client's guard has introduced the descriptor as
// this node. An introduction naming another node means that umockdev routes
// a descriptor opened elsewhere here (its map outlived a close it did not
// see): the connection's own descriptor is gone, and nothing more on it is
// served.
struct Connection {
    Client client;
    bool introduced = false;
    bool stale = false;
};

Connection& connection_of(UMockdevIoctlClient* client) {
    auto* state = static_cast<Connection*>(g_object_get_data(G_OBJECT(client), kClientKey));
    if (!state) {
        state = new Connection;
        g_object_set_data_full(G_OBJECT(client), kClientKey, state,
                               [](gpointer p) { delete static_cast<Connection*>(p); });
    }
    return *state;
}

long introduce(Connection& connection, dev_t identity, UMockdevIoctlData* arg) {
    Resolved resolved;
    UMockdevIoctlData* hello = resolved.resolve(arg, 0, sizeof(tav_i2cdev_hello));
    if (!hello) return -EFAULT;
    tav_i2cdev_hello h{};
    std::memcpy(&h, hello->data, sizeof h);
    if (h.magic != TAV_I2CDEV_HELLO_MAGIC) return -EINVAL;
    if (connection.stale || h.node != static_cast<std::uint64_t>(identity)) {
        connection.stale = true;
        return -EBADF;
    }
    connection.introduced = true;
    return 0;
}

// Why a request on this connection is refused, or 0.
long refusal(const Connection& connection) { return connection.introduced && !connection.stale ? 0 : -EBADF; }

// The value of an ioctl that takes a number rather than a pointer.
unsigned long value_of(UMockdevIoctlData* arg) {
    unsigned long value = 0;
    // Copies no more than the argument holds. A missing or empty argument counts as 0.
    if (arg && arg->data && arg->data_len > 0)
        std::memcpy(&value, arg->data, std::min(sizeof value, static_cast<std::size_t>(arg->data_len)));
    return value;
}

// Handles a combined transfer. It follows three levels of pointers, from the argument to the
// request, the message list and each buffer, and calls transfer once every message has passed, so
// a bad message stops the whole request before the adapter sees it.
long rdwr(Adapter& adapter, UMockdevIoctlData* arg) {
    Resolved resolved;
    UMockdevIoctlData* request = resolved.resolve(arg, 0, sizeof(i2c_rdwr_ioctl_data));
    if (!request) return -EFAULT;
    i2c_rdwr_ioctl_data head{};
    std::memcpy(&head, request->data, sizeof head);
    // The count is bounded before it sizes the list and indexes the fixed `messages` array below.
    if (!head.msgs || head.nmsgs == 0 || head.nmsgs > kMaxMessages) return -EINVAL;
    UMockdevIoctlData* list =
        resolved.resolve(request, offsetof(i2c_rdwr_ioctl_data, msgs), head.nmsgs * sizeof(i2c_msg));
    if (!list) return -EFAULT;
    Message messages[kMaxMessages];
    for (std::size_t i = 0; i < head.nmsgs; ++i) {
        i2c_msg m{};
        std::memcpy(&m, list->data + i * sizeof(i2c_msg), sizeof m);
        if (m.len > kMaxMessageLength) return -EINVAL;
        messages[i].address = m.addr;
        messages[i].flags = m.flags;
        messages[i].length = m.len;
        if ((m.flags & I2C_M_RECV_LEN) && m.len == 0) return -EINVAL;
        // An empty message has no buffer to reach, so its pointer may be null.
        if (m.len == 0) continue;
        // The offset is that of this message's `buf` field within the list. On a 64-bit host,
        // where i2c_msg takes 16 bytes and `buf` sits at 8, message 1 has its pointer at 24.
        UMockdevIoctlData* buffer = resolved.resolve(list, i * sizeof(i2c_msg) + offsetof(i2c_msg, buf), m.len);
        if (!buffer) return -EFAULT;
        messages[i].data = buffer->data;
        // With I2C_M_RECV_LEN the first buffer byte says on entry how many bytes come besides the
        // block, and the device then sends up to 32 more. A first byte of 1 therefore needs a
        // length of at least 33, and the flag is accepted on reads alone.
        if ((m.flags & I2C_M_RECV_LEN) &&
            (!(m.flags & I2C_M_RD) || buffer->data[0] < 1 || m.len < buffer->data[0] + I2C_SMBUS_BLOCK_MAX))
            return -EINVAL;
    }
    return transfer(adapter, messages, head.nmsgs);
}

long smbus_request(Adapter& adapter, const Client& client, UMockdevIoctlData* arg) {
    Resolved resolved;
    UMockdevIoctlData* request = resolved.resolve(arg, 0, sizeof(i2c_smbus_ioctl_data));
    if (!request) return -EFAULT;
    i2c_smbus_ioctl_data head{};
    std::memcpy(&head, request->data, sizeof head);
    // As the kernel checks: size and direction first, then the data.
    const bool needs_data =
        (head.read_write == I2C_SMBUS_READ || head.read_write == I2C_SMBUS_WRITE) && head.size != I2C_SMBUS_QUICK &&
        !(head.size == I2C_SMBUS_BYTE && head.read_write == I2C_SMBUS_WRITE) && head.size <= I2C_SMBUS_I2C_BLOCK_DATA;
    i2c_smbus_data* data = nullptr;
    if (needs_data && head.data) {
        UMockdevIoctlData* d =
            resolved.resolve(request, offsetof(i2c_smbus_ioctl_data, data), smbus_data_size(head.size));
        if (!d) return -EFAULT;
        // Only smbus_data_size(size) bytes are the client's: work on a copy.
        i2c_smbus_data scratch{};
        std::memcpy(&scratch, d->data, smbus_data_size(head.size));
        const int result = smbus(adapter, client, head.read_write, head.command, head.size, &scratch);
        if (result == 0 && head.read_write == I2C_SMBUS_READ)
            std::memcpy(d->data, &scratch, smbus_data_size(head.size));
        return result;
    }
    return smbus(adapter, client, head.read_write, head.command, head.size, data);
}

long dispatch(Adapter& adapter, Client& client, unsigned long request, UMockdevIoctlData* arg) {
    switch (request) {
    case I2C_SLAVE:
    case I2C_SLAVE_FORCE: {
        const unsigned long address = value_of(arg);
        if (address > 0x7F) return -EINVAL;
        client.address = static_cast<unsigned>(address);
        return 0;
    }
    case I2C_TENBIT:
    case I2C_PEC: return value_of(arg) ? -EINVAL : 0;  // seven-bit addresses only, no PEC
    case I2C_RETRIES: return 0;  // the board does its own
    case I2C_TIMEOUT: return set_timeout(adapter, value_of(arg));
    case I2C_FUNCS: {
        Resolved resolved;
        UMockdevIoctlData* out = resolved.resolve(arg, 0, sizeof(unsigned long));
        if (!out) return -EFAULT;
        const unsigned long funcs = functionality();
        std::memcpy(out->data, &funcs, sizeof funcs);
        return 0;
    }
    case I2C_RDWR: return rdwr(adapter, arg);
    case I2C_SMBUS: return smbus_request(adapter, client, arg);
    default: return -ENOTTY;
    }
}

void complete(UMockdevIoctlClient* client, long result) {
    if (result < 0) umockdev_ioctl_client_complete(client, -1, static_cast<gint>(-result));
    else umockdev_ioctl_client_complete(client, result, 0);
}

gboolean on_ioctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer hook) {
    const Inside inside(hook);
    Adapter* adapter = inside.adapter();
    Connection& connection = connection_of(client);
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    if (!adapter) complete(client, -ENODEV);
    else if (request == TAV_I2CDEV_HELLO) complete(client, introduce(connection, inside.identity(), arg));
    else if (const long refused = refusal(connection)) complete(client, refused);
    else complete(client, dispatch(*adapter, connection.client, request, arg));
    return TRUE;
}

// read() and write(): the client's buffer travels with the request. For a
// null buffer umockdev passes zeros (a write) or drops what is read; its
// address in the client is what tells.
template <bool kRead>
gboolean on_data(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer hook) {
    const Inside inside(hook);
    Adapter* adapter = inside.adapter();
    Connection& connection = connection_of(client);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    if (!adapter) {
        complete(client, -ENODEV);
    } else if (const long refused = refusal(connection)) {
        complete(client, refused);
    } else if (!arg || arg->data_len < 0 || (arg->data_len > 0 && (!arg->data || arg->client_addr == 0))) {
        complete(client, -EFAULT);
    } else {
        const auto length = static_cast<std::size_t>(arg->data_len);
        complete(client, kRead ? plain_read(*adapter, connection.client, arg->data, length)
                               : plain_write(*adapter, connection.client, arg->data, length));
    }
    return TRUE;
}

void on_connected(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer hook) {
    const Inside inside(hook);
    if (inside.adapter()) (void)connection_of(client);
}

}  // namespace

struct Nodes::Impl {
    UMockdevTestbed* testbed = nullptr;
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();
    std::string root;
    std::vector<std::pair<std::string, UMockdevIoctlBase*>> handlers;
    std::string identities;
};

Nodes::Nodes(const std::vector<Adapter*>& adapters, const std::function<void()>& created)
    : impl_(std::make_unique<Impl>()) {
    try {
        build(adapters, created);
    } catch (...) {
        // The destructor does not run for an object whose constructor threw, so whatever build had
        // set up is released here.
        teardown();
        throw;
    }
}

void Nodes::build(const std::vector<Adapter*>& adapters, const std::function<void()>& created) {
    impl_->testbed = umockdev_testbed_new();
    if (!impl_->testbed) throw std::runtime_error("umockdev: cannot create a testbed");
    gchar* root = umockdev_testbed_get_root_dir(impl_->testbed);
    impl_->root = root;
    g_free(root);

    std::string record;
    for (const Adapter* a : adapters) {
        const std::string name = "i2c-" + std::to_string(a->number);
        const std::string adapter_path = "/devices/platform/tav-i2cdev/" + name;
        record += "P: " + adapter_path + "\n";
        record += "E: SUBSYSTEM=i2c\nE: DEVTYPE=i2c_adapter\n";
        record += "A: name=" + one_line(a->name) + "\n\n";
        record += "P: " + adapter_path + "/i2c-dev/" + name + "\n";
        record += "N: " + name + "\n";
        record += "E: SUBSYSTEM=i2c-dev\nE: DEVNAME=/dev/" + name + "\n";
        record += "E: MAJOR=" + std::to_string(kI2cDevMajor) + "\nE: MINOR=" + std::to_string(a->number) + "\n";
        record += "A: dev=" + std::to_string(kI2cDevMajor) + ":" + std::to_string(a->number) + "\n";
        record += "A: name=" + one_line(a->name) + "\n\n";
    }
    GError* error = nullptr;
    if (!record.empty() && !umockdev_testbed_add_from_string(impl_->testbed, record.c_str(), &error)) {
        const std::string text = error ? error->message : "unknown error";
        if (error) g_error_free(error);
        throw std::runtime_error("umockdev: cannot add the I2C adapters: " + text);
    }
    // Adding devices announces them in the testbed UMOCKDEV_DIR names;
    // serving them starts umockdev's thread.
    created();

    for (Adapter* a : adapters) {
        const std::string devnode = "/dev/i2c-" + std::to_string(a->number);
        // umockdev puts a pseudo-terminal behind each node: its device
        // number is what the client's descriptor shows.
        struct stat st {};
        const std::string file = impl_->root + devnode;
        if (::stat(file.c_str(), &st) != 0 || !S_ISCHR(st.st_mode))
            throw std::runtime_error("umockdev: " + file + " is not a character device");
        if (!impl_->identities.empty()) impl_->identities += ",";
        impl_->identities += std::to_string(static_cast<unsigned long long>(st.st_rdev));
        UMockdevIoctlBase* handler = umockdev_ioctl_base_new();
        const auto connect = [&](const char* signal, GCallback callback) {
            g_signal_connect_data(
                handler, signal, callback, new Hook{impl_->gate, a, st.st_rdev},
                [](gpointer data, GClosure*) { delete static_cast<Hook*>(data); }, GConnectFlags{});
        };
        connect("handle-ioctl", G_CALLBACK(on_ioctl));
        connect("handle-read", G_CALLBACK(on_data<true>));
        connect("handle-write", G_CALLBACK(on_data<false>));
        connect("client-connected", G_CALLBACK(on_connected));
        impl_->handlers.emplace_back(devnode, handler);
        if (!umockdev_testbed_attach_ioctl(impl_->testbed, devnode.c_str(), handler, &error)) {
            const std::string text = error ? error->message : "unknown error";
            if (error) g_error_free(error);
            throw std::runtime_error("umockdev: cannot serve " + devnode + ": " + text);
        }
    }
}

Nodes::~Nodes() { teardown(); }

void Nodes::teardown() {
    {
        // The lock is held only for this block. Callbacks that arrive during the detaching below
        // can then take it, find the gate closed and answer ENODEV instead of blocking.
        std::unique_lock<std::mutex> guard(impl_->gate->lock);
        impl_->gate->closed = true;
        // Waiting releases the lock, which the callbacks still inside need in order to leave.
        impl_->gate->idle.wait(guard, [this] { return impl_->gate->inside == 0; });
    }
    for (auto& [devnode, handler] : impl_->handlers) {
        umockdev_testbed_detach_ioctl(impl_->testbed, devnode.c_str(), nullptr);
        g_object_unref(handler);
    }
    // With the list cleared and the testbed null, another run finds nothing left to release.
    impl_->handlers.clear();
    if (impl_->testbed) g_object_unref(impl_->testbed);
    impl_->testbed = nullptr;
}

std::string Nodes::root_dir() const { return impl_->root; }

std::string Nodes::identities() const { return impl_->identities; }

}  // namespace i2cdev

#include "emulated_hidraw.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <linux/hidraw.h>
#include <sys/stat.h>
#include <unistd.h>
#include <umockdev.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <queue>
#include <stdexcept>
#include <thread>

namespace tavsim {
namespace {

// Vendor-defined page; report ID 1 with 63 bytes each way.
constexpr std::uint8_t kReportDescriptor[] = {
    0x06, 0x00, 0xFF,        // usage page (vendor 0xFF00)
    0x09, 0x01,              // usage 1
    0xA1, 0x01,              // collection (application)
    0x85, 0x01,              //   report ID 1
    0x09, 0x02,              //   usage 2
    0x15, 0x00,              //   logical minimum 0
    0x26, 0xFF, 0x00,        //   logical maximum 255
    0x75, 0x08,              //   report size 8
    0x95, 0x3F,              //   report count 63
    0x81, 0x02,              //   input (data, variable, absolute)
    0x09, 0x03,              //   usage 3
    0x15, 0x00,              //   logical minimum 0
    0x26, 0xFF, 0x00,        //   logical maximum 255
    0x75, 0x08,              //   report size 8
    0x95, 0x3F,              //   report count 63
    0x91, 0x02,              //   output (data, variable, absolute)
    0xC0,                    // end collection
};

// One queued reply packet per page of the pipe: room for a few long replies.
constexpr int kPipeBytes = 1 << 20;

std::string hex_bytes(const std::uint8_t* data, std::size_t length) {
    std::string out;
    char two[3];
    for (std::size_t i = 0; i < length; ++i) {
        std::snprintf(two, sizeof two, "%02X", data[i]);
        out += two;
    }
    return out;
}

std::string format(const char* pattern, auto... values) {
    char text[512];
    std::snprintf(text, sizeof text, pattern, values...);
    return text;
}

// Property values (uevent lines) are single lines.
std::string one_line(std::string text) {
    for (char& c : text)
        if (c == '\n' || c == '\r') c = ' ';
    return text;
}

// An attribute as the kernel serves it: one line and its newline. umockdev
// reads "A:" values with C escapes, so the newline is written as one and a
// backslash of the text kept by another.
std::string attribute(const std::string& text) {
    std::string out;
    for (const char c : one_line(text)) {
        if (c == '\\') out += '\\';
        out += c;
    }
    return out + "\\n";
}

// hidraw's character devices: the kernel picks the major number at boot.
constexpr int kHidrawMajor = 241;

}  // namespace

struct Board;
struct Interface;

// umockdev's handler thread may be inside a callback while the emulation is
// torn down (the host's last close arrives there as "client vanished", and
// a late write still enqueues replies). Every callback enters this gate;
// the destructor closes it, waits for those inside, and from then on turns
// callbacks away before they touch anything. Each signal connection holds a
// share, so the gate outlives the emulation for as long as glib may call.
struct CallbackGate {
    std::mutex lock;
    std::condition_variable idle;
    int inside = 0;
    bool closed = false;

    bool enter() {
        std::lock_guard<std::mutex> guard(lock);
        if (closed) return false;
        ++inside;
        return true;
    }
    void leave() {
        std::lock_guard<std::mutex> guard(lock);
        // Under the lock: close() cannot return, and its caller free what
        // this callback used, before the callback is out of the gate.
        if (--inside == 0) idle.notify_all();
    }
    void close() {
        std::unique_lock<std::mutex> guard(lock);
        closed = true;
        idle.wait(guard, [this] { return inside == 0; });
    }
};

// The data of one signal connection; glib frees it with the connection.
struct Hook {
    std::shared_ptr<CallbackGate> gate;
    Interface* iface;
};

// A callback's stay in the gate; `iface` is null when it was turned away.
class Inside {
public:
    explicit Inside(gpointer data) : hook_(*static_cast<Hook*>(data)), entered_(hook_.gate->enter()) {}
    ~Inside() {
        if (entered_) hook_.gate->leave();
    }
    Inside(const Inside&) = delete;
    Inside& operator=(const Inside&) = delete;
    Interface* iface() const { return entered_ ? hook_.iface : nullptr; }

private:
    Hook& hook_;
    bool entered_;
};

struct Interface {
    EmulatedHidraw::Impl* owner = nullptr;
    Board* board = nullptr;
    std::string devnode;  // /dev/hidrawN, as the host sees it
    int minor = 0;        // N: the node's minor number
    std::string fifo;     // its FIFO inside the testbed
    int fd = -1;          // the board's end: O_RDWR, packet mode, non-blocking
    UMockdevIoctlBase* handler = nullptr;
    int clients = 0;           // open host descriptors (worker thread only)
    unsigned epoch = 0;        // bumped when queued replies must be dropped
    HidrawClock::time_point last_ready{};
};

struct Board {
    std::size_t number = 0;
    BoardOptions options;
    Responder responder;
    std::string usb_path;  // sysfs path of the usb_device
    std::vector<std::unique_ptr<Interface>> interfaces;
    std::mutex model_lock;  // the responder sees one report at a time
    std::atomic<bool> gone{false};
    std::atomic<long> received{0};
    bool leaving = false;  // unplug under way; under Impl::lock
};

struct EmulatedHidraw::Impl {
    UMockdevTestbed* testbed = nullptr;
    std::shared_ptr<CallbackGate> gate = std::make_shared<CallbackGate>();
    std::string root;
    std::vector<std::unique_ptr<Board>> boards;
    int next_hidraw = 0;
    int next_hid = 1;

    // Reply packets and unplugs, in time order, for the writer thread.
    struct Packet {
        HidrawClock::time_point at;
        unsigned long sequence;
        Interface* target;  // null for an unplug of board
        Board* board;
        unsigned epoch;
        std::array<std::uint8_t, 64> bytes;
        bool operator>(const Packet& other) const {
            return at != other.at ? at > other.at : sequence > other.sequence;
        }
    };
    std::mutex lock;
    std::condition_variable wake;
    std::condition_variable left;  // a board has gone
    std::priority_queue<Packet, std::vector<Packet>, std::greater<>> queue;
    unsigned long sequence = 0;
    bool stopping = false;
    std::thread writer;
    std::function<void(std::size_t)> unplug_hook;

    void add_sysfs(Board& board);
    void open_fifo(Interface& iface);
    void attach(Interface& iface);
    void enqueue_replies(Interface& iface, std::vector<ReplyReport>& replies, bool unplug_after);
    void go_away(Board& board);
    void remove_from_sysfs(Board& board);
    void drain(Interface& iface);
    void run_writer();
    bool write_packet(Interface& iface, const std::uint8_t* bytes);

    // `hook` is the connection's Hook.
    static gboolean on_ioctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer hook);
    static gboolean on_read(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer hook);
    static gboolean on_write(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer hook);
    static void on_connected(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer hook);
    static void on_vanished(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer hook);
};

namespace {
// umockdev keeps one testbed per process.
std::atomic<bool> g_testbed_exists{false};
}  // namespace

EmulatedHidraw::EmulatedHidraw() : impl_(std::make_unique<Impl>()) {
    if (g_testbed_exists.exchange(true)) throw std::runtime_error("one emulated hidraw testbed per process");
    impl_->testbed = umockdev_testbed_new();
    if (!impl_->testbed) {
        g_testbed_exists = false;
        throw std::runtime_error("umockdev: cannot create a testbed");
    }
    gchar* root = umockdev_testbed_get_root_dir(impl_->testbed);
    impl_->root = root;
    g_free(root);
    if (::mkdir((impl_->root + "/dev").c_str(), 0755) != 0 && errno != EEXIST)
        throw std::runtime_error("cannot create " + impl_->root + "/dev: " + std::strerror(errno));
    impl_->writer = std::thread([this] { impl_->run_writer(); });
}

EmulatedHidraw::~EmulatedHidraw() {
    // First: a callback inside may still need the writer (an unplug it
    // waits for) and uses the boards, the queue and its condition variables.
    impl_->gate->close();
    {
        std::lock_guard<std::mutex> guard(impl_->lock);
        impl_->stopping = true;
    }
    impl_->wake.notify_all();
    if (impl_->writer.joinable()) impl_->writer.join();
    for (auto& board : impl_->boards) {
        for (auto& iface : board->interfaces) {
            if (iface->handler) {
                umockdev_testbed_detach_ioctl(impl_->testbed, iface->devnode.c_str(), nullptr);
                g_object_unref(iface->handler);
            }
            if (iface->fd >= 0) ::close(iface->fd);
        }
    }
    g_object_unref(impl_->testbed);
    g_testbed_exists = false;
}

std::string EmulatedHidraw::root_dir() const { return impl_->root; }

std::size_t EmulatedHidraw::add_board(const BoardOptions& options, Responder responder) {
    if (options.interfaces < 1 || options.interfaces > 16)
        throw std::runtime_error("a board has 1 to 16 HID interfaces");
    if (!responder.receive) throw std::runtime_error("a board needs a responder");
    auto board = std::make_unique<Board>();
    board->number = impl_->boards.size();
    board->options = options;
    board->responder = std::move(responder);
    for (int k = 0; k < options.interfaces; ++k) {
        auto iface = std::make_unique<Interface>();
        iface->owner = impl_.get();
        iface->board = board.get();
        iface->minor = impl_->next_hidraw++;
        iface->devnode = format("/dev/hidraw%d", iface->minor);
        iface->fifo = impl_->root + iface->devnode;
        board->interfaces.push_back(std::move(iface));
    }
    for (auto& iface : board->interfaces) impl_->open_fifo(*iface);
    // Handlers first: a host that finds the board in sysfs (while tav-sim
    // plugs it in again during a run) must never open a bare FIFO.
    for (auto& iface : board->interfaces) impl_->attach(*iface);
    impl_->add_sysfs(*board);
    std::lock_guard<std::mutex> guard(impl_->lock);
    impl_->boards.push_back(std::move(board));
    return impl_->boards.size() - 1;
}

// The board list grows under the lock while other threads (tav-sim's control
// connections) look boards up; a board, once added, stays where it is.
void EmulatedHidraw::unplug(std::size_t board) {
    Board* b = nullptr;
    {
        std::lock_guard<std::mutex> guard(impl_->lock);
        b = impl_->boards.at(board).get();
    }
    impl_->go_away(*b);
}

void EmulatedHidraw::on_unplug(std::function<void(std::size_t board)> hook) {
    impl_->unplug_hook = std::move(hook);
}

bool EmulatedHidraw::unplugged(std::size_t board) const {
    std::lock_guard<std::mutex> guard(impl_->lock);
    return impl_->boards.at(board)->gone.load();
}

long EmulatedHidraw::reports_received(std::size_t board) const {
    return impl_->boards.at(board)->received.load();
}

std::vector<std::string> EmulatedHidraw::device_nodes(std::size_t board) const {
    std::vector<std::string> nodes;
    for (auto& iface : impl_->boards.at(board)->interfaces) nodes.push_back(iface->devnode);
    return nodes;
}

void EmulatedHidraw::Impl::open_fifo(Interface& iface) {
    if (::mkfifo(iface.fifo.c_str(), 0666) != 0)
        throw std::runtime_error("mkfifo " + iface.fifo + ": " + std::strerror(errno));
    // Read-write, so the FIFO never sees a missing reader or writer.
    iface.fd = ::open(iface.fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (iface.fd < 0) throw std::runtime_error("open " + iface.fifo + ": " + std::strerror(errno));
    // Packet mode: each 64-byte write is one report and each read by the host
    // returns one report, as from a hidraw node.
    if (::fcntl(iface.fd, F_SETFL, O_DIRECT | O_NONBLOCK) != 0)
        throw std::runtime_error("packet mode on " + iface.fifo + ": " + std::strerror(errno));
    // Each queued packet takes a page; ask for room, settle for what is allowed.
    if (::fcntl(iface.fd, F_SETPIPE_SZ, kPipeBytes) < 0) (void)::fcntl(iface.fd, F_SETPIPE_SZ, 1 << 18);
}

void EmulatedHidraw::Impl::add_sysfs(Board& board) {
    const BoardOptions& o = board.options;
    const int bus = static_cast<int>(board.number) + 1;
    // Fixed-width PCI slots keep the enumeration (sorted by path) in board order.
    board.usb_path = format("/devices/pci0000:00/0000:00:%02x.0/usb%d/%d-1", bus, bus, bus);
    std::string record;
    record += "P: " + board.usb_path + "\n";
    record += "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\n";
    record += format("E: BUSNUM=%03d\nE: DEVNUM=002\n", bus);
    record += "A: idVendor=" + attribute("0483") + "\nA: idProduct=" + attribute("dada") + "\n";
    record += "A: bcdDevice=" + attribute(format("%04x", o.bcd_device & 0xFFFF)) + "\n";
    record += "A: manufacturer=" + attribute(o.manufacturer) + "\n";
    record += "A: product=" + attribute(o.product) + "\n";
    record += "A: serial=" + attribute(o.serial) + "\n";
    record += "A: bNumInterfaces=" + attribute(format("%2d", o.interfaces)) + "\n\n";
    for (std::size_t k = 0; k < board.interfaces.size(); ++k) {
        Interface& iface = *board.interfaces[k];
        const int number = static_cast<int>(k);
        const std::string intf = board.usb_path + format("/%d-1:1.%d", bus, number);
        const std::string hid = intf + format("/0003:0483:DADA.%04X", next_hid++);
        const std::string name = iface.devnode.substr(std::string("/dev/").size());
        record += "P: " + intf + "\n";
        record += "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\nE: DRIVER=usbhid\n";
        record += "A: bInterfaceNumber=" + attribute(format("%02x", number)) + "\n";
        record += "A: bInterfaceClass=" + attribute("03") + "\n\n";
        record += "P: " + hid + "\n";
        record += "E: SUBSYSTEM=hid\nE: DRIVER=hid-generic\n";
        record += "E: HID_ID=0003:00000483:0000DADA\n";
        record += "E: HID_NAME=" + one_line(o.manufacturer + " " + o.product) + "\n";
        record += format("E: HID_PHYS=usb-0000:00:%02x.0-1/input%d\n", bus, number);
        record += "E: HID_UNIQ=" + one_line(o.serial) + "\n";
        record += "E: MODALIAS=hid:b0003g0001v00000483p0000DADA\n";
        record += "H: report_descriptor=" + hex_bytes(kReportDescriptor, sizeof kReportDescriptor) + "\n\n";
        record += "P: " + hid + "/hidraw/" + name + "\n";
        record += "E: SUBSYSTEM=hidraw\n";
        record += format("E: MAJOR=%d\nE: MINOR=%d\n", kHidrawMajor, iface.minor);
        record += "E: DEVNAME=" + iface.devnode + "\n";
        // The node's number: umockdev gives it to stat() of the FIFO, and
        // links /sys/dev/char/MAJ:MIN to this entry, as the kernel does.
        record += "A: dev=" + attribute(format("%d:%d", kHidrawMajor, iface.minor)) + "\n";
        // hidapi reaches the HID device, and so the IDs, through this link.
        record += "L: device=../../../" + hid.substr(hid.rfind('/') + 1) + "\n\n";
    }
    GError* error = nullptr;
    if (!umockdev_testbed_add_from_string(testbed, record.c_str(), &error)) {
        std::string text = error ? error->message : "unknown error";
        if (error) g_error_free(error);
        throw std::runtime_error("umockdev: cannot add board " + o.serial + ": " + text);
    }
}

void EmulatedHidraw::Impl::attach(Interface& iface) {
    iface.handler = umockdev_ioctl_base_new();
    const auto connect = [&](const char* signal, GCallback callback) {
        g_signal_connect_data(
            iface.handler, signal, callback, new Hook{gate, &iface},
            [](gpointer data, GClosure*) { delete static_cast<Hook*>(data); }, GConnectFlags{});
    };
    connect("handle-ioctl", G_CALLBACK(on_ioctl));
    connect("handle-read", G_CALLBACK(on_read));
    connect("handle-write", G_CALLBACK(on_write));
    connect("client-connected", G_CALLBACK(on_connected));
    connect("client-vanished", G_CALLBACK(on_vanished));
    GError* error = nullptr;
    if (!umockdev_testbed_attach_ioctl(testbed, iface.devnode.c_str(), iface.handler, &error)) {
        std::string text = error ? error->message : "unknown error";
        if (error) g_error_free(error);
        throw std::runtime_error("umockdev: cannot attach " + iface.devnode + ": " + text);
    }
}

gboolean EmulatedHidraw::Impl::on_ioctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer hook) {
    const Inside inside(hook);
    if (!inside.iface()) {
        umockdev_ioctl_client_complete(client, -1, ENODEV);
        return TRUE;
    }
    auto& iface = *inside.iface();
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    if (iface.board->gone) {
        umockdev_ioctl_client_complete(client, -1, ENODEV);
        return TRUE;
    }
    if (request == HIDIOCGRDESCSIZE) {
        UMockdevIoctlData* size = umockdev_ioctl_data_resolve(arg, 0, sizeof(int), nullptr);
        if (!size) {
            umockdev_ioctl_client_complete(client, -1, EFAULT);
            return TRUE;
        }
        const int value = static_cast<int>(sizeof kReportDescriptor);
        std::memcpy(size->data, &value, sizeof value);
        umockdev_ioctl_client_complete(client, 0, 0);
        g_object_unref(size);
        return TRUE;
    }
    if (request == HIDIOCGRDESC) {
        UMockdevIoctlData* desc =
            umockdev_ioctl_data_resolve(arg, 0, sizeof(struct hidraw_report_descriptor), nullptr);
        if (!desc) {
            umockdev_ioctl_client_complete(client, -1, EFAULT);
            return TRUE;
        }
        struct hidraw_report_descriptor value {};
        std::memcpy(&value, desc->data, sizeof value);
        if (value.size > sizeof kReportDescriptor) value.size = sizeof kReportDescriptor;
        std::memcpy(value.value, kReportDescriptor, value.size);
        std::memcpy(desc->data, &value, sizeof value);
        umockdev_ioctl_client_complete(client, 0, 0);
        g_object_unref(desc);
        return TRUE;
    }
    umockdev_ioctl_client_complete(client, -1, ENOTTY);
    return TRUE;
}

gboolean EmulatedHidraw::Impl::on_read(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer hook) {
    const Inside inside(hook);
    if (inside.iface() && !inside.iface()->board->gone) return FALSE;  // the FIFO answers
    umockdev_ioctl_client_complete(client, -1, EIO);
    return TRUE;
}

gboolean EmulatedHidraw::Impl::on_write(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer hook) {
    const Inside inside(hook);
    if (!inside.iface()) {
        umockdev_ioctl_client_complete(client, -1, ENODEV);
        return TRUE;
    }
    auto& iface = *inside.iface();
    Board& board = *iface.board;
    if (board.gone) {
        umockdev_ioctl_client_complete(client, -1, ENODEV);
        return TRUE;
    }
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    if (!arg || !arg->data) {
        umockdev_ioctl_client_complete(client, -1, EFAULT);
        return TRUE;
    }
    const std::size_t length = arg->data_len > 0 ? static_cast<std::size_t>(arg->data_len) : 0;
    bool gone_already = false;
    {
        std::lock_guard<std::mutex> guard(board.model_lock);
        gone_already = board.responder.unplugged && board.responder.unplugged();
    }
    if (gone_already) {
        // A board set to leave before this report (after carrying none): the
        // report is not delivered.
        iface.owner->go_away(board);
        umockdev_ioctl_client_complete(client, -1, ENODEV);
        return TRUE;
    }
    ++board.received;
    std::vector<ReplyReport> replies;
    bool unplug = false;
    try {
        std::lock_guard<std::mutex> guard(board.model_lock);
        board.responder.receive(arg->data, length, HidrawClock::now(), replies);
        unplug = board.responder.unplugged && board.responder.unplugged();
    } catch (const std::exception& e) {
        // Nothing may unwind into umockdev's C code; the host sees no reply.
        std::fprintf(stderr, "emulated board %s: %s\n", board.options.serial.c_str(), e.what());
        replies.clear();
    }
    if (unplug && replies.empty()) {
        // Gone right after this report: its reply never comes, the next write fails.
        iface.owner->go_away(board);
    } else {
        // The board leaves after the last report it still sends.
        iface.owner->enqueue_replies(iface, replies, unplug);
    }
    umockdev_ioctl_client_complete(client, static_cast<glong>(length), 0);
    return TRUE;
}

void EmulatedHidraw::Impl::on_connected(UMockdevIoctlBase*, UMockdevIoctlClient*, gpointer hook) {
    const Inside inside(hook);
    if (inside.iface()) ++inside.iface()->clients;
}

void EmulatedHidraw::Impl::on_vanished(UMockdevIoctlBase*, UMockdevIoctlClient*, gpointer hook) {
    const Inside inside(hook);
    if (!inside.iface()) return;
    auto& iface = *inside.iface();
    // Reports nobody has open are lost, as on a real hidraw node; a late reply
    // must not greet the next open.
    if (--iface.clients <= 0) {
        iface.clients = 0;
        if (!iface.board->gone) iface.owner->drain(iface);
    }
}

void EmulatedHidraw::Impl::drain(Interface& iface) {
    {
        std::lock_guard<std::mutex> guard(lock);
        ++iface.epoch;
    }
    std::uint8_t scrap[4096];
    while (::read(iface.fd, scrap, sizeof scrap) > 0) {
    }
}

void EmulatedHidraw::Impl::enqueue_replies(Interface& iface, std::vector<ReplyReport>& replies,
                                           bool unplug_after) {
    {
        std::lock_guard<std::mutex> guard(lock);
        // Never reorder the reports of one node.
        HidrawClock::time_point at = iface.last_ready;
        for (const ReplyReport& r : replies) {
            if (r.ready_at > at) at = r.ready_at;
            queue.push(Packet{at, sequence++, &iface, iface.board, iface.epoch, r.bytes});
        }
        iface.last_ready = at;
        if (unplug_after) {
            if (at == HidrawClock::time_point{}) at = HidrawClock::now();
            queue.push(Packet{at, sequence++, nullptr, iface.board, 0, {}});
        }
    }
    wake.notify_all();
}

void EmulatedHidraw::Impl::go_away(Board& board) {
    {
        std::unique_lock<std::mutex> guard(lock);
        if (board.leaving) {
            // Another thread is taking the board away: no failure may be
            // seen before it is out of sysfs.
            left.wait(guard, [&] { return board.gone.load(); });
            return;
        }
        board.leaving = true;
        for (auto& iface : board.interfaces) ++iface->epoch;
    }
    // Out of sysfs before the first failure, so a host that reacts to the
    // failure by scanning no longer finds the board.
    remove_from_sysfs(board);
    {
        std::lock_guard<std::mutex> guard(lock);
        board.gone = true;
    }
    left.notify_all();
    // A host waiting in poll() wakes up, reads, and gets EIO from the handler.
    // Queued replies stay: a read the handler has already let through must
    // find the report that poll() promised, not the wake packet.
    std::array<std::uint8_t, 64> wake_packet{};
    for (auto& iface : board.interfaces) {
        (void)write_packet(*iface, wake_packet.data());
        // A run that replugs many times stays within a user's pipe quota;
        // this fails, harmlessly, while more than a page is queued.
        (void)::fcntl(iface->fd, F_SETPIPE_SZ, 4096);
    }
    wake.notify_all();
    if (unplug_hook) unplug_hook(board.number);
}

void EmulatedHidraw::Impl::remove_from_sysfs(Board& board) {
    // Descriptors the host still holds keep failing through the handler
    // until it closes them.
    umockdev_testbed_remove_device(testbed, (std::string("/sys") + board.usb_path).c_str());
}

bool EmulatedHidraw::Impl::write_packet(Interface& iface, const std::uint8_t* bytes) {
    return ::write(iface.fd, bytes, 64) == 64;
}

void EmulatedHidraw::Impl::run_writer() {
    std::unique_lock<std::mutex> guard(lock);
    while (!stopping) {
        if (queue.empty()) {
            wake.wait(guard);
            continue;
        }
        const HidrawClock::time_point at = queue.top().at;
        if (at > HidrawClock::now()) {
            wake.wait_until(guard, at);
            continue;
        }
        Packet packet = queue.top();
        queue.pop();
        if (!packet.target) {
            guard.unlock();
            go_away(*packet.board);
            guard.lock();
            continue;
        }
        if (packet.epoch != packet.target->epoch || packet.board->gone) continue;
        guard.unlock();
        bool written = write_packet(*packet.target, packet.bytes.data());
        const bool full = !written && errno == EAGAIN;
        guard.lock();
        if (full) {
            // The host has not read for a while: keep the packet, look again soon.
            queue.push(packet);
            wake.wait_for(guard, std::chrono::milliseconds(2));
        }
    }
}

}  // namespace tavsim

// SPDX-License-Identifier: MIT
#include "emulated_hidraw.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <linux/hidraw.h>
#include <dirent.h>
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
#include <set>
#include <stdexcept>
#include <thread>
#include <unordered_map>

namespace tavsim {
namespace {

// Vendor-defined page; report ID 1 with 63 bytes each way.
constexpr std::uint8_t kReportDescriptor[] = {
    0x06, 0x00, 0xFF,  // usage page (vendor 0xFF00)
    0x09, 0x01,  // usage 1
    0xA1, 0x01,  // collection (application)
    0x85, 0x01,  //   report ID 1
    0x09, 0x02,  //   usage 2
    0x15, 0x00,  //   logical minimum 0
    0x26, 0xFF, 0x00,  //   logical maximum 255
    0x75, 0x08,  //   report size 8
    0x95, 0x3F,  //   report count 63
    0x81, 0x02,  //   input (data, variable, absolute)
    0x09, 0x03,  //   usage 3
    0x15, 0x00,  //   logical minimum 0
    0x26, 0xFF, 0x00,  //   logical maximum 255
    0x75, 0x08,  //   report size 8
    0x95, 0x3F,  //   report count 63
    0x91, 0x02,  //   output (data, variable, absolute)
    0xC0,  // end collection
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

// The data of one signal connection; glib frees it with the connection. It
// keeps the board alive: a callback may still be running on umockdev's thread
// while the board is retired on another.
struct Hook {
    std::shared_ptr<CallbackGate> gate;
    std::shared_ptr<Board> board;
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
    const std::shared_ptr<Board>& board() const { return hook_.board; }

private:
    Hook& hook_;
    bool entered_;
};

struct Interface {
    EmulatedHidraw::Impl* owner = nullptr;
    Board* board = nullptr;
    std::string devnode;  // /dev/hidrawN, as the host sees it
    int minor = 0;  // N: the node's minor number
    std::string fifo;  // its FIFO inside the testbed
    std::string interface_path, hid_path, hidraw_path;  // sysfs, below /sys
    // The board's end: O_RDWR, packet mode, non-blocking. Read, written and
    // closed only under Impl::lock, so no thread uses a number closed by another.
    int fd = -1;
    UMockdevIoctlBase* handler = nullptr;
    std::vector<gulong> signals;  // its connections to the handler
    int clients = 0;  // open host descriptors; under Impl::lock
    unsigned epoch = 0;  // bumped when queued replies must be dropped
    HidrawClock::time_point last_ready{};
};

struct Board {
    std::size_t number = 0;
    BoardOptions options;
    Responder responder;
    int bus = 0;  // its USB bus, reused once the board has gone
    std::string usb_path;  // sysfs path of the usb_device
    std::vector<std::unique_ptr<Interface>> interfaces;
    std::mutex model_lock;  // the responder sees one report at a time
    std::atomic<bool> gone{false};
    std::atomic<long> received{0};
    // Under Impl::lock: unplug under way; unplug done (out of sysfs, waiting
    // readers woken); handed to the writer to be retired.
    bool leaving = false;
    bool left = false;
    bool retiring = false;
};

struct EmulatedHidraw::Impl {
    UMockdevTestbed* testbed = nullptr;
    std::shared_ptr<CallbackGate> gate = std::make_shared<CallbackGate>();
    std::string root;
    // Boards by number, until they are retired (gone, and no host descriptor
    // left on their nodes); under lock.
    std::unordered_map<std::size_t, std::shared_ptr<Board>> boards;
    std::size_t next_board = 0;
    std::set<int> buses;  // USB buses in use; under lock
    int next_hidraw = 0;
    int next_hid = 1;

    // Reply packets and unplugs, in time order, for the writer thread.
    struct Packet {
        HidrawClock::time_point at;
        unsigned long sequence;
        Interface* target;  // null for an unplug of board
        std::shared_ptr<Board> board;  // a packet keeps its board until it is handled
        unsigned epoch;
        std::array<std::uint8_t, 64> bytes;
        bool operator>(const Packet& other) const { return at != other.at ? at > other.at : sequence > other.sequence; }
    };
    std::mutex lock;
    std::condition_variable wake;
    std::condition_variable left;  // a board has gone
    std::priority_queue<Packet, std::vector<Packet>, std::greater<>> queue;
    unsigned long sequence = 0;
    bool stopping = false;
    std::vector<std::shared_ptr<Board>> retiring;  // for the writer thread
    std::thread writer;
    std::function<void(std::size_t)> unplug_hook;

    std::shared_ptr<Board> find(std::size_t number) const;  // under lock
    void add_sysfs(Board& board);
    void open_fifo(Interface& iface);
    void attach(const std::shared_ptr<Board>& board, Interface& iface);
    void enqueue_replies(const std::shared_ptr<Board>& board, Interface& iface, std::vector<ReplyReport>& replies,
                         bool unplug_after);
    void go_away(Board& board);
    void remove_links_to(const Interface& iface);
    void remove_from_sysfs(Board& board);
    void retire_when_closed(Board& board);  // under lock
    void retire(Board& board);
    void release(Interface& iface);
    void drain(Interface& iface);  // under lock
    void run_writer();
    bool write_packet(Interface& iface, const std::uint8_t* bytes);  // under lock

    // `hook` is the connection's Hook.
    static gboolean on_ioctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer hook);
    static gboolean on_read(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer hook);
    static gboolean on_write(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer hook);
    static void on_connected(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer hook);
    static void on_closed(gpointer hook, GObject* client);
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
    for (auto& [number, board] : impl_->boards) {
        for (auto& iface : board->interfaces) impl_->release(*iface);
    }
    impl_->boards.clear();
    impl_->retiring.clear();
    g_object_unref(impl_->testbed);
    g_testbed_exists = false;
}

std::string EmulatedHidraw::root_dir() const { return impl_->root; }

std::size_t EmulatedHidraw::add_board(const BoardOptions& options, Responder responder) {
    if (options.interfaces < 1 || options.interfaces > 16)
        throw std::runtime_error("a board has 1 to 16 HID interfaces");
    if (!responder.receive) throw std::runtime_error("a board needs a responder");
    auto board = std::make_shared<Board>();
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
    {
        // The lowest bus free, as a board plugged back into its port gets its
        // bus again; numbers and node names keep growing, as the kernel's do.
        std::lock_guard<std::mutex> guard(impl_->lock);
        board->number = impl_->next_board;
        board->bus = 1;
        while (impl_->buses.count(board->bus) != 0) ++board->bus;
        impl_->buses.insert(board->bus);
    }
    try {
        for (auto& iface : board->interfaces) impl_->open_fifo(*iface);
        // Handlers first: a host that finds the board in sysfs (while tav-sim
        // plugs it in again during a run) must never open a bare FIFO.
        for (auto& iface : board->interfaces) impl_->attach(board, *iface);
        impl_->add_sysfs(*board);
    } catch (...) {
        for (auto& iface : board->interfaces) {
            impl_->release(*iface);
            ::unlink(iface->fifo.c_str());
        }
        std::lock_guard<std::mutex> guard(impl_->lock);
        impl_->buses.erase(board->bus);
        throw;
    }
    std::lock_guard<std::mutex> guard(impl_->lock);
    impl_->boards.emplace(board->number, board);
    return impl_->next_board++;
}

std::shared_ptr<Board> EmulatedHidraw::Impl::find(std::size_t number) const {
    const auto found = boards.find(number);
    if (found != boards.end()) return found->second;
    if (number >= next_board) throw std::out_of_range("no emulated board " + std::to_string(number));
    return nullptr;  // retired
}

// Boards are added and retired under the lock while other threads (tav-sim's
// control connections) look them up; a caller keeps the board it found alive.
void EmulatedHidraw::unplug(std::size_t board) {
    std::shared_ptr<Board> b;
    {
        std::lock_guard<std::mutex> guard(impl_->lock);
        b = impl_->find(board);
    }
    if (b) impl_->go_away(*b);
}

void EmulatedHidraw::on_unplug(std::function<void(std::size_t board)> hook) { impl_->unplug_hook = std::move(hook); }

bool EmulatedHidraw::unplugged(std::size_t board) const {
    std::lock_guard<std::mutex> guard(impl_->lock);
    const std::shared_ptr<Board> b = impl_->find(board);
    return !b || b->gone.load();
}

long EmulatedHidraw::reports_received(std::size_t board) const {
    std::lock_guard<std::mutex> guard(impl_->lock);
    const std::shared_ptr<Board> b = impl_->find(board);
    return b ? b->received.load() : 0;
}

std::vector<std::string> EmulatedHidraw::device_nodes(std::size_t board) const {
    std::lock_guard<std::mutex> guard(impl_->lock);
    std::vector<std::string> nodes;
    if (const std::shared_ptr<Board> b = impl_->find(board)) {
        for (auto& iface : b->interfaces) nodes.push_back(iface->devnode);
    }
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
    const int bus = board.bus;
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
        iface.interface_path = intf;
        iface.hid_path = hid;
        iface.hidraw_path = hid + "/hidraw/" + name;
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

void EmulatedHidraw::Impl::attach(const std::shared_ptr<Board>& board, Interface& iface) {
    iface.handler = umockdev_ioctl_base_new();
    const auto connect = [&](const char* signal, GCallback callback) {
        iface.signals.push_back(g_signal_connect_data(
            iface.handler, signal, callback, new Hook{gate, board, &iface},
            [](gpointer data, GClosure*) { delete static_cast<Hook*>(data); }, GConnectFlags{}));
    };
    connect("handle-ioctl", G_CALLBACK(on_ioctl));
    connect("handle-read", G_CALLBACK(on_read));
    connect("handle-write", G_CALLBACK(on_write));
    connect("client-connected", G_CALLBACK(on_connected));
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
        UMockdevIoctlData* desc = umockdev_ioctl_data_resolve(arg, 0, sizeof(struct hidraw_report_descriptor), nullptr);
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
        iface.owner->enqueue_replies(inside.board(), iface, replies, unplug);
    }
    umockdev_ioctl_client_complete(client, static_cast<glong>(length), 0);
    return TRUE;
}

// umockdev 0.17 never emits "client-vanished", nor notifies "connected": a
// host's close shows only as the client object going, once umockdev has
// seen the end of its stream.
void EmulatedHidraw::Impl::on_connected(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer hook) {
    const Inside inside(hook);
    if (!inside.iface()) return;
    Impl& impl = *inside.iface()->owner;
    {
        std::lock_guard<std::mutex> guard(impl.lock);
        ++inside.iface()->clients;
    }
    g_object_weak_ref(G_OBJECT(client), on_closed,
                      new Hook{static_cast<Hook*>(hook)->gate, inside.board(), inside.iface()});
}

void EmulatedHidraw::Impl::on_closed(gpointer hook, GObject*) {
    const std::unique_ptr<Hook> owned(static_cast<Hook*>(hook));
    const Inside inside(hook);
    if (!inside.iface()) return;
    auto& iface = *inside.iface();
    Impl& impl = *iface.owner;
    std::lock_guard<std::mutex> guard(impl.lock);
    if (--iface.clients > 0) return;
    iface.clients = 0;
    // Reports nobody has open are lost, as on a real hidraw node; a late reply
    // must not greet the next open.
    if (!iface.board->gone) impl.drain(iface);
    // The last descriptor on a board that has gone: nothing can reach its
    // nodes any more.
    impl.retire_when_closed(*iface.board);
}

void EmulatedHidraw::Impl::drain(Interface& iface) {
    ++iface.epoch;
    if (iface.fd < 0) return;
    std::uint8_t scrap[4096];
    while (::read(iface.fd, scrap, sizeof scrap) > 0) {}
}

void EmulatedHidraw::Impl::enqueue_replies(const std::shared_ptr<Board>& board, Interface& iface,
                                           std::vector<ReplyReport>& replies, bool unplug_after) {
    {
        std::lock_guard<std::mutex> guard(lock);
        // Never reorder the reports of one node.
        HidrawClock::time_point at = iface.last_ready;
        for (const ReplyReport& r : replies) {
            if (r.ready_at > at) at = r.ready_at;
            queue.push(Packet{at, sequence++, &iface, board, iface.epoch, r.bytes});
        }
        iface.last_ready = at;
        if (unplug_after) {
            if (at == HidrawClock::time_point{}) at = HidrawClock::now();
            queue.push(Packet{at, sequence++, nullptr, board, 0, {}});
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
    // Out of sysfs and /dev before the first failure, so a host that reacts
    // to the failure by scanning no longer finds the board.
    for (auto& iface : board.interfaces) remove_links_to(*iface);
    remove_from_sysfs(board);
    {
        std::lock_guard<std::mutex> guard(lock);
        board.gone = true;
        buses.erase(board.bus);
    }
    left.notify_all();
    {
        std::lock_guard<std::mutex> guard(lock);
        // A host waiting in poll() wakes up, reads, and gets EIO from the
        // handler. Queued replies stay: a read the handler has already let
        // through must find the report that poll() promised, not the wake
        // packet.
        std::array<std::uint8_t, 64> wake_packet{};
        for (auto& iface : board.interfaces) {
            (void)write_packet(*iface, wake_packet.data());
            // A run that replugs many times stays within a user's pipe quota;
            // this fails, harmlessly, while more than a page is queued.
            (void)::fcntl(iface->fd, F_SETPIPE_SZ, 4096);
        }
        board.left = true;
        retire_when_closed(board);
    }
    wake.notify_all();
    if (unplug_hook) unplug_hook(board.number);
}

// udev's symlinks go with the node; a host makes them in the testbed's /dev
// (as node_names_host does), naming the node directly or through other links.
void EmulatedHidraw::Impl::remove_links_to(const Interface& iface) {
    struct stat node {};
    if (::lstat(iface.fifo.c_str(), &node) != 0) return;
    const std::string dev = root + "/dev";
    DIR* dir = ::opendir(dev.c_str());
    if (!dir) return;
    std::vector<std::string> doomed;
    while (const dirent* entry = ::readdir(dir)) {
        std::string path = dev + "/" + entry->d_name;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) continue;
        // Follow a few links by hand: a target under /dev is the testbed's,
        // as the host that made it saw it.
        std::string at = path;
        for (int hop = 0; hop < 8 && S_ISLNK(st.st_mode); ++hop) {
            char target[4096];
            const ssize_t n = ::readlink(at.c_str(), target, sizeof target - 1);
            if (n <= 0) break;
            target[n] = '\0';
            const std::string to = target;
            if (to.rfind("/dev/", 0) == 0) at = root + to;
            else if (to[0] == '/') at = to;
            else at = at.substr(0, at.rfind('/') + 1) + to;
            if (::lstat(at.c_str(), &st) != 0) break;
        }
        if (st.st_dev == node.st_dev && st.st_ino == node.st_ino) doomed.push_back(std::move(path));
    }
    ::closedir(dir);
    for (const std::string& path : doomed) ::unlink(path.c_str());
}

void EmulatedHidraw::Impl::remove_from_sysfs(Board& board) {
    // umockdev removes a device's own entries (its folder, the class and bus
    // links, the node named by DEVNAME) but neither its children's nor the
    // /sys/dev/char link nor the folders it made above it: each device goes
    // by itself, children first. Descriptors the host still holds keep
    // failing through the handler until it closes them.
    const std::string sys = root + "/sys";
    for (auto it = board.interfaces.rbegin(); it != board.interfaces.rend(); ++it) {
        const Interface& iface = **it;
        umockdev_testbed_remove_device(testbed, ("/sys" + iface.hidraw_path).c_str());
        ::unlink(format("%s/dev/char/%d:%d", sys.c_str(), kHidrawMajor, iface.minor).c_str());
        umockdev_testbed_remove_device(testbed, ("/sys" + iface.hid_path).c_str());
        umockdev_testbed_remove_device(testbed, ("/sys" + iface.interface_path).c_str());
    }
    umockdev_testbed_remove_device(testbed, ("/sys" + board.usb_path).c_str());
    // The host controller and its PCI slot, each the board's own.
    std::string above = sys + board.usb_path;
    for (int level = 0; level < 2; ++level) {
        above.erase(above.rfind('/'));
        ::rmdir(above.c_str());
    }
}

void EmulatedHidraw::Impl::retire_when_closed(Board& board) {
    if (!board.left || board.retiring) return;
    for (auto& iface : board.interfaces) {
        if (iface->clients > 0) return;
    }
    board.retiring = true;
    const auto found = boards.find(board.number);
    if (found == boards.end()) return;
    // Not here: this may be umockdev's thread, inside the handler's own signal.
    retiring.push_back(found->second);
    wake.notify_all();
}

// A board that has gone and that no host holds open any more: its handlers,
// FIFO ends and record go, so a run that replugs for hours stays the size it was.
void EmulatedHidraw::Impl::retire(Board& board) {
    for (auto& iface : board.interfaces) release(*iface);
    std::lock_guard<std::mutex> guard(lock);
    boards.erase(board.number);
}

void EmulatedHidraw::Impl::release(Interface& iface) {
    if (iface.handler) {
        umockdev_testbed_detach_ioctl(testbed, iface.devnode.c_str(), nullptr);
        // The connections hold the board; a callback running now keeps its
        // own until it returns.
        for (const gulong id : iface.signals) g_signal_handler_disconnect(iface.handler, id);
        iface.signals.clear();
        g_object_unref(iface.handler);
        iface.handler = nullptr;
    }
    std::lock_guard<std::mutex> guard(lock);
    if (iface.fd >= 0) ::close(iface.fd);
    iface.fd = -1;
}

bool EmulatedHidraw::Impl::write_packet(Interface& iface, const std::uint8_t* bytes) {
    return iface.fd >= 0 && ::write(iface.fd, bytes, 64) == 64;
}

void EmulatedHidraw::Impl::run_writer() {
    std::unique_lock<std::mutex> guard(lock);
    while (!stopping) {
        if (!retiring.empty()) {
            std::vector<std::shared_ptr<Board>> done;
            done.swap(retiring);
            guard.unlock();
            for (auto& board : done) retire(*board);
            done.clear();
            guard.lock();
            continue;
        }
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
        // Under the lock: the FIFO end is never closed under a write.
        const bool written = write_packet(*packet.target, packet.bytes.data());
        const bool full = !written && errno == EAGAIN;
        if (full) {
            // The host has not read for a while: keep the packet, look again soon.
            queue.push(packet);
            wake.wait_for(guard, std::chrono::milliseconds(2));
        }
    }
}

}  // namespace tavsim

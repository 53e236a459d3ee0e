// SPDX-License-Identifier: MIT
// tav-sim: runs a command with virtual boards attached. The command and its
// children see the boards as hidraw devices through the real hidapi, so a host
// program runs unchanged.

#include <fcntl.h>
#include <getopt.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "launch.h"
#include "sim_boards.h"

namespace {

using tavsim::DeviceOption;

using tav_launch::die;
using tav_launch::parse_number;

// The status of tav-sim's own failures and of a wrong command line.
constexpr int kExitFailure = 2;

// Goes to standard output for --help and to standard error after a wrong command line. The
// defaults and limits in the text are written by hand, so a change to a parse_number range or a
// starting value in main, such as the 1000 ms model timeout, has to be repeated here.
void usage(FILE* out) {
    std::fputs(
        "Usage: tav-sim [OPTIONS] [--] COMMAND [ARGS...]\n"
        "Run COMMAND with virtual TAV boards (USB 0483:dada) attached. The command\n"
        "and its children see them as hidraw devices through the real hidapi, so\n"
        "programs linked with -ltav, Python ctypes scripts and the tav tool work\n"
        "unchanged. tav-sim exits with the command's status (128+N for signal N).\n"
        "\n"
        "Options:\n"
        "  -b, --boards N            attach N boards (default 1; 0 for none)\n"
        "  -s, --serial S            serial of the next board (repeatable;\n"
        "                            defaults SIM0001, SIM0002, ...)\n"
        "  -i, --interfaces N        HID interfaces per board (default 1); each is\n"
        "                            its own hidraw node with the same serial\n"
        "      --no-i2c-devices      no devices on the I2C ports\n"
        "                            (default: port 0 has a 256-byte EEPROM at\n"
        "                            0x50, a 4 KiB EEPROM at 0x51 and a sensor at\n"
        "                            0x68; port 1 a 256-byte EEPROM at 0x50)\n"
        "  -e, --eeprom PORT:ADDR:SIZE\n"
        "                            add an erased 24-series EEPROM of SIZE bytes\n"
        "                            (repeatable; numbers in C notation: 0x50, 4096):\n"
        "                            pages, a 5 ms write cycle during which it does\n"
        "                            not acknowledge, 24C04..24C16 spanning several\n"
        "                            addresses; it replaces what was at the address\n"
        "      --eeprom-write-ms MS  the EEPROMs' write cycle (default 5, their parts'\n"
        "                            own; 0 to 60000)\n"
        "      --fram PORT:ADDR:SIZE add a FRAM of SIZE bytes (up to 64 KiB, all 0xFF):\n"
        "                            a memory with a 1-byte pointer up to 256 bytes,\n"
        "                            2 bytes beyond, that takes writes at once and\n"
        "                            has no pages\n"
        "      --frame-model         USB full-speed timing: one report per 1 ms frame\n"
        "                            each way, so a one-report exchange takes 2 ms\n"
        "      --reply-delay-ms MS   every reply becomes readable MS ms late\n"
        "      --late-every N        one reply in N (the Nth, 2Nth, ...) becomes\n"
        "                            readable --late-ms MS later still; the replies\n"
        "                            after it wait for it, as the board answers in order\n"
        "      --late-ms MS          how late, with --late-every\n"
        "      --stray-every N       after every Nth reply, one input report that\n"
        "                            answers nothing, readable with the reply's last:\n"
        "                            a copy of an earlier reply's first report, or\n"
        "                            junk \"<...\\n\" that never parses as a reply\n"
        "      --stray-seed S        which strays (default 1); the same seed and the\n"
        "                            same commands give the same reports\n"
        "      --duplicate-every N   every Nth reply's last report is sent twice\n"
        "      --unplug-after N      each board unplugs after carrying N reports\n"
        "                            (output and input), for tests\n"
        "      --replug-after-ms MS  a board that unplugged is plugged in again MS\n"
        "                            milliseconds after it left: a fresh board (power-on\n"
        "                            state, erased EEPROMs) with the same serial and\n"
        "                            devices, on new device nodes; handles on the old\n"
        "                            nodes keep failing\n"
        "      --unplug-step S       with --unplug-after: each board plugged in again\n"
        "                            carries S reports more before it unplugs than the\n"
        "                            one it replaces, so a host that repeats the same\n"
        "                            exchange meets the unplug at every report of it\n"
        "      --state-dir DIR       load the I2C memories from DIR at start and save\n"
        "                            them there at exit (DIR/SERIAL/i2c-PORT-0xADDR.bin);\n"
        "                            without it every run starts with fresh boards; an\n"
        "                            image that is not a regular file or cannot be\n"
        "                            written is refused before the command starts\n"
        "      --model-timeout-ms MS how long a device model served over the control\n"
        "                            socket may take to answer (default 1000); then the\n"
        "                            command fails with board error 0C\n"
        "      --serve               run no command: serve the boards until standard\n"
        "                            input ends, after printing one line\n"
        "                            \"UMOCKDEV_DIR=... TAV_SIM_CONTROL=...\" for a\n"
        "                            process started under libumockdev-preload.so.0\n"
        "  -h, --help                show this help and exit\n"
        "      --version             show the version and exit\n"
        "\n"
        "Control: the command finds in TAV_SIM_CONTROL the path of a Unix socket\n"
        "that takes one request a line while it runs (set an input pin, read what\n"
        "the host drove, preset or read a device's memory, attach or detach a device,\n"
        "make the next N commands fail, unplug, replug, reset to fresh boards, serve\n"
        "device models); see docs/testing.md. Python: tav.sim.Control.\n"
        "\n"
        "Reset: the board's reset command restores pins, PWM, LED and I2C clocks;\n"
        "the parts on the I2C bus keep their memory. A control \"reset\", a new\n"
        "run (without --state-dir) and a board plugged in again are fresh boards.\n"
        "\n"
        "Ceiling: one tav-sim serves all its boards from one umockdev thread, about\n"
        "3,000 exchanges a second in all on a typical machine, for any host; eight\n"
        "boards under --frame-model reach only about 0.7 of 8 x 500 a second in one\n"
        "tav-sim. Run several tav-sims (each with its own boards) to go beyond it.\n"
        "\n"
        "Examples:\n"
        "  tav-sim --boards 2 -- tav list\n"
        "  tav-sim --unplug-after 4 --unplug-step 1 --replug-after-ms 2 -- ./reconnect-test\n"
        "  tav-sim --late-every 5 --late-ms 300 --stray-every 3 -- ./robustness-test\n",
        out);
}

// Cuts the text at its first two colons and leaves all that follows to the size: "0:0x50:4096" has
// them at 1 and 6, which gives port "0", address "0x50" and size "4096". Bad input ends the
// program through die, so the caller gets a usable option or nothing.
DeviceOption parse_device(const char* text, bool fram) {
    const std::string option = fram ? "--fram" : "--eeprom";
    std::string s = text;
    const auto first = s.find(':');
    const auto second = first == std::string::npos ? std::string::npos : s.find(':', first + 1);
    // Also covers a missing first colon, since second is then npos too. The substr calls below
    // depend on both positions being real.
    if (second == std::string::npos) die("invalid " + option + " '" + text + "' (PORT:ADDR:SIZE)");
    const std::string port = s.substr(0, first);
    const std::string address = s.substr(first + 1, second - first - 1);
    const std::string size = s.substr(second + 1);
    DeviceOption e{};
    e.fram = fram;
    const char* what = fram ? "FRAM" : "EEPROM";
    // The label is a temporary string, but it lives until the end of the full expression, so its
    // c_str() stays valid throughout the parse_number call.
    e.port = static_cast<int>(parse_number(port.c_str(), (what + std::string(" port")).c_str(), 0, 15));
    // A narrower range than the control request attach takes, which accepts 0 to 0x7F.
    e.address = static_cast<int>(parse_number(address.c_str(), (what + std::string(" address")).c_str(), 0x03, 0x77));
    e.size = static_cast<std::size_t>(
        parse_number(size.c_str(), (what + std::string(" size")).c_str(), 1, fram ? 1 << 16 : 1 << 19));
    return e;
}

// Counts from 1 and pads to four digits: index 0 gives SIM0001 and index 11 gives SIM0012. main
// passes the number of serials it already has, so with one serial given and three boards wanted
// the others become SIM0002 and SIM0003.
std::string default_serial(std::size_t index) {
    char text[32];
    std::snprintf(text, sizeof text, "SIM%04zu", index + 1);
    return text;
}

// Global because a signal handler receives nothing but the signal number. Both ends stay -1 until
// --serve opens the pipe, which happens before the handler is installed.
int g_stop_pipe[2] = {-1, -1};

// Only write is called, because a signal handler may use nothing but async-signal-safe functions.
// The byte is not read back, so the pipe stays readable and the reader thread sees it whenever it
// next polls.
void stop_serving(int) { (void)!::write(g_stop_pipe[1], "x", 1); }

}  // namespace

// Reads the options, checks how they combine, starts the boards and the control socket, then
// either serves until told to stop or runs the command. In both cases this thread stays in
// sim->run() while a helper thread waits for the end and calls sim->finish(); then the helper is
// joined, the boards are stopped and the exit status is worked out.
int main(int argc, char** argv) {
    tav_launch::set_program("tav-sim", kExitFailure);
    // Here and below, -1 means the option was not given where 0 is a value the user may choose,
    // such as --boards 0 or --late-ms 0. Periods like late_every use 0 for that, as their smallest
    // accepted value is 1.
    long boards = -1;
    std::vector<std::string> serials;
    long interfaces = 1;
    bool no_i2c_devices = false;
    std::vector<DeviceOption> devices;
    long unplug_after = -1;
    long unplug_step = 0;
    long replug_after_ms = -1;
    bool frame_model = false;
    long reply_delay_ms = 0;
    long late_every = 0;
    long late_ms = -1;
    long stray_every = 0;
    long stray_seed = -1;
    long duplicate_every = 0;
    std::string state_dir;
    long model_timeout_ms = 1000;
    long eeprom_write_ms = -1;
    bool serve = false;

    // Values for options without a short letter start at 256, above any character code, so they
    // cannot be mistaken for 'b' or 'e' in the switch.
    enum {
        kNoI2c = 256,
        kFrameModel,
        kReplyDelayMs,
        kUnplugAfter,
        kUnplugStep,
        kReplugAfterMs,
        kLateEvery,
        kLateMs,
        kStrayEvery,
        kStraySeed,
        kDuplicateEvery,
        kFram,
        kStateDir,
        kEepromWriteMs,
        kModelTimeout,
        kServe,
        kVersion
    };
    static const option options[] = {
        {"boards", required_argument, nullptr, 'b'},
        {"serial", required_argument, nullptr, 's'},
        {"interfaces", required_argument, nullptr, 'i'},
        {"frame-model", no_argument, nullptr, kFrameModel},
        {"reply-delay-ms", required_argument, nullptr, kReplyDelayMs},
        {"late-every", required_argument, nullptr, kLateEvery},
        {"late-ms", required_argument, nullptr, kLateMs},
        {"stray-every", required_argument, nullptr, kStrayEvery},
        {"stray-seed", required_argument, nullptr, kStraySeed},
        {"duplicate-every", required_argument, nullptr, kDuplicateEvery},
        {"no-i2c-devices", no_argument, nullptr, kNoI2c},
        {"eeprom", required_argument, nullptr, 'e'},
        {"fram", required_argument, nullptr, kFram},
        {"state-dir", required_argument, nullptr, kStateDir},
        {"eeprom-write-ms", required_argument, nullptr, kEepromWriteMs},
        {"model-timeout-ms", required_argument, nullptr, kModelTimeout},
        {"serve", no_argument, nullptr, kServe},
        {"unplug-after", required_argument, nullptr, kUnplugAfter},
        {"unplug-step", required_argument, nullptr, kUnplugStep},
        {"replug-after-ms", required_argument, nullptr, kReplugAfterMs},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, kVersion},
        {nullptr, 0, nullptr, 0},
    };
    int c;
    // "+": stop at the command, so its own options are left alone.
    while ((c = getopt_long(argc, argv, "+b:s:i:e:h", options, nullptr)) != -1) {
        switch (c) {
        case 'b': boards = parse_number(optarg, "board count", 0, 30); break;
        case 's':
            if (!*optarg) die("a serial must not be empty");
            // Order matters: the first serial goes to board 0, the next to board 1, and so on.
            serials.push_back(optarg);
            break;
        case 'i': interfaces = parse_number(optarg, "interface count", 1, 16); break;
        case kFrameModel: frame_model = true; break;
        case kReplyDelayMs: reply_delay_ms = parse_number(optarg, "reply delay", 0, 600000); break;
        case kLateEvery: late_every = parse_number(optarg, "reply period", 1, 1L << 30); break;
        case kLateMs: late_ms = parse_number(optarg, "late delay", 0, 600000); break;
        case kStrayEvery: stray_every = parse_number(optarg, "reply period", 1, 1L << 30); break;
        case kStraySeed: stray_seed = parse_number(optarg, "stray seed", 0, 0xFFFFFFFFL); break;
        case kDuplicateEvery: duplicate_every = parse_number(optarg, "reply period", 1, 1L << 30); break;
        case kNoI2c: no_i2c_devices = true; break;
        // Both kinds of memory go into one list, so their order on the command line is kept.
        case 'e': devices.push_back(parse_device(optarg, false)); break;
        case kFram: devices.push_back(parse_device(optarg, true)); break;
        case kStateDir:
            if (!*optarg) die("--state-dir needs a folder");
            state_dir = optarg;
            break;
        case kEepromWriteMs: eeprom_write_ms = parse_number(optarg, "write cycle", 0, 60000); break;
        case kModelTimeout: model_timeout_ms = parse_number(optarg, "model timeout", 1, 600000); break;
        case kServe: serve = true; break;
        case kUnplugAfter: unplug_after = parse_number(optarg, "report count", 0, 1L << 30); break;
        case kUnplugStep: unplug_step = parse_number(optarg, "report step", 0, 1L << 20); break;
        case kReplugAfterMs: replug_after_ms = parse_number(optarg, "replug delay", 0, 600000); break;
        case 'h': usage(stdout); return 0;
        case kVersion: std::printf("tav-sim %s\n", TAV_SIM_VERSION); return 0;
        // getopt_long has already printed what was wrong with the option, so only the usage
        // follows.
        default: usage(stderr); return kExitFailure;
        }
    }
    // After the loop optind is the index of the first word that is not an option, with a "--"
    // before it skipped; when it equals argc there is no command.
    if (serve && optind < argc) die("--serve runs no command");
    if (!serve && optind >= argc) {
        std::fputs("tav-sim: no command given\n", stderr);
        usage(stderr);
        return kExitFailure;
    }
    if (unplug_step != 0 && unplug_after < 0) die("--unplug-step needs --unplug-after");
    // True when exactly one of the two was given. A --late-ms of 0 still counts as given, because
    // the test is for 0 or more.
    if ((late_every != 0) != (late_ms >= 0)) die("--late-every and --late-ms go together");
    if (stray_seed >= 0 && stray_every == 0) die("--stray-seed needs --stray-every");
    // Without --boards the serials decide the count: two -s options make two boards, none makes
    // one. An explicit count may be larger, and the missing serials are filled in below, but not
    // smaller.
    if (boards < 0) boards = serials.empty() ? 1 : static_cast<long>(serials.size());
    if (serials.size() > static_cast<std::size_t>(boards))
        die("more serials (" + std::to_string(serials.size()) + ") than boards (" + std::to_string(boards) + ")");
    while (serials.size() < static_cast<std::size_t>(boards)) serials.push_back(default_serial(serials.size()));

    // The testbed lives under TMPDIR (or /tmp); the command keeps the TMPDIR it was given.
    const tav_launch::SavedVariable tmpdir = tav_launch::use_short_tmpdir();

    tavsim::BoardSetup setup;
    setup.frame_model = frame_model;
    setup.reply_delay_ms = reply_delay_ms;
    setup.no_i2c_devices = no_i2c_devices;
    setup.devices = devices;
    setup.unplug_after = unplug_after;
    setup.unplug_step = unplug_step;
    setup.interfaces = interfaces;
    setup.late_every = late_every;
    // Turns the -1 of an absent option into 0. unplug_after and eeprom_write_ms are passed on with
    // their -1, so SimBoards has to tell that apart from a real 0.
    setup.late_ms = std::max(0L, late_ms);
    setup.stray_every = stray_every;
    setup.stray_seed = stray_seed >= 0 ? static_cast<unsigned long>(stray_seed) : 1;
    setup.duplicate_every = duplicate_every;
    setup.model_timeout = std::chrono::milliseconds(model_timeout_ms);
    setup.eeprom_write_ms = eeprom_write_ms;

    auto sim = std::make_unique<tavsim::SimBoards>(setup, serials, state_dir);
    std::string control_path;
    try {
        // The delay alone could not say whether to replug, since 0 ms is a valid choice; the flag
        // carries that, and the delay is raised to 0 when the option is absent.
        sim->start(replug_after_ms >= 0, std::chrono::milliseconds(std::max(0L, replug_after_ms)));
        // The testbed folder is asked for after start. The socket lies inside it, so the folder's
        // path counts towards the length limit that serve_control enforces by throwing; that is
        // one reason to need a short TMPDIR before the boards start.
        control_path = sim->testbed_dir() + "/control";
        sim->serve_control(control_path);
    } catch (const std::exception& e) {
        die(e.what());
    }

    // The command's environment: ours, with umockdev's library preloaded, the
    // testbed named, and TMPDIR as it was.
    tav_launch::ChildEnvironment env({"LD_PRELOAD", "TMPDIR", "UMOCKDEV_DIR", "TAV_SIM_CONTROL"});
    env.add("LD_PRELOAD", tav_launch::child_preload());
    env.add("UMOCKDEV_DIR", sim->testbed_dir());
    env.add("TAV_SIM_CONTROL", control_path);
    // TMPDIR is among the names listed above and comes back only if the user had set it, so the
    // command does not inherit the folder chosen for the testbed.
    if (tmpdir.given) env.add("TMPDIR", tmpdir.value);

    // Interrupts from the terminal reach the command directly; terminations
    // aimed at tav-sim are passed on so the command can close its devices.
    tav_launch::pass_on_terminations();

    if (serve) {
        // Served until standard input ends (the process that started this
        // one has gone) or a termination comes.
        if (::pipe2(g_stop_pipe, O_CLOEXEC) != 0) die(std::string("pipe: ") + std::strerror(errno));
        // Installed after pass_on_terminations, so in this mode these handlers are the ones in
        // force for the three signals: there is no command to pass a termination to, and the
        // signal has to end the serving instead.
        struct sigaction stop {};
        stop.sa_handler = stop_serving;
        sigemptyset(&stop.sa_mask);
        for (int sig : {SIGTERM, SIGHUP, SIGINT}) sigaction(sig, &stop, nullptr);
        // Printed once the socket listens and the handlers are in place, so a process that waits
        // for this line can connect or send a signal at once.
        std::printf("UMOCKDEV_DIR=%s TAV_SIM_CONTROL=%s\n", sim->testbed_dir().c_str(), control_path.c_str());
        // Standard output to a pipe is fully buffered, so without the flush the starting process
        // would wait for a line that is still in this one.
        std::fflush(stdout);
        // Watches standard input and the stop pipe while the main thread runs the boards. Input is
        // read and thrown away; only its end matters.
        std::thread reader([&] {
            char scrap[256];
            for (;;) {
                pollfd p[2] = {{STDIN_FILENO, POLLIN, 0}, {g_stop_pipe[0], POLLIN, 0}};
                // A signal can interrupt poll, and the revents are then not meaningful. Going
                // round again picks up the byte the handler wrote.
                if (::poll(p, 2, -1) < 0 && errno == EINTR) continue;
                if (p[1].revents != 0) break;
                // Tests for any event rather than POLLIN, because a closed pipe may report only
                // POLLHUP; the read then returns 0 and ends the loop.
                if (p[0].revents != 0) {
                    const ssize_t n = ::read(STDIN_FILENO, scrap, sizeof scrap);
                    if (n < 0 && errno == EINTR) continue;
                    if (n <= 0) break;
                }
            }
            // Reached on both ways out of the loop, and it is what lets run() return in the main
            // thread.
            sim->finish();
        });
        sim->run();
        // Joined before stop and reset, because the thread uses sim through a reference.
        reader.join();
        // The result says whether the device memories were saved; a failure becomes exit status 1,
        // distinct from the 2 of a failed start.
        const bool saved = sim->stop();
        sim.reset();
        return saved ? 0 : 1;
    }

    // The command uses tav-sim's nodes: it is killed if tav-sim dies.
    const pid_t child = tav_launch::start_child(argv + optind, env.envp(), true);
    if (child < 0) die(std::string("fork: ") + std::strerror(errno));

    int status = 0;
    // Waits for the command on a thread of its own, because run() occupies the main one and the
    // command needs the boards served until it exits. The wait status is stored before finish() is
    // called.
    std::thread waiter([&] {
        if (!tav_launch::wait_child(child, &status)) die(std::string("waitpid: ") + std::strerror(errno));
        sim->finish();
    });
    sim->run();
    // After the join, status can be read without a lock and no other thread here uses sim any
    // more, so it can be stopped and destroyed.
    waiter.join();
    const bool saved = sim->stop();
    sim.reset();
    // A failed save is reported only when the command itself succeeded: exit 0 becomes 1, while a
    // command that exited with 3 or died from a signal keeps its own result, which the caller
    // needs more.
    if (!saved && WIFEXITED(status) && WEXITSTATUS(status) == 0) return 1;
    return tav_launch::exit_status(status, 1);
}

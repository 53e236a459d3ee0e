// SPDX-License-Identifier: MIT
// Running a program under umockdev's preload library; see launch.h.
#include "launch.h"

#include <errno.h>
#include <link.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace tav_launch {
namespace {

const char* g_name = program_invocation_short_name;
int g_failure_status = 1;

// Read by the signal handler: it must be lock-free to be safe there.
std::atomic<pid_t> g_child{-1};
static_assert(std::atomic<pid_t>::is_always_lock_free);

void forward_signal(int sig) {
    const pid_t child = g_child.load();
    if (child > 0) ::kill(child, sig);
}

bool is_sanitizer_runtime(const std::string& name) {
    return name.find("libasan.so") != std::string::npos || name.find("libtsan.so") != std::string::npos;
}

// The ASan runtime this program runs with, if any: an instrumented child
// needs it first in LD_PRELOAD, ahead of umockdev's library. TSan's is left
// out: it works behind umockdev's library, and preloaded into a program
// without instrumentation (a shell running the tests) it crashes it.
std::string asan_runtime() {
    std::string found;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            const char* name = info->dlpi_name;
            if (name && std::strstr(name, "libasan.so")) {
                *static_cast<std::string*>(data) = name;
                return 1;
            }
            return 0;
        },
        &found);
    return found;
}

void append(std::string& list, const std::string& item) {
    if (!list.empty()) list += ':';
    list += item;
}

}  // namespace

void set_program(const char* name, int failure_status) {
    g_name = name;
    g_failure_status = failure_status;
}

void die(const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", g_name, message.c_str());
    std::exit(g_failure_status);
}

long parse_number(const char* text, const char* what, long low, long high) {
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 0);
    if (errno != 0 || end == text || *end != '\0' || value < low || value > high)
        die(std::string("invalid ") + what + " '" + text + "' (" + std::to_string(low) + " to " + std::to_string(high) +
            ")");
    return value;
}

std::string child_preload(const std::vector<std::string>& own) {
    const std::string asan = asan_runtime();
    std::vector<std::string> first, before, after;
    if (!asan.empty()) first.push_back(asan);
    const char* given = std::getenv("LD_PRELOAD");
    const std::string list = given ? given : "";
    // Without umockdev's library in it, all of the list goes behind it.
    bool past_umockdev = list.find("libumockdev-preload") == std::string::npos;
    std::size_t start = 0;
    while (start <= list.size()) {
        std::size_t end = list.find_first_of(": ", start);
        if (end == std::string::npos) end = list.size();
        const std::string item = list.substr(start, end - start);
        start = end + 1;
        if (item.empty() || item == asan) continue;
        if (item.find("libumockdev-preload") != std::string::npos) past_umockdev = true;
        else if (is_sanitizer_runtime(item)) first.push_back(item);
        else (past_umockdev ? after : before).push_back(item);
    }
    before.insert(before.end(), own.begin(), own.end());
    before.push_back(kUmockdevPreload);
    std::string out;
    for (const auto* part : {&first, &before, &after}) {
        for (const std::string& item : *part) append(out, item);
    }
    return out;
}

void SavedVariable::put_back() const {
    if (given) ::setenv(name.c_str(), value.c_str(), 1);
    else ::unsetenv(name.c_str());
}

SavedVariable save_variable(const char* name) {
    SavedVariable saved;
    saved.name = name;
    if (const char* value = std::getenv(name)) {
        saved.given = true;
        saved.value = value;
    }
    return saved;
}

// umockdev's socket paths must fit a sockaddr_un: the testbed goes in a
// short temporary directory even when TMPDIR points deep into a build tree.
SavedVariable use_short_tmpdir() {
    SavedVariable saved = save_variable("TMPDIR");
    const char* tmp = saved.given ? saved.value.c_str() : nullptr;
    struct stat st {};
    const bool fits = tmp && *tmp && std::strlen(tmp) <= 48 && ::stat(tmp, &st) == 0 && S_ISDIR(st.st_mode) &&
                      ::access(tmp, W_OK | X_OK) == 0;
    ::setenv("TMPDIR", fits ? tmp : "/tmp", 1);
    return saved;
}

ChildEnvironment::ChildEnvironment(std::initializer_list<const char*> replaced) {
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        bool keep = true;
        for (const char* name : replaced)
            if (entry.rfind(std::string(name) + "=", 0) == 0) keep = false;
        if (keep) entries_.push_back(entry);
    }
}

void ChildEnvironment::add(const std::string& name, const std::string& value) {
    entries_.push_back(name + "=" + value);
}

char** ChildEnvironment::envp() {
    pointers_.clear();
    for (std::string& e : entries_) pointers_.push_back(e.data());
    pointers_.push_back(nullptr);
    return pointers_.data();
}

void pass_on_terminations() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGINT, &ignore, nullptr);
    sigaction(SIGQUIT, &ignore, nullptr);
    struct sigaction pass {};
    pass.sa_handler = forward_signal;
    sigemptyset(&pass.sa_mask);
    sigaction(SIGTERM, &pass, nullptr);
    sigaction(SIGHUP, &pass, nullptr);
}

pid_t start_child(char* const* argv, char* const* envp, bool die_with_parent) {
    std::fflush(nullptr);
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child > 0) g_child.store(child);
    if (child != 0) return child;
    // The child uses what the launcher serves: it cannot outlive it. A
    // launcher killed before the prctl shows as a new parent.
    if (die_with_parent && (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent))
        ::_exit(g_failure_status);
    signal(SIGINT, SIG_DFL);
    signal(SIGQUIT, SIG_DFL);
    ::execvpe(argv[0], argv, envp);
    const int error = errno;
    std::fprintf(stderr, "%s: cannot run %s: %s\n", g_name, argv[0], std::strerror(error));
    ::_exit(error == ENOENT ? 127 : 126);
}

bool wait_child(pid_t child, int* status) {
    bool ok = true;
    while (::waitpid(child, status, 0) < 0) {
        if (errno != EINTR) {
            ok = false;
            break;
        }
    }
    const int error = errno;
    g_child.store(-1);  // a late signal must not reach a reused process id
    errno = error;
    return ok;
}

int exit_status(int wait_status, int otherwise) {
    if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
    if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
    return otherwise;
}

}  // namespace tav_launch

// SPDX-License-Identifier: MIT
// Running a program under umockdev's preload library, as tav-sim and
// tav-i2cdev do: its LD_PRELOAD and environment, the folder for the
// testbed, and the child itself (terminations passed on to it, its exit
// status made the launcher's own).
#ifndef TAV_LAUNCH_H
#define TAV_LAUNCH_H

#include <sys/types.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace tav_launch {

constexpr const char* kUmockdevPreload = "libumockdev-preload.so.0";

// The name that begins the launcher's messages ("tav-sim") and the status
// its own failures exit with. Called first thing in main.
void set_program(const char* name, int failure_status);
// "NAME: message" on standard error, then exit with the failure status.
[[noreturn]] void die(const std::string& message);
// A number in C notation (0x50, 4096) from low to high, or die naming what.
long parse_number(const char* text, const char* what, long low, long high);

// LD_PRELOAD for the child: the sanitizer runtimes first (the ASan runtime
// this program runs with, any in the LD_PRELOAD given), then what stood
// before umockdev's library in it, then own, umockdev's library, and the
// rest of the LD_PRELOAD given.
std::string child_preload(const std::vector<std::string>& own = {});

// A variable of this process's environment as it was when saved.
struct SavedVariable {
    std::string name;
    bool given = false;
    std::string value;
    // Sets it again to what it was, or unsets it.
    void put_back() const;
};
SavedVariable save_variable(const char* name);
// Points TMPDIR at a folder short enough for the socket paths of the
// testbed umockdev makes under it (TMPDIR itself when it is, else /tmp);
// returns TMPDIR as it was given, for the child.
SavedVariable use_short_tmpdir();

// The child's environment: this process's, without the variables the
// launcher sets itself, and then those.
class ChildEnvironment {
public:
    explicit ChildEnvironment(std::initializer_list<const char*> replaced);
    void add(const std::string& name, const std::string& value);
    // Valid until the next add().
    char** envp();

private:
    std::vector<std::string> entries_;
    std::vector<char*> pointers_;
};

// Interrupts from the terminal reach the child directly (SIGINT and
// SIGQUIT ignored here); SIGTERM and SIGHUP aimed at the launcher are
// passed on to the child.
void pass_on_terminations();
// Runs argv[0] (looked up in PATH) in a child with envp; with
// die_with_parent the child is killed when the launcher dies, however it
// dies. Returns the child's process id, or -1 with errno when fork fails.
// In the child, a program that cannot be run exits with 127 (not found)
// or 126 after saying why.
pid_t start_child(char* const* argv, char* const* envp, bool die_with_parent);
// Waits for the child's end: true with its wait status, or false with
// errno. Terminations are no longer passed on after it.
bool wait_child(pid_t child, int* status);
// The launcher's exit status for the child's wait status: its own exit
// status, 128+N for signal N, otherwise.
int exit_status(int wait_status, int otherwise);

}  // namespace tav_launch

#endif  // TAV_LAUNCH_H

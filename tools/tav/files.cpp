// SPDX-License-Identifier: MIT
// Binary files in and out: EEPROM images, transfer data.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cli.h"

namespace tav_cli {

namespace {

// The output file being made: written to a temporary file beside the target
// and renamed over it only once all of it is written, so a failed read or
// a full disk never costs the user the file that was there.
struct PendingOutput {
    std::string path;  // as the user named it, for messages
    std::string target;  // the file to replace (a link's target)
    std::string temp;  // empty when writing straight to target
    int fd = -1;
    bool existed = false;
    bool active = false;
};

PendingOutput g_output;
// The temporary file's name for the signal handler, which may not touch
// std::string.
char g_temp_name[PATH_MAX + 32];

std::string directory_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string base_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

void close_pending() {
    if (g_output.fd >= 0) ::close(g_output.fd);
    g_output.fd = -1;
    if (!g_output.temp.empty()) ::unlink(g_output.temp.c_str());
    g_temp_name[0] = '\0';
    g_output.active = false;
}

}  // namespace

std::vector<unsigned char> read_file(const char* path, std::size_t max) {
    const bool standard_input = std::strcmp(path, "-") == 0;
    FILE* file = standard_input ? stdin : std::fopen(path, "rb");
    if (file == nullptr) die("cannot read '%s': %s", path, std::strerror(errno));
    // No command uses more than max bytes: one byte more is read to tell a
    // file that is too long, and no more (a stream such as /dev/zero has no
    // end).
    std::vector<unsigned char> data(max + 1);
    std::size_t got = 0;
    while (got < data.size()) {
        const std::size_t n = std::fread(data.data() + got, 1, data.size() - got, file);
        if (n == 0) break;
        got += n;
    }
    const bool failed = std::ferror(file) != 0;
    const int error = errno;
    if (!standard_input) std::fclose(file);
    if (failed) die("cannot read '%s': %s", path, std::strerror(error));
    data.resize(got);
    return data;
}

Output open_output(const char* path) {
    Output output{path, false};
    if (std::strcmp(path, "-") == 0) {
        output.to_stdout = true;
        return output;
    }
    g_output = PendingOutput{};
    g_output.path = path;
    g_output.target = path;
    struct stat st {};
    if (::stat(path, &st) == 0) {
        g_output.existed = true;
        // A link is followed: its target is replaced, the link stays.
        char resolved[PATH_MAX];
        if (::realpath(path, resolved) != nullptr) g_output.target = resolved;
    }
    if (g_output.existed && !S_ISREG(st.st_mode)) {
        // A device or a pipe (/dev/null) holds no file to lose: written as it is.
        g_output.fd = ::open(path, O_WRONLY | O_CLOEXEC);
        if (g_output.fd < 0) die("cannot write '%s': %s", path, std::strerror(errno));
        g_output.active = true;
        return output;
    }
    g_output.temp = directory_of(g_output.target) + "/." + base_of(g_output.target) + ".tav-XXXXXX";
    std::string name = g_output.temp;
    g_output.fd = ::mkstemp(name.data());
    if (g_output.fd < 0) {
        const int error = errno;
        g_output.temp.clear();
        die("cannot write '%s': %s (the file is made beside it first)", path, std::strerror(error));
    }
    g_output.temp = name;
    std::snprintf(g_temp_name, sizeof g_temp_name, "%s", name.c_str());
    if (g_output.existed) {
        // The new file keeps the old one's permissions (and owner, where allowed).
        ::fchmod(g_output.fd, st.st_mode & 07777);
        if (::fchown(g_output.fd, st.st_uid, st.st_gid) != 0) {
            // Only root may give a file away; the file is then the caller's.
        }
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        ::fchmod(g_output.fd, 0666 & ~mask);
    }
    g_output.active = true;
    return output;
}

void write_output(const Output& output, const unsigned char* data, std::size_t length) {
    if (output.to_stdout) {
        if (std::fwrite(data, 1, length, stdout) != length || std::fflush(stdout) != 0) {
            die("cannot write standard output: %s", std::strerror(errno));
        }
        return;
    }
    for (std::size_t done = 0; done < length;) {
        const ssize_t n = ::write(g_output.fd, data + done, length - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) die("cannot write '%s': %s", output.path, std::strerror(n < 0 ? errno : ENOSPC));
        done += static_cast<std::size_t>(n);
    }
    if (!g_output.temp.empty()) {
        if (::fsync(g_output.fd) != 0) die("cannot write '%s': %s", output.path, std::strerror(errno));
    }
    const int fd = g_output.fd;
    g_output.fd = -1;
    if (::close(fd) != 0) die("cannot write '%s': %s", output.path, std::strerror(errno));
    if (!g_output.temp.empty() && ::rename(g_output.temp.c_str(), g_output.target.c_str()) != 0) {
        die("cannot write '%s': %s", output.path, std::strerror(errno));
    }
    g_output.temp.clear();
    g_temp_name[0] = '\0';
    g_output.active = false;
}

void abandon_output() {
    if (!g_output.active) return;
    const bool replaced_nothing = !g_output.temp.empty();
    close_pending();
    if (!replaced_nothing) return;
    if (g_output.existed) {
        note("'%s' is left as it was", g_output.path.c_str());
    } else {
        note("'%s' was not created", g_output.path.c_str());
    }
}

void abandon_output_from_signal() {
    if (g_temp_name[0] != '\0') ::unlink(g_temp_name);
}

}  // namespace tav_cli

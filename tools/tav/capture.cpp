// Catching what the library prints on standard output around one call.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "cli.h"

namespace tav_cli {

std::string capture_stdout(void (*fn)(void*), void* context) {
    // A memory file, not a pipe: a long listing cannot fill it and block us.
    const int sink = memfd_create("tav-stdout", MFD_CLOEXEC);
    if (sink < 0) die("cannot capture the library's output: memfd_create failed");
    std::cout.flush();
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    if (saved < 0 || dup2(sink, STDOUT_FILENO) < 0) {
        close(sink);
        die("cannot capture the library's output: dup failed");
    }
    fn(context);
    std::cout.flush();
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);

    std::string text;
    char chunk[4096];
    off_t offset = 0;
    ssize_t got;
    while ((got = pread(sink, chunk, sizeof chunk, offset)) > 0) {
        text.append(chunk, static_cast<std::size_t>(got));
        offset += got;
    }
    close(sink);
    return text;
}

}  // namespace tav_cli

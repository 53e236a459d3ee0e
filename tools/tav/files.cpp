// Binary files in and out: EEPROM images, transfer data.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cli.h"

namespace tav_cli {

std::vector<unsigned char> read_file(const char* path) {
    const bool standard_input = std::strcmp(path, "-") == 0;
    FILE* file = standard_input ? stdin : std::fopen(path, "rb");
    if (file == nullptr) die("cannot read '%s': %s", path, std::strerror(errno));
    std::vector<unsigned char> data;
    unsigned char chunk[65536];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) data.insert(data.end(), chunk, chunk + got);
    const bool failed = std::ferror(file) != 0;
    const int error = errno;
    if (!standard_input) std::fclose(file);
    if (failed) die("cannot read '%s': %s", path, std::strerror(error));
    return data;
}

FILE* open_output(const char* path) {
    if (std::strcmp(path, "-") == 0) return stdout;
    FILE* file = std::fopen(path, "wb");
    if (file == nullptr) die("cannot write '%s': %s", path, std::strerror(errno));
    return file;
}

void write_output(FILE* file, const char* path, const unsigned char* data, std::size_t length) {
    const bool written = std::fwrite(data, 1, length, file) == length;
    const bool flushed = file == stdout ? std::fflush(file) == 0 : std::fclose(file) == 0;
    if (!written || !flushed) die("cannot write '%s': %s", path, std::strerror(errno));
}

}  // namespace tav_cli

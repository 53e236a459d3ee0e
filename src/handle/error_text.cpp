// Every error code of the handle API, named once and turned into text here.
#include "export.h"
#include "tav.h"

namespace {

// Pairs a code with a string literal, which lives as long as the program.
struct ErrorText {
    int code;
    const char* text;
};

// Searched from the top, so the order of entries does not matter as long as no code appears twice;
// the first match would hide the second.
constexpr ErrorText kErrorTexts[] = {
    {0, "success"},
    {TAV_EINVAL, "invalid argument (nothing was sent)"},
    {TAV_ENOBOARD, "no such board is attached"},
    {TAV_EBUSY, "the board is in use by another program"},
    {TAV_ETIMEDOUT, "the board did not reply in time"},
    {TAV_EIO, "input/output error on the board"},
    {TAV_EUNPLUGGED, "the board has been unplugged"},
    {TAV_EPROTO, "the board's reply was malformed or incomplete"},
    {TAV_EBOARD, "the board reported an error"},
    {TAV_ERANGE, "the buffer is too small (nothing was written)"},
    {TAV_ENOMEM, "out of memory"},
    {TAV_EACCES, "permission denied opening the board (is the udev rule installed?)"},
    {TAV_EHID, "HID support cannot be loaded"},
    {TAV_ENOTSUP, "the board cannot do this"},
};

}  // namespace

// Needs no board and changes no state, so it can be called from any thread. The result is never
// null and must not be freed.
TAV_EXPORT const char* tav_strerror(int code) {
    for (const ErrorText& entry : kErrorTexts) {
        if (entry.code == code) return entry.text;
    }
    return "unknown error code";
}

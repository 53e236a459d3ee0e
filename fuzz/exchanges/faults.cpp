// SPDX-License-Identifier: MIT
// Faults of one command's reply: read from the input, named in the trace, and
// left out on request (FUZZ_EXCHANGES_WITHOUT).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "exchanges.h"

namespace exchanges {

// Takes four bytes from the input whatever they select and applies the left-out faults only
// afterwards, so leaving a fault out does not shift the bytes that follow.
FaultSpec FaultSpec::read(Reader& in) {
    FaultSpec f;
    // The low four bits pick the shape, the next two the delay, and the top two are interrupt and
    // duplicate: 0x95 is shape 5, delay 1, with interrupt.
    const std::uint8_t kind = in.u8();
    // The shape codes past the last shape are an intact reply with a late extra.
    f.shape = static_cast<Shape>((kind & 0x0F) < kShapes ? (kind & 0x0F) : kIntact);
    // Zero means no extra, so the codes count from one: with nine shapes, 9 gives 1 and 15 gives
    // 7.
    if ((kind & 0x0F) >= kShapes) f.late = static_cast<std::uint8_t>((kind & 0x0F) - kShapes + 1);
    f.delay = static_cast<Delay>((kind >> 4) & 3);
    f.duplicate = (kind & 0x40) != 0;
    f.interrupt = (kind & 0x80) != 0;
    f.amount = in.u8();
    f.p1 = in.u8();
    f.p2 = in.u8();
    const Without& w = without();
    if (w.shape[f.shape]) f.shape = kIntact;
    if (w.delay[f.delay]) f.delay = kPrompt;
    if (w.duplicate) f.duplicate = false;
    if (w.interrupt) f.interrupt = false;
    if (w.late) f.late = 0;
    return f;
}

const char* shape_name(Shape s) {
    static const char* const names[] = {"intact",   "failure",  "lacking",  "bad-status", "truncated",
                                        "replaced", "inserted", "no-reply", "unplug"};
    return s < kShapes ? names[s] : "?";
}
const char* late_name(std::uint8_t late) {
    static const char* const names[] = {"copy-of-last", "copy-of-earlier", "pong",   "junk",
                                        "partial",      "failure",         "foreign"};
    return late >= 1 && late <= kLateKinds ? names[late - 1] : "?";
}
// Indexes unchecked, so d must be one of the four delays; read() ensures it by masking with 3.
const char* delay_name(Delay d) {
    static const char* const names[] = {"prompt", "within", "late", "trickle"};
    return names[d];
}

const Without& without() {
    static const Without w = [] {
        Without out;
        const char* list = std::getenv("FUZZ_EXCHANGES_WITHOUT");
        std::string names = list != nullptr ? list : "";
        // The added comma ends the last name too; an unset variable leaves one empty name, which
        // is skipped.
        names += ',';
        for (std::size_t at = 0, comma; (comma = names.find(',', at)) != std::string::npos; at = comma + 1) {
            const std::string name = names.substr(at, comma - at);
            if (name.empty()) continue;
            // The name "late" also matches a delay name below, so it leaves out both the late
            // extras and that delay.
            bool known = name == "duplicate" || name == "interrupt" || name == "late";
            out.duplicate = out.duplicate || name == "duplicate";
            out.interrupt = out.interrupt || name == "interrupt";
            out.late = out.late || name == "late";
            // Index 0 is the fallback for a left-out shape, so "intact" counts as an unknown name
            // and exits.
            for (int i = 1; i < kShapes; ++i) {
                if (name == shape_name(static_cast<Shape>(i))) known = out.shape[i] = true;
            }
            for (int i = 1; i < 4; ++i) {
                if (name == delay_name(static_cast<Delay>(i))) known = out.delay[i] = true;
            }
            if (!known) {
                std::fprintf(stderr, "FUZZ_EXCHANGES_WITHOUT: no fault named %s\n", name.c_str());
                std::exit(2);
            }
        }
        return out;
    }();
    return w;
}

}  // namespace exchanges

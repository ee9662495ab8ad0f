// SPDX-License-Identifier: Apache-2.0
// The closed loop, frame by frame.
#include "sim/simulation.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>

#include "host/io/host_error.h"
#include "sim/closed_loop.h"

namespace sensorhost::sim {

// Reads the fault and mode-step texts and drives the loop. parseFault takes NAME, an optional
// :ARGUMENT and an optional @WHEN, matches the name against this list, and stores the frames in a
// form that Fault::strikes can answer for one frame at a time. Malformed text throws a HostError
// at the first bad item. runSimulation steps one ClosedLoop through the frames in order from 0,
// hands over each line before taking the next step, and collects the result at the end.
const char* const kFaultNames[8] = {"late-exposure",  "drop-footer", "bad-tag",
                                    "bad-offsets",    "zero-gain",   "processing-delay",
                                    "stuck-register", "torn-group"};

namespace {

constexpr uint32_t kDefaultFaultEvery = 10;

// The limit of nine digits comes before the conversion, so std::stoull cannot overflow and
// 999999999 still fits 32 bits; leading zeros count towards the nine. Allowing digits only matters
// because std::stoull would also take leading spaces and a sign, turning "-1" into a huge number.
uint32_t numberIn(const std::string& text, uint32_t max, const std::string& what) {
    if (text.empty() || text.size() > 9 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        throw HostError(fmt::format("{}: \"{}\" is not a number", what, clippedText(text)));
    }
    const uint64_t v = std::stoull(text);
    if (v > max) {
        throw HostError(fmt::format("{}: {} is above {}", what, v, max));
    }
    return static_cast<uint32_t>(v);
}

// Empty items are kept: "5,,7" gives "5", "" and "7", and an empty text gives one empty item. The
// callers' number checks then refuse a stray or trailing comma instead of skipping it.
std::vector<std::string> splitList(const std::string& text, char by) {
    std::vector<std::string> items;
    size_t start = 0;
    while (true) {
        const size_t at = text.find(by, start);
        items.push_back(
                text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) {
            return items;
        }
        start = at + 1;
    }
}

}  // namespace

bool Fault::strikes(uint32_t frame) const {
    // A period takes precedence over listed frames. Frame 0 is left out although 0 % N is 0, so
    // every:10 strikes 10, 20, 30 and every:1 strikes all frames but the first.
    if (every != 0) {
        return frame > 0 && frame % every == 0;
    }
    if (frames.empty() && ranges.empty()) {
        // zero-gain: the first frame; the footer faults have a default `every`; the others
        // strike the whole run.
        return name != "zero-gain" || frame == 0;
    }
    // Ranges include both ends, so "40-60" strikes 21 frames. Repeated frames and overlapping
    // ranges change nothing, since the answer is only yes or no.
    return std::find(frames.begin(), frames.end(), frame) != frames.end() ||
           std::any_of(ranges.begin(), ranges.end(),
                       [&](const auto& r) { return frame >= r.first && frame <= r.second; });
}

namespace {

// The argument of a fault that takes one: "processing-delay:N", "stuck-register:ADDR".
void parseFaultArgument(Fault& f, const std::string& what) {
    const size_t colon = f.name.find(':');
    const std::string base = f.name.substr(0, colon);
    const bool takes = base == "processing-delay" || base == "stuck-register";
    // One comparison catches both mistakes: an argument missing where one is needed
    // ("processing-delay") and one given where none is taken ("zero-gain:3").
    if (takes != (colon != std::string::npos)) {
        throw HostError(takes ? fmt::format("{}: {} needs its argument ({}:{})", what, base, base,
                                            base == "stuck-register" ? "ADDR" : "N")
                              : fmt::format("{}: {} takes no argument", what, base));
    }
    if (!takes) {
        return;
    }
    const std::string argument = f.name.substr(colon + 1);
    // From here the name is bare, which the comparisons by name in parseFault and strikes depend
    // on.
    f.name = base;
    if (base == "processing-delay") {
        f.argument = numberIn(argument, 16, what + " " + base);
        return;
    }
    char* end = nullptr;
    // Base 0 lets the prefix choose the notation: "0x0204", "516" and the octal "01004" are all
    // the same address.
    const unsigned long address = std::strtoul(argument.c_str(), &end, 0);
    // The end pointer must have reached the terminator, which refuses trailing characters as in
    // "0x02zz". An empty argument needs its own test, because there the pointer is at the
    // terminator from the start.
    if (argument.empty() || *end != '\0' || address > 0xFFFF) {
        throw HostError(fmt::format("{}: \"{}\" is not a 16-bit register address", what,
                                    clippedText(argument)));
    }
    f.argument = static_cast<uint32_t>(address);
}

}  // namespace

Fault parseFault(const std::string& text) {
    Fault f;
    f.text = text;
    const size_t at = text.find('@');
    f.name = text.substr(0, at);
    // The list holds bare names, so only the part before the colon is looked up:
    // "stuck-register:0x0204" is matched as "stuck-register".
    const std::string base = f.name.substr(0, f.name.find(':'));
    if (std::none_of(std::begin(kFaultNames), std::end(kFaultNames),
                     [&](const char* n) { return base == n; })) {
        throw HostError(fmt::format(
                "--fault: \"{}\" is not late-exposure, drop-footer, bad-tag, bad-offsets, "
                "zero-gain, processing-delay:N, stuck-register:ADDR or torn-group",
                clippedText(f.name)));
    }
    parseFaultArgument(f, "--fault");
    // Built after the argument has been cut off, so messages about the frames name the fault
    // alone.
    const std::string what = "--fault " + f.name;
    const bool footerFault =
            f.name == "drop-footer" || f.name == "bad-tag" || f.name == "bad-offsets";
    // Without "@" the three footer faults get their period of 10, and the others leave every frame
    // field empty, which strikes reads as the fault's default.
    if (at == std::string::npos) {
        if (footerFault) {
            f.every = kDefaultFaultEvery;
        }
        return f;
    }
    const std::string when = text.substr(at + 1);
    if (when.rfind("every:", 0) == 0) {
        f.every = numberIn(when.substr(6), 100000000, what);
        // 0 has to be refused, because in Fault it means "no period": strikes would go on to the
        // default frames instead.
        if (f.every == 0) {
            throw HostError(what + ": every:N needs N of 1 or more");
        }
        return f;
    }
    // An empty text after "@" arrives here as one empty item and is refused as a number. Frames
    // past the end of the run are accepted and simply not reached.
    for (const std::string& item : splitList(when, ',')) {
        const size_t dash = item.find('-');
        if (dash == std::string::npos) {
            f.frames.push_back(numberIn(item, 100000000, what));
            continue;
        }
        const uint32_t first = numberIn(item.substr(0, dash), 100000000, what);
        const uint32_t last = numberIn(item.substr(dash + 1), 100000000, what);
        // Equal ends are allowed, "40-40" being one frame. The split is at the first dash, so
        // "40-60-80" has already failed above with "60-80" as its second number.
        if (last < first) {
            throw HostError(fmt::format("{}: the range {} ends before it begins", what, item));
        }
        f.ranges.emplace_back(first, last);
    }
    return f;
}

std::vector<std::pair<uint32_t, uint32_t>> parseModeSteps(const std::string& text) {
    std::vector<std::pair<uint32_t, uint32_t>> steps;
    // Returned early because splitList would give one empty item, which the loop refuses as not
    // FRAME:MODE.
    if (text.empty()) {
        return steps;
    }
    for (const std::string& item : splitList(text, ',')) {
        const size_t colon = item.find(':');
        if (colon == std::string::npos) {
            throw HostError(
                    fmt::format("--mode-steps: \"{}\" is not FRAME:MODE", clippedText(item)));
        }
        const uint32_t frame = numberIn(item.substr(0, colon), 100000000, "--mode-steps");
        const uint32_t mode = numberIn(item.substr(colon + 1), 255, "--mode-steps");
        // Strictly increasing, so a frame has at most one mode: "150:2,150:0" is refused, as is
        // "220:0,150:2".
        if (!steps.empty() && frame <= steps.back().first) {
            throw HostError("--mode-steps: frames must increase");
        }
        steps.emplace_back(frame, mode);
    }
    return steps;
}

SimRun runSimulation(Session& session, const SimOptions& o,
                     const std::function<void(const FrameLine&)>& line) {
    ClosedLoop loop(session, o);
    // One buffer serves all frames, and FrameLine only refers to it. A callback that wants to keep
    // a line must copy it before returning, as the next step is given the same string.
    std::string text;
    for (uint32_t f = 0; f < o.frames; ++f) {
        loop.step(f, text);
        line(FrameLine{text});
    }
    // Reached only after the last frame; an exception from a step or from the callback leaves
    // without a result.
    return loop.finish();
}

}  // namespace sensorhost::sim

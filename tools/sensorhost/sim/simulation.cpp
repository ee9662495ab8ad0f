// SPDX-License-Identifier: Apache-2.0
// The closed loop, frame by frame.
#include "sim/simulation.h"

#include <fmt/format.h>

#include <algorithm>

#include "host/io/host_error.h"
#include "sim/closed_loop.h"

namespace sensorhost::sim {

const char* const kFaultNames[5] = {"late-exposure", "drop-footer", "bad-tag", "bad-offsets",
                                    "zero-gain"};

namespace {

constexpr uint32_t kDefaultFaultEvery = 10;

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
    if (every != 0) {
        return frame > 0 && frame % every == 0;
    }
    if (frames.empty()) {
        // late-exposure: the whole run; zero-gain: the first frame.
        return name == "late-exposure" || frame == 0;
    }
    return std::find(frames.begin(), frames.end(), frame) != frames.end();
}

Fault parseFault(const std::string& text) {
    Fault f;
    const size_t at = text.find('@');
    f.name = text.substr(0, at);
    if (std::none_of(std::begin(kFaultNames), std::end(kFaultNames),
                     [&](const char* n) { return f.name == n; })) {
        throw HostError(fmt::format(
                "--fault: \"{}\" is not late-exposure, drop-footer, bad-tag, bad-offsets or "
                "zero-gain",
                clippedText(f.name)));
    }
    const bool footerFault = f.name != "late-exposure" && f.name != "zero-gain";
    if (at == std::string::npos) {
        if (footerFault) {
            f.every = kDefaultFaultEvery;
        }
        return f;
    }
    const std::string when = text.substr(at + 1);
    if (when.rfind("every:", 0) == 0) {
        f.every = numberIn(when.substr(6), 100000000, "--fault " + f.name);
        if (f.every == 0) {
            throw HostError("--fault " + f.name + ": every:N needs N of 1 or more");
        }
        return f;
    }
    for (const std::string& item : splitList(when, ',')) {
        f.frames.push_back(numberIn(item, 100000000, "--fault " + f.name));
    }
    return f;
}

std::vector<std::pair<uint32_t, uint32_t>> parseModeSteps(const std::string& text) {
    std::vector<std::pair<uint32_t, uint32_t>> steps;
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
        if (!steps.empty() && frame <= steps.back().first) {
            throw HostError("--mode-steps: frames must increase");
        }
        steps.emplace_back(frame, mode);
    }
    return steps;
}

SimRun runSimulation(Session& session, const SimOptions& o,
                     const std::function<void(const Json&)>& line) {
    ClosedLoop loop(session, o);
    for (uint32_t f = 0; f < o.frames; ++f) {
        line(loop.step(f));
    }
    return loop.finish();
}

}  // namespace sensorhost::sim

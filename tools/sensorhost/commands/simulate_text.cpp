// SPDX-License-Identifier: Apache-2.0
// `simulate`'s text summary.
#include "commands/simulate_text.h"

#include <fmt/format.h>

#include <string>

namespace sensorhost {

namespace {

// A phase's state in words: how it settled, or why not.
std::string phaseState(const Json& p) {
    // The state picks which keys are read: each branch touches only its own, because at() throws
    // on a key that is missing. The comparison is exact and case-sensitive.
    const std::string state = p.at("state").get<std::string>();
    if (state == "settled") {
        return fmt::format("settled in {} frames ({:.0f} ms)", p.at("settleFrames").get<size_t>(),
                           p.at("settleMs").get<double>());
    }
    if (state == "hunting") {
        // The amplitude is a fraction, so 0.034 prints as "+-3.4 %". A null period adds nothing,
        // otherwise ", period 12 frames" follows the percent sign directly, which is why the
        // format has no space before the last placeholder.
        return fmt::format("HUNTING, {} band exits, +-{:.1f} %{}", p.at("bandExits").get<size_t>(),
                           100.0 * p.at("amplitude").get<double>(),
                           p.at("period").is_null() ? std::string()
                                                    : fmt::format(", period {:.0f} frames",
                                                                  p.at("period").get<double>()));
    }
    if (state == "unreachable") {
        return fmt::format("UNREACHABLE ({}), level {:.4f}", p.at("limit").get<std::string>(),
                           p.at("levelReached").get<double>());
    }
    // Reached by any state not named above, so an unfamiliar one is reported as not settled
    // instead of failing; it must carry levelReached.
    return fmt::format("NOT SETTLED, level {:.4f}", p.at("levelReached").get<double>());
}

// The phase's white balance: how it settled, its error and its gains against the ideal.
void printWhiteBalance(const Json& awb) {
    // Both arrays are read at index 0 for r and index 2 for b. The middle element is not printed.
    const Json& g = awb.at("gains");
    const Json& i = awb.at("ideal");
    // A null settleFrames stands for a balance that never settled. It is tested first because
    // get<size_t>() on null throws, and settleMs is read only in the other case. Error and worst
    // are fractions, so 0.021 prints as 2.1 %.
    fmt::print(
            "    white balance at {:.0f} K {}, error {:.1f} % (worst {:.1f} %), gains r {:.3f} "
            "b {:.3f} (ideal {:.3f}, {:.3f})\n",
            awb.at("cct").get<double>(),
            awb.at("settleFrames").is_null() ? std::string("NOT SETTLED")
                                             : fmt::format("settled in {} frames ({:.0f} ms)",
                                                           awb.at("settleFrames").get<size_t>(),
                                                           awb.at("settleMs").get<double>()),
            100.0 * awb.at("error").get<double>(), 100.0 * awb.at("worst").get<double>(),
            g[0].get<double>(), g[2].get<double>(), i[0].get<double>(), i[2].get<double>());
}

// The keys read here must all exist, since at() throws otherwise; a figure that does not apply is
// given as null and prints as "-" or drops its line.
void printPhase(const Json& p) {
    std::string codes;
    // Each entry brings its own leading space, so the label below ends in a colon without one:
    // {"x": 3} gives "peak-to-peak: x=3". An empty object leaves the label bare.
    for (const auto& item : p.at("peakToPeak").items()) {
        codes += fmt::format(" {}={}", item.key(), item.value().get<uint32_t>());
    }
    std::string realised;
    // Realised values are read as 64-bit, unlike the 32-bit codes above.
    for (const auto& item : p.at("realisedPeakToPeak").items()) {
        realised += fmt::format(" {}={}", item.key(), item.value().get<uint64_t>());
    }
    const Json& r = p.at("realisedOverRequested");
    fmt::print("  frames {:>5} .. {:<5} {}\n", p.at("firstFrame").get<size_t>(),
               p.at("lastFrame").get<size_t>(), phaseState(p));
    fmt::print("    overshoot {:.1f} %, {} band exits, {} frames without statistics, banding {}\n",
               100.0 * p.at("overshoot").get<double>(), p.at("bandExits").get<size_t>(),
               p.at("framesWithoutStatistics").get<size_t>(),
               p.at("flickerBanding").is_null()
                       ? std::string("-")
                       : fmt::format("{:.3f}", p.at("flickerBanding").get<double>()));
    // A null ratio replaces the whole text with "-", because median, worst and worstFrame live
    // inside that object.
    fmt::print("    realised/requested {}\n",
               r.is_null() ? std::string("-")
                           : fmt::format("{:.4f} (worst {:.4f} at frame {})",
                                         r.at("median").get<double>(), r.at("worst").get<double>(),
                                         r.at("worstFrame").get<size_t>()));
    fmt::print("    peak-to-peak:{}; registers:{}\n", codes, realised);
    if (!p.at("awb").is_null()) {
        printWhiteBalance(p.at("awb"));
    }
    // The ramp figures are fractions of the target: an rms of 0.012 prints as 1.2 %.
    if (!p.at("ramp").is_null()) {
        fmt::print("    ramp: level off the target by {:.1f} % RMS, {:.1f} % at worst\n",
                   100.0 * p.at("ramp").at("rms").get<double>(),
                   100.0 * p.at("ramp").at("worst").get<double>());
    }
}

}  // namespace

// Prints the run's verdict first, then injected faults and anti-banding where there are any, the
// phases in their array order, and last the ratios between exposures.
void printSummary(const Json& s) {
    fmt::print("{} frames, {}\n", s.at("frames").get<size_t>(),
               s.at("settled").get<bool>() ? "every phase settled" : "NOT SETTLED");
    if (!s.at("faults").empty()) {
        std::string faults;
        for (const Json& f : s.at("faults")) {
            faults += (faults.empty() ? "" : ", ") + f.get<std::string>();
        }
        fmt::print("  faults injected: {}\n", faults);
    }
    // The one part found by the presence of its key and not by null, so a run without it may leave
    // the key out.
    if (s.contains("antibanding")) {
        // Each switch starts with ", " and substr(2) cuts the first one off. The empty case has to
        // be tested before that, as substr(2) on an empty string throws.
        std::string switches;
        for (const Json& x : s.at("antibanding").at("switches")) {
            // The printed frame is one past the recorded one: a switch recorded at frame 11 reads
            // "from frame 12".
            switches += fmt::format(", {:.0f} Hz from frame {} (bands {:.1f} %)",
                                    x.at("hz").get<double>(), x.at("frame").get<uint32_t>() + 1,
                                    100.0 * x.at("amplitude").get<double>());
        }
        fmt::print("  anti-banding auto: {}\n", switches.empty()
                                                        ? std::string("no mains flicker found, off")
                                                        : switches.substr(2));
    }
    for (const Json& p : s.at("phases")) {
        printPhase(p);
    }
    const Json& r = s.at("ratios");
    // The test on b decides for both ratios: when b is not null, c has to be an object too.
    if (!r.at("b").is_null()) {
        for (const char* k : {"b", "c"}) {
            const Json& x = r.at(k);
            // dump() prints the values as JSON text whatever their type, so a null appears as
            // "null" where get<double>() would throw.
            fmt::print("  ratio {}/a: requested {}, realised {}\n", k, x.at("requested").dump(),
                       x.at("realised").dump());
        }
    }
}

void printSeeds(const Json& s) {
    fmt::print("{} seeds, {} with every phase settled\n", s.at("seeds").get<size_t>(),
               s.at("settled").get<size_t>());
    for (const Json& p : s.at("phases")) {
        std::string states;
        for (const auto& item : p.at("states").items()) {
            // The count comes before the state's name, as in "17 settled, 3 hunting"; the still
            // empty string tells that no comma is due.
            states += fmt::format("{}{} {}", states.empty() ? "" : ", ", item.value().get<size_t>(),
                                  item.key());
        }
        fmt::print("  frames {:>5} .. {:<5} {}\n", p.at("firstFrame").get<size_t>(),
                   p.at("lastFrame").get<size_t>(), states);
        // The column widths here have to stay equal to those of the metric rows below, or the
        // headings no longer line up.
        fmt::print("    {:<26} {:>12} {:>12} {:>12} {:>11}\n", "", "median", "p95", "worst",
                   "worst seed");
        for (const auto& item : p.at("metrics").items()) {
            const Json& m = item.value();
            // A metric without a value for this phase is null and loses its row, since it has no
            // median to read.
            if (m.is_null()) {
                continue;
            }
            fmt::print("    {:<26} {:>12.6g} {:>12.6g} {:>12.6g} {:>11}\n", item.key(),
                       m.at("median").get<double>(), m.at("p95").get<double>(),
                       m.at("worst").get<double>(), m.at("worstSeed").get<uint64_t>());
        }
    }
    // Prints nothing when the array is empty; otherwise one line for each mismatch, with the seed
    // that reproduces it.
    for (const Json& m : s.at("realisedMismatches")) {
        fmt::print("  seed {}: {}\n", m.at("seed").get<uint64_t>(),
                   m.at("mismatch").get<std::string>());
    }
}

}  // namespace sensorhost

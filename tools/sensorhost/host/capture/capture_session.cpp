// SPDX-License-Identifier: Apache-2.0
// Gathering a capture session's dumps, parsing and cross-checking them frame by frame.
#include "host/capture/capture_session.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <set>

#include "footer_format.h"
#include "host/footer/footer_check.h"
#include "host/footer/thumb_text.h"
#include "host/io/host_error.h"
#include "host/io/input_file.h"

namespace sensorhost {

namespace fs = std::filesystem;
namespace ff = varnik::footer;

namespace {

// Dump frames are every hundredth frame: a run with a larger step between two dumps lost some.
constexpr uint32_t kDumpFrameStep = 100;

// footer_full_0200_3HDR.bin / footer_thumb_0200_3HDR.txt, as the plug-in names its dumps.
struct DumpName {
    bool full = false;
    uint32_t frame = 0;
    std::string label;
};

std::optional<DumpName> parseDumpName(const std::string& name) {
    static const std::regex pattern("footer_(full|thumb)_([0-9]{4,5})_(3HDR|2x2)\\.(bin|txt)");
    std::smatch m;
    if (!std::regex_match(name, m, pattern)) {
        return std::nullopt;
    }
    const bool full = m[1] == "full";
    if ((full && m[4] != "bin") || (!full && m[4] != "txt")) {
        return std::nullopt;
    }
    const unsigned long frame = std::stoul(m[2]);
    if (frame > 0xFFFF) {
        return std::nullopt;
    }
    return DumpName{full, static_cast<uint32_t>(frame), m[3]};
}

struct Gathered {
    std::map<std::pair<uint32_t, std::string>, CaptureFrame> frames;
    std::vector<std::string> otherFiles;  // named otherwise: decoded by their content
};

class Gatherer {
  public:
    Gatherer(Gathered& g, std::vector<CaptureAnomaly>& anomalies) : g_(g), anomalies_(anomalies) {}

    void addFile(const fs::path& path, bool named) {
        std::error_code error;
        const fs::path canonical = fs::weakly_canonical(path, error);
        if (!seen_.insert(error ? path.string() : canonical.string()).second) {
            return;
        }
        const auto dump = parseDumpName(path.filename().string());
        if (!dump) {
            if (named) {
                g_.otherFiles.push_back(path.string());
            }
            return;
        }
        CaptureFrame& f = g_.frames[{dump->frame, dump->label}];
        f.frame = dump->frame;
        f.label = dump->label;
        f.nameMode = dump->label == "3HDR" ? 2 : 0;
        std::string& slot = dump->full ? f.fullPath : f.thumbPath;
        if (!slot.empty()) {
            anomalies_.push_back({dump->frame, "duplicate", path.string(),
                                  fmt::format("frame {}: {} and {} are the same dump; the first "
                                              "is used",
                                              dump->frame, slot, path.string())});
            return;
        }
        slot = path.string();
    }

    void addDirectory(const fs::path& dir) {
        std::vector<fs::path> files;
        std::error_code error;
        for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
            std::error_code typeError;
            if (it->is_regular_file(typeError) && parseDumpName(it->path().filename().string())) {
                files.push_back(it->path());
            }
        }
        if (error) {
            throw HostError(fmt::format("{}: cannot read the directory: {}", dir.string(),
                                        error.message()));
        }
        if (files.empty()) {
            anomalies_.push_back({0, "no-dumps", dir.string(),
                                  dir.string() + ": no footer_full_*.bin or footer_thumb_*.txt"});
        }
        std::sort(files.begin(), files.end());
        for (const fs::path& f : files) {
            addFile(f, false);
        }
    }

  private:
    Gathered& g_;
    std::vector<CaptureAnomaly>& anomalies_;
    std::set<std::string> seen_;
};

// The first sample where the text dump differs from the planes, and how many differ.
void compareThumbText(const CaptureFrame& f, const std::array<std::vector<uint16_t>, 4>& text,
                      std::vector<CaptureAnomaly>& anomalies) {
    for (int p = 0; p < 4; ++p) {
        size_t differing = 0;
        int first = -1;
        for (size_t i = 0; i < text[p].size(); ++i) {
            if (text[p][i] != f.planes[p][i]) {
                ++differing;
                first = first < 0 ? static_cast<int>(i) : first;
            }
        }
        if (differing == 0) {
            continue;
        }
        CaptureAnomaly a{f.frame, "thumb-differs", f.thumbPath, "", p, first};
        a.message = fmt::format(
                "frame {}: {} plane {} sample {} (line {}, column {}) is {}, the full dump's is "
                "{} ({} samples of the plane differ)",
                f.frame, f.thumbPath, p, first, first / kThumbColumns, first % kThumbColumns,
                text[p][first], f.planes[p][first], differing);
        anomalies.push_back(a);
    }
}

uint8_t modeByte(int mode) {
    return static_cast<uint8_t>(std::clamp(mode, 0, 255));
}

// The full dump: its bounds and tag checked, parsed by the plug-in in the frame's mode.
void decodeFull(Plugin& plugin, CaptureFrame& f, const CaptureDecodeOptions& options,
                std::vector<CaptureAnomaly>& anomalies) {
    std::string text;
    try {
        text = readInputFile(f.fullPath, kFooterFile);
    } catch (const HostError& e) {
        anomalies.push_back({f.frame, "unreadable", f.fullPath, e.what()});
        return;
    }
    const std::vector<uint8_t> bytes(text.begin(), text.end());
    if (bytes.size() >= ff::kTagOffset + 2) {
        const uint32_t tag = (uint32_t{bytes[ff::kTagOffset]} << 8) | bytes[ff::kTagOffset + 1];
        if (tag != ff::kFooterTag) {
            anomalies.push_back(
                    {f.frame, "footer", f.fullPath,
                     fmt::format("frame {}: {}: not a varnik footer (tag {}, "
                                 "expected {})",
                                 f.frame, f.fullPath, hexText(tag), hexText(ff::kFooterTag))});
            return;
        }
    }
    const FooterCheck check = checkFooter(bytes.data(), bytes.size());
    if (!check.ok) {
        anomalies.push_back({f.frame, "footer", f.fullPath,
                             fmt::format("frame {}: {}: {}", f.frame, f.fullPath, check.problem)});
        return;
    }
    f.header = describeFooter(bytes.data(), bytes.size());
    const uint32_t footerFrame = f.header["frameNumber"].get<uint32_t>();
    if (f.label.empty()) {
        f.frame = footerFrame;
    } else if (footerFrame != f.frame) {
        anomalies.push_back({f.frame, "frame-mismatch", f.fullPath,
                             fmt::format("frame {}: {} holds frameNumber {}", f.frame, f.fullPath,
                                         footerFrame)});
    }
    f.parsedMode = options.sensorMode >= 0 ? options.sensorMode : std::max(f.nameMode, 0);
    // The mode is set for every dump, so that a session used before parses as the name says.
    callModeSwitch(plugin, modeByte(f.parsedMode));
    f.slots = primarySlotSources(bytes.data(), bytes.size(), modeByte(f.parsedMode));
    FooterInput input;
    input.bytes = bytes;
    input.source = fs::path(f.fullPath).filename().string();
    StatsParseBuffers buffers;
    const Json parse = callStatsParse(plugin, input, &buffers);
    f.record = parse["out"]["record"];
    f.planes = footerThumbPlanes(bytes.data(), bytes.size());
    f.hasPlanes = true;
    if (!f.record["thumbFlags"].is_null() && buffers.thumbTable != f.planes[3]) {
        anomalies.push_back({f.frame, "thumb-table", f.fullPath,
                             fmt::format("frame {}: {}: StatsParse's thumbTable differs from the "
                                         "footer's plane 3",
                                         f.frame, f.fullPath)});
    }
    f.buffers = std::move(buffers);
}

void decodeThumb(CaptureFrame& f, std::vector<CaptureAnomaly>& anomalies) {
    std::array<std::vector<uint16_t>, 4> text;
    try {
        text = parseThumbText(readInputFile(f.thumbPath, kFooterFile), f.thumbPath);
    } catch (const HostError& e) {
        anomalies.push_back({f.frame, "unreadable", f.thumbPath,
                             fmt::format("frame {}: {}", f.frame, e.what())});
        return;
    }
    if (f.hasPlanes) {
        compareThumbText(f, text, anomalies);
    } else {
        f.planes = text;
        f.hasPlanes = true;
    }
}

}  // namespace

PlaneSummary summarisePlane(const std::vector<uint16_t>& samples) {
    PlaneSummary s;
    if (samples.empty()) {
        return s;
    }
    std::vector<uint16_t> sorted = samples;
    std::sort(sorted.begin(), sorted.end());
    uint64_t sum = 0;
    size_t saturated = 0;
    for (uint16_t v : sorted) {
        sum += v;
        saturated += v == kSaturatedSample ? 1 : 0;
    }
    const size_t n = sorted.size();
    auto rank = [&](size_t percent) {
        const size_t k = (percent * n + 99) / 100;  // ceil(p * n / 100), at least 1
        return sorted[std::max<size_t>(k, 1) - 1];
    };
    s.mean = static_cast<double>(sum) / static_cast<double>(n);
    s.min = sorted.front();
    s.max = sorted.back();
    s.p1 = rank(1);
    s.p50 = rank(50);
    s.p99 = rank(99);
    s.saturated = static_cast<double>(saturated) / static_cast<double>(n);
    return s;
}

namespace {

// A file named otherwise is a footer (its frame from its header) or a text dump that cannot be
// paired with anything.
void addOtherFiles(const std::vector<std::string>& otherFiles, std::vector<CaptureFrame>& frames,
                   std::vector<CaptureAnomaly>& anomalies) {
    for (const std::string& path : otherFiles) {
        CaptureFrame f;
        std::string text;
        try {
            text = readInputFile(path, kFooterFile);
        } catch (const HostError& e) {
            anomalies.push_back({0, "unreadable", path, e.what()});
            continue;
        }
        if (looksLikeThumbText(text)) {
            anomalies.push_back(
                    {0, "not-a-dump", path,
                     path + ": a thumbnail text dump without a dump file name "
                            "(footer_thumb_<frame>_<mode>.txt): nothing to check it against"});
            continue;
        }
        f.fullPath = path;
        frames.push_back(std::move(f));
    }
}

// Each frame's dumps decoded, and a dump named for a frame without its partner noted.
void decodeFrames(Plugin& plugin, std::vector<CaptureFrame>& frames,
                  const CaptureDecodeOptions& options, std::vector<CaptureAnomaly>& anomalies) {
    for (CaptureFrame& f : frames) {
        if (!f.fullPath.empty()) {
            decodeFull(plugin, f, options, anomalies);
        }
        if (!f.thumbPath.empty()) {
            decodeThumb(f, anomalies);
        }
        if (f.label.empty()) {
            continue;
        }
        if (f.fullPath.empty() || f.thumbPath.empty()) {
            const std::string present = f.fullPath.empty() ? f.thumbPath : f.fullPath;
            const std::string missing = fmt::format(
                    f.fullPath.empty() ? "footer_full_{:04d}_{}.bin" : "footer_thumb_{:04d}_{}.txt",
                    f.frame, f.label);
            anomalies.push_back({f.frame, "missing-partner", present,
                                 fmt::format("frame {}: {} has no partner {} beside it", f.frame,
                                             present, missing)});
        }
    }
}

// The planes' summaries, and the gaps between dump frames wider than the dump step.
void summariseFrames(std::vector<CaptureFrame>& frames, std::vector<CaptureAnomaly>& anomalies) {
    std::set<uint32_t> numbers;
    for (CaptureFrame& f : frames) {
        for (size_t p = 0; p < 4 && f.hasPlanes; ++p) {
            f.summaries[p] = summarisePlane(f.planes[p]);
        }
        numbers.insert(f.frame);
    }
    for (auto it = numbers.begin(); it != numbers.end() && std::next(it) != numbers.end(); ++it) {
        const uint32_t next = *std::next(it);
        if (next - *it > kDumpFrameStep) {
            anomalies.push_back(
                    {next, "frame-gap", "",
                     fmt::format("frames {} to {}: no dump between them (dumps come every {} "
                                 "frames)",
                                 *it, next, kDumpFrameStep)});
        }
    }
}

}  // namespace

CaptureDecode decodeCaptures(Session& session, const std::vector<std::string>& inputs,
                             const CaptureDecodeOptions& options) {
    CaptureDecode decode;
    decode.inputs = inputs;
    if (inputs.empty()) {
        throw HostError("no dump files or directories given");
    }
    Gathered gathered;
    Gatherer gatherer(gathered, decode.anomalies);
    for (const std::string& input : inputs) {
        std::error_code error;
        const fs::file_status status = fs::status(input, error);
        if (error || !fs::exists(status)) {
            throw HostError(input + ": no such file or directory");
        }
        if (fs::is_directory(status)) {
            gatherer.addDirectory(input);
        } else {
            gatherer.addFile(input, true);
        }
    }
    Plugin& plugin = session.plugin(options.sensor);
    std::vector<CaptureFrame> frames;
    for (auto& [key, f] : gathered.frames) {
        frames.push_back(std::move(f));
    }
    addOtherFiles(gathered.otherFiles, frames, decode.anomalies);
    decodeFrames(plugin, frames, options, decode.anomalies);
    std::stable_sort(frames.begin(), frames.end(),
                     [](const CaptureFrame& a, const CaptureFrame& b) {
                         return a.frame != b.frame ? a.frame < b.frame : a.label < b.label;
                     });
    summariseFrames(frames, decode.anomalies);
    for (CaptureFrame& f : frames) {
        f.anomalies = static_cast<size_t>(std::count_if(
                decode.anomalies.begin(), decode.anomalies.end(),
                [&](const CaptureAnomaly& a) { return a.frame == f.frame && a.frame != 0; }));
    }
    std::stable_sort(
            decode.anomalies.begin(), decode.anomalies.end(),
            [](const CaptureAnomaly& a, const CaptureAnomaly& b) { return a.frame < b.frame; });
    decode.frames = std::move(frames);
    return decode;
}

}  // namespace sensorhost

// SPDX-License-Identifier: Apache-2.0
// Gathering a capture session's dumps, parsing and cross-checking them frame by frame.
#include "host/capture/capture_session.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <regex>
#include <set>

#include "host/footer/footer_check.h"
#include "host/footer/footer_files.h"
#include "host/footer/thumb_text.h"
#include "host/io/host_error.h"
#include "host/io/input_file.h"
#include "runner/footer_layout.h"

namespace sensorhost {

namespace fs = std::filesystem;
namespace ff = footer_layout;

namespace {

// Dump frames are every hundredth frame: a run with a larger step between two dumps lost some.
constexpr uint32_t kDumpFrameStep = 100;

// footer_full_0200_3HDR.bin / footer_thumb_0200_3HDR.txt, as the plug-in names its dumps.
struct DumpName {
    // True for the binary footer dump, false for the thumbnail text.
    bool full = false;
    // At most 65535, as parseDumpName refuses larger numbers.
    uint32_t frame = 0;
    // The mode as the file name spells it, 3HDR or 2x2.
    std::string label;
};

// Takes a bare file name without its directory and gives nothing unless the whole name fits.
// footer_full_0200_3HDR.bin gives full, frame 200 and label 3HDR.
std::optional<DumpName> parseDumpName(const std::string& name) {
    // Static, so that the pattern is compiled once and not for every file of a large directory.
    static const std::regex pattern("footer_(full|thumb)_([0-9]{4,5})_(3HDR|2x2)\\.(bin|txt)");
    std::smatch m;
    if (!std::regex_match(name, m, pattern)) {
        return std::nullopt;
    }
    const bool full = m[1] == "full";
    // The pattern alone would also accept a full dump ending in .txt or a thumb dump ending in
    // .bin. Kind and extension have to agree.
    if ((full && m[4] != "bin") || (!full && m[4] != "txt")) {
        return std::nullopt;
    }
    const unsigned long frame = std::stoul(m[2]);
    // Five digits reach 99999, so 70000 fits the pattern and is turned away here. With five digits
    // at most, stoul cannot overflow.
    if (frame > 0xFFFF) {
        return std::nullopt;
    }
    return DumpName{full, static_cast<uint32_t>(frame), m[3]};
}

struct Gathered {
    // Keyed by frame and label, so a full dump and a thumb dump of the same frame and mode meet in
    // one entry, while 3HDR and 2x2 dumps of one frame number stay apart.
    std::map<std::pair<uint32_t, std::string>, CaptureFrame> frames;
    std::vector<std::string> otherFiles;  // named otherwise: decoded by their content
};

// Sorts input paths into frames. It writes into the Gathered and the anomaly list it was given, so
// both must outlive it.
class Gatherer {
  public:
    Gatherer(Gathered& g, std::vector<CaptureAnomaly>& anomalies) : g_(g), anomalies_(anomalies) {}

    // `named` is true for a file given as an input itself and false for one found in a directory.
    // Only the former may have a name of its own choosing.
    void addFile(const fs::path& path, bool named) {
        std::error_code error;
        const fs::path canonical = fs::weakly_canonical(path, error);
        // Links and relative parts are resolved first, so a file reached twice, say by its own
        // path and through its directory, is taken once and raises no duplicate anomaly. If the
        // path cannot be resolved, its text as given serves as the key.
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
        // Whichever dump of the pair comes first creates the entry, and the second finds it. 0200
        // and 00200 both give frame 200 and so share an entry.
        CaptureFrame& f = g_.frames[{dump->frame, dump->label}];
        f.frame = dump->frame;
        f.label = dump->label;
        f.nameMode = dump->label == "3HDR" ? 2 : 0;
        std::string& slot = dump->full ? f.fullPath : f.thumbPath;
        // The path is already taken by another file of the same frame, label and kind, for example
        // from a second directory. The first stays, so the order of the inputs decides.
        if (!slot.empty()) {
            anomalies_.push_back({dump->frame, "duplicate", path.string(),
                                  fmt::format("frame {}: {} and {} are the same dump; the first "
                                              "is used",
                                              dump->frame, slot, path.string())});
            return;
        }
        slot = path.string();
    }

    // Looks at the directory's own entries only, not at those of its subdirectories. Files that
    // are not named as dumps are passed over without an anomaly.
    void addDirectory(const fs::path& dir) {
        std::vector<fs::path> files;
        std::error_code error;
        // The error-code forms of the constructor and increment do not throw on a failed listing.
        // The loop stops instead, and the test after it turns the error into one HostError.
        for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
            std::error_code typeError;
            // Anything under a dump's name is one, so that a dangling link, a FIFO or a device
            // there is reported unreadable rather than passed over as if no dump were there.
            if (!it->is_directory(typeError) && parseDumpName(it->path().filename().string())) {
                files.push_back(it->path());
            }
        }
        // A listing that broke off halfway is refused as a whole, since the dumps it did not reach
        // would look like gaps or missing partners.
        if (error) {
            throw HostError(fmt::format("{}: cannot read the directory: {}", dir.string(),
                                        error.message()));
        }
        if (files.empty()) {
            anomalies_.push_back({0, "no-dumps", dir.string(),
                                  dir.string() + ": no footer_full_*.bin or footer_thumb_*.txt"});
        }
        // A directory is listed in no particular order. Sorting makes the choice between
        // duplicates the same on every run.
        std::sort(files.begin(), files.end());
        for (const fs::path& f : files) {
            addFile(f, false);
        }
    }

  private:
    Gathered& g_;
    std::vector<CaptureAnomaly>& anomalies_;
    // The resolved paths met so far, over all inputs.
    std::set<std::string> seen_;
};

// What one frame's dumps hold beyond its table row: held while the frame is decoded, then
// summarised, stored when the arrays are kept, and dropped.
struct FrameData {
    std::array<std::vector<uint16_t>, 4> planes;
    // Empty until StatsParse has run on the frame's full dump.
    std::optional<StatsParseBuffers> buffers;
};

// The first sample where the text dump differs from the planes, and how many differ.
void compareThumbText(const CaptureFrame& f, const std::array<std::vector<uint16_t>, 4>& planes,
                      const std::array<std::vector<uint16_t>, 4>& text,
                      std::vector<CaptureAnomaly>& anomalies) {
    for (int p = 0; p < 4; ++p) {
        size_t differing = 0;
        int first = -1;
        // Compares the length both sides have. Samples beyond the shorter one are not counted as
        // differing.
        for (size_t i = 0; i < text[p].size() && i < planes[p].size(); ++i) {
            if (text[p][i] != planes[p][i]) {
                ++differing;
                first = first < 0 ? static_cast<int>(i) : first;
            }
        }
        if (differing == 0) {
            continue;
        }
        // One anomaly for each plane that differs, however many samples do, so a frame adds at
        // most four. It points at the first differing sample.
        CaptureAnomaly a{f.frame, "thumb-differs", f.thumbPath, "", p, first};
        a.message = fmt::format(
                "frame {}: {} plane {} sample {} (line {}, value {}) is {}, the full dump's is "
                "{} ({} samples of the plane differ)",
                f.frame, f.thumbPath, p, first,
                thumbTextLine(static_cast<uint32_t>(p),
                              static_cast<uint32_t>(first) / kThumbColumns),
                first % kThumbColumns + 1, text[p][first], planes[p][first], differing);
        anomalies.push_back(a);
    }
}

// The plug-in takes the mode as one byte. Values outside it are clamped and do not wrap: 300
// becomes 255 and -1 becomes 0.
uint8_t modeByte(int mode) {
    return static_cast<uint8_t>(std::clamp(mode, 0, 255));
}

// The header fields the table shows, out of describeFooter's: a frame keeps these only.
Json tableHeader(const Json& full) {
    // `present` is required and at() throws without it. The other keys are copied only if the
    // description has them.
    const auto section = [&](const char* name, std::initializer_list<const char*> keys) {
        const Json& from = full.at(name);
        Json out = Json::object();
        out["present"] = from.at("present");
        for (const char* key : keys) {
            if (from.contains(key)) {
                out[key] = from.at(key);
            }
        }
        return out;
    };
    Json header = Json::object();
    header["primary"] = section("primary", {"blockCount", "areaBytes"});
    if (full.at("primary").contains("descriptors")) {
        Json descriptors = Json::array();
        for (const Json& d : full.at("primary").at("descriptors")) {
            descriptors.push_back(
                    {{"index", d.at("index")}, {"word", d.at("word")}, {"valid", d.at("valid")}});
        }
        header["primary"]["descriptors"] = std::move(descriptors);
    }
    header["secondary"] = section("secondary", {"blockCount", "areaBytes"});
    header["thumb"] = section("thumb", {"sampleCount"});
    return header;
}

// The full dump: its bounds and tag checked, parsed by the plug-in in the frame's mode.
void decodeFull(Plugin& plugin, CaptureFrame& f, const CaptureDecodeOptions& options,
                FrameData& data, std::vector<CaptureAnomaly>& anomalies) {
    std::string text;
    try {
        text = readInputFile(f.fullPath, kFooterFile);
    } catch (const HostError& e) {
        // A dump that cannot be read costs only itself: it is noted and the function returns, so
        // the rest of the session is still decoded.
        anomalies.push_back({f.frame, "unreadable", f.fullPath, e.what()});
        return;
    }
    const std::vector<uint8_t> bytes(text.begin(), text.end());
    // Lets go of the text once its bytes are copied, so the dump is not held twice through the
    // parse.
    text = std::string();
    // The tag is tested ahead of the full check, so that a file of another kind gets a message
    // that says so. A file too short to hold the tag is left to checkFooter.
    if (bytes.size() >= ff::kTagOffset + 2) {
        // The tag is stored high byte first: bytes 12 34 read as 0x1234.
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
    // Everything below reads the footer's fields, so it runs only on bytes that passed here.
    const FooterCheck check = checkFooter(bytes.data(), bytes.size());
    if (!check.ok) {
        anomalies.push_back({f.frame, "footer", f.fullPath,
                             fmt::format("frame {}: {}: {}", f.frame, f.fullPath, check.problem)});
        return;
    }
    const Json description = describeFooter(bytes.data(), bytes.size());
    f.headerCbor = Json::to_cbor(tableHeader(description));
    const uint32_t footerFrame = description.at("frameNumber").get<uint32_t>();
    // No label means that the file was not named as a dump, so the header is the only source of
    // its frame number.
    if (f.label.empty()) {
        f.frame = footerFrame;
    } else if (footerFrame != f.frame) {
        // A mismatch is noted but the number from the name stays, since the thumb dump was paired
        // by it. Decoding goes on.
        anomalies.push_back({f.frame, "frame-mismatch", f.fullPath,
                             fmt::format("frame {}: {} holds frameNumber {}", f.frame, f.fullPath,
                                         footerFrame)});
    }
    // A mode given in the options wins over the one in the name. If neither gives one, 0 is used.
    f.parsedMode = options.sensorMode >= 0 ? options.sensorMode : std::max(f.nameMode, 0);
    // The mode is set for every dump, so that a session used before parses as the name says.
    callModeSwitch(plugin, modeByte(f.parsedMode));
    // Worked out from the footer in the same mode the plug-in was just switched to, so the slots
    // shown match the buffers it fills below.
    f.slotsCbor =
            Json::to_cbor(primarySlotSources(bytes.data(), bytes.size(), modeByte(f.parsedMode)));
    FooterInput input;
    input.bytes = bytes;
    input.source = fs::path(f.fullPath).filename().string();
    StatsParseBuffers buffers;
    const Json parse = callStatsParse(plugin, input, &buffers);
    const Json& record = parse.at("out").at("record");
    f.recordCbor = Json::to_cbor(record);
    // The planes come from the footer's bytes and not from StatsParse's output, which is what
    // gives the thumbTable test below something independent to compare with.
    data.planes = footerThumbPlanes(bytes.data(), bytes.size());
    f.hasPlanes = true;
    // The table is compared only when the record has thumbFlags that are not null. Without them no
    // anomaly is raised, whatever the table holds.
    const auto thumbFlags = record.find("thumbFlags");
    if (thumbFlags != record.end() && !thumbFlags->is_null() &&
        buffers.thumbTable != data.planes[3]) {
        anomalies.push_back({f.frame, "thumb-table", f.fullPath,
                             fmt::format("frame {}: {}: StatsParse's thumbTable differs from the "
                                         "footer's plane 3",
                                         f.frame, f.fullPath)});
    }
    data.buffers = std::move(buffers);
    // The frame outlives `data`, so this flag is how the exporter later knows that a thumb table
    // and areas were stored.
    f.hasBuffers = true;
}

// Must run after decodeFull, since what it does depends on whether the full dump already gave the
// planes.
void decodeThumb(CaptureFrame& f, FrameData& data, std::vector<CaptureAnomaly>& anomalies) {
    std::array<std::vector<uint16_t>, 4> text;
    try {
        text = parseThumbText(readInputFile(f.thumbPath, kThumbTextFile), f.thumbPath);
    } catch (const HostError& e) {
        anomalies.push_back({f.frame, "unreadable", f.thumbPath,
                             fmt::format("frame {}: {}", f.frame, e.what())});
        return;
    }
    // Planes from the full dump are the reference, and the text is only checked against them. If
    // the full dump is missing or was rejected, the text supplies the planes, so the frame still
    // gets its summaries.
    if (f.hasPlanes) {
        compareThumbText(f, data.planes, text, anomalies);
    } else {
        data.planes = std::move(text);
        f.hasPlanes = true;
    }
}

// The bytes of a section's area a frame's export keeps: its own area, as StatsParse delivered.
uint32_t keptArea(const CaptureFrame& f, const FrameData& data, int slot) {
    const char* section = slot < 3 ? "primary" : "secondary";
    const Json header = f.header();
    if (!data.buffers || header.is_null() || !header.at(section).at("present").get<bool>()) {
        return 0;
    }
    const std::vector<uint8_t>& delivered =
            slot < 3 ? data.buffers->primary[static_cast<size_t>(slot)] : data.buffers->secondary;
    // The smaller of the two lengths, so that storing it never reads past the delivered buffer: an
    // area of 1200 bytes in a buffer of 4096 keeps 1200.
    return static_cast<uint32_t>(
            std::min<size_t>(header.at(section).at("areaBytes").get<size_t>(), delivered.size()));
}

// Summarises the frame's planes, stores its arrays when they are kept, and lets them go.
void finishFrame(CaptureFrame& f, FrameData& data, CaptureArrayStore* store) {
    // The summaries are made whether or not arrays are kept, as the table needs them. A frame
    // without planes skips the loop.
    for (size_t p = 0; p < 4 && f.hasPlanes; ++p) {
        f.summaries[p] = summarisePlane(data.planes[p]);
    }
    if (store == nullptr) {
        return;
    }
    // An append of no bytes writes nothing and returns the store's end, which is where this
    // frame's arrays begin.
    f.arraysAt = store->append(nullptr, 0);
    if (f.hasPlanes) {
        for (const std::vector<uint16_t>& plane : data.planes) {
            std::vector<uint16_t> samples(plane);
            // Padded or cut to the exact plane size, because captureRows finds the later parts by
            // fixed offsets. A short plane from a text dump would otherwise shift all that follows
            // it.
            samples.resize(kThumbColumns * kThumbLines, 0);
            store->append(samples.data(), samples.size() * 2);
        }
    }
    // The order in the store is the planes, the thumb table, then slots 0 to 3. captureRows
    // computes its offsets from this order, so the two change together.
    if (data.buffers) {
        std::vector<uint16_t> table(data.buffers->thumbTable);
        table.resize(kThumbColumns * kThumbLines, 0);
        store->append(table.data(), table.size() * 2);
        for (int slot = 0; slot < 4; ++slot) {
            // The kept length is recorded on the frame because the areas vary in size. The reader
            // adds up the earlier slots to find a later one.
            f.areaKept[static_cast<size_t>(slot)] = keptArea(f, data, slot);
            const std::vector<uint8_t>& delivered =
                    slot < 3 ? data.buffers->primary[static_cast<size_t>(slot)]
                             : data.buffers->secondary;
            store->append(delivered.data(), f.areaKept[static_cast<size_t>(slot)]);
        }
    }
}

}  // namespace

// Makes the temporary file in TMPDIR, or in /tmp when that is unset or empty. The arrays can be
// large, so TMPDIR lets a user choose a disk with room.
CaptureArrayStore::CaptureArrayStore() {
    const char* dir = std::getenv("TMPDIR");
    std::string pattern = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") +
                          "/sensorhost-capture-XXXXXX";
    // mkstemp replaces the X's in place, so it needs the string's own writable buffer.
    fd_ = mkstemp(pattern.data());
    if (fd_ < 0) {
        throw HostError(fmt::format("{}: cannot make a temporary file for the arrays: {}", pattern,
                                    std::strerror(errno)));
    }
    // Unlinked at once: the file goes with the descriptor, however the run ends.
    unlink(pattern.c_str());
}

CaptureArrayStore::~CaptureArrayStore() {
    if (fd_ >= 0) {
        close(fd_);
    }
}

// Adds the bytes at the end and returns the offset where they start. `data` may be null when the
// size is 0.
uint64_t CaptureArrayStore::append(const void* data, size_t size) {
    const uint64_t at = size_;
    const auto* p = static_cast<const uint8_t*>(data);
    for (size_t done = 0; done < size;) {
        // A write may take fewer bytes than asked, so the loop goes on from where it stopped, at
        // an explicit offset.
        const ssize_t n = pwrite(fd_, p + done, size - done, static_cast<off_t>(size_ + done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A write of 0 bytes is treated as an error too, or the loop would never end.
        if (n <= 0) {
            throw HostError(fmt::format("writing the temporary file of the arrays: {}",
                                        n < 0 ? std::strerror(errno) : "no space"));
        }
        done += static_cast<size_t>(n);
    }
    // Moved on only after all bytes are written. If an append throws, the end stays put and the
    // partial bytes belong to no offset handed out.
    size_ += size;
    return at;
}

// Fills the whole of `data` or throws. It uses pread, so reading leaves the file position alone
// and can be const.
void CaptureArrayStore::read(uint64_t offset, void* data, size_t size) const {
    auto* p = static_cast<uint8_t*>(data);
    for (size_t done = 0; done < size;) {
        const ssize_t n = pread(fd_, p + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A result of 0 is the end of the file before `size` bytes were read, which means the
        // offset or length does not match what was stored.
        if (n <= 0) {
            throw HostError(fmt::format("reading the temporary file of the arrays: {}",
                                        n < 0 ? std::strerror(errno) : "cut short"));
        }
        done += static_cast<size_t>(n);
    }
}

// Sorts a copy, so the caller's samples keep their order, and takes the minimum, maximum and
// percentiles from it.
PlaneSummary summarisePlane(const std::vector<uint16_t>& samples) {
    PlaneSummary s;
    // Without samples there is no first element and the divisions below would be by zero.
    if (samples.empty()) {
        return s;
    }
    std::vector<uint16_t> sorted = samples;
    std::sort(sorted.begin(), sorted.end());
    uint64_t sum = 0;
    size_t saturated = 0;
    for (uint16_t v : sorted) {
        sum += v;
        // Counts samples exactly equal to kSaturatedSample; one just below it does not count.
        saturated += v == kSaturatedSample ? 1 : 0;
    }
    const size_t n = sorted.size();
    auto rank = [&](size_t percent) {
        // The nearest-rank percentile, so the result is always a real sample and never an average
        // of two. With 150 samples P1 is (150 + 99) / 100 = 2, the second smallest, and P50 is
        // (7500 + 99) / 100 = 75, the 75th.
        const size_t k = (percent * n + 99) / 100;  // ceil(p * n / 100), at least 1
        return sorted[std::max<size_t>(k, 1) - 1];
    };
    s.mean = static_cast<double>(sum) / static_cast<double>(n);
    s.min = sorted.front();
    s.max = sorted.back();
    s.p1 = rank(1);
    s.p50 = rank(50);
    s.p99 = rank(99);
    // A share from 0 to 1, not a percentage.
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
            // Read here just to tell the two kinds apart. The text is not kept, and decodeFull
            // reads the file again.
            text = readInputFile(path, kFooterFile);
        } catch (const HostError& e) {
            // Frame 0, as the number would have come from the header that could not be read.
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
        // The label stays empty. That is how decodeFull knows to take the frame number from the
        // header, and decodeFrames not to expect a partner.
        f.fullPath = path;
        frames.push_back(std::move(f));
    }
}

// Each frame's dumps decoded, and a dump named for a frame without its partner noted.
void decodeFrames(Plugin& plugin, std::vector<CaptureFrame>& frames,
                  const CaptureDecodeOptions& options, CaptureArrayStore* arrays,
                  std::vector<CaptureAnomaly>& anomalies) {
    for (CaptureFrame& f : frames) {
        // Made anew for each frame and dropped at the end of the turn, so the planes and buffers
        // of one frame at most are in memory.
        FrameData data;
        if (!f.fullPath.empty()) {
            decodeFull(plugin, f, options, data, anomalies);
        }
        if (!f.thumbPath.empty()) {
            decodeThumb(f, data, anomalies);
        }
        // Called even when both dumps failed, so that with kept arrays the frame still has its
        // place in the store recorded.
        finishFrame(f, data, arrays);
        if (f.label.empty()) {
            continue;
        }
        // Asks whether a partner was found, not whether it could be decoded. An unreadable partner
        // has its own anomaly already.
        if (f.fullPath.empty() || f.thumbPath.empty()) {
            const std::string present = f.fullPath.empty() ? f.thumbPath : f.fullPath;
            // Builds the name the missing dump would have, with at least four digits: a lone full
            // dump of frame 200 in 3HDR expects footer_thumb_0200_3HDR.txt.
            const std::string missing = fmt::format(
                    f.fullPath.empty() ? "footer_full_{:04d}_{}.bin" : "footer_thumb_{:04d}_{}.txt",
                    f.frame, f.label);
            anomalies.push_back({f.frame, "missing-partner", present,
                                 fmt::format("frame {}: {} has no partner {} beside it", f.frame,
                                             present, missing)});
        }
    }
}

// The gaps between dump frames wider than the dump step, and each frame's count of anomalies.
void noteGaps(std::vector<CaptureFrame>& frames, std::vector<CaptureAnomaly>& anomalies) {
    // A set, so a frame dumped in both modes counts as one number and the numbers come in order.
    std::set<uint32_t> numbers;
    for (const CaptureFrame& f : frames) {
        numbers.insert(f.frame);
    }
    // The end test comes first because std::next must not be applied to the end of an empty set.
    for (auto it = numbers.begin(); it != numbers.end() && std::next(it) != numbers.end(); ++it) {
        const uint32_t next = *std::next(it);
        // From 200 to 300 is one step and no gap; from 200 to 400 is one. It is charged to the
        // later frame, 400.
        if (next - *it > kDumpFrameStep) {
            anomalies.push_back(
                    {next, "frame-gap", "",
                     fmt::format("frames {} to {}: no dump between them (dumps come every {} "
                                 "frames)",
                                 *it, next, kDumpFrameStep)});
        }
    }
    // Counted once per frame number: a scan of every anomaly per frame is quadratic.
    std::map<uint32_t, size_t> perFrame;
    // Runs after the loop above so that the gaps are counted too. Frame 0 is left out, as it marks
    // anomalies of no frame.
    for (const CaptureAnomaly& a : anomalies) {
        if (a.frame != 0) {
            ++perFrame[a.frame];
        }
    }
    for (CaptureFrame& f : frames) {
        // Two frames with the same number but different labels both get the number's whole count.
        const auto it = perFrame.find(f.frame);
        f.anomalies = it != perFrame.end() ? it->second : 0;
    }
}

}  // namespace

// Gathers the inputs into frames, decodes them one by one, sorts them, then looks for gaps.
// Trouble with a single dump becomes an anomaly in the result, while inputs that are missing
// altogether throw.
CaptureDecode decodeCaptures(Session& session, const std::vector<std::string>& inputs,
                             const CaptureDecodeOptions& options) {
    CaptureDecode decode;
    decode.inputs = inputs;
    if (inputs.empty()) {
        throw HostError("no dump files or directories given");
    }
    Gathered gathered;
    {
        // The names seen are needed while gathering only.
        Gatherer gatherer(gathered, decode.anomalies);
        for (const std::string& input : inputs) {
            std::error_code error;
            const fs::file_status status = fs::status(input, error);
            // The status follows links, so a dangling link given as an input is refused here,
            // whereas one found in a directory under a dump's name becomes an anomaly.
            if (error || !fs::exists(status)) {
                throw HostError(input + ": no such file or directory");
            }
            if (fs::is_directory(status)) {
                gatherer.addDirectory(input);
            } else {
                gatherer.addFile(input, true);
            }
        }
    }
    Plugin& plugin = session.plugin(options.sensor);
    std::vector<CaptureFrame> frames;
    frames.reserve(gathered.frames.size() + gathered.otherFiles.size());
    for (auto& [key, f] : gathered.frames) {
        frames.push_back(std::move(f));
    }
    gathered.frames.clear();
    // Added after the named frames and without a frame number so far; decodeFull fills it in.
    addOtherFiles(gathered.otherFiles, frames, decode.anomalies);
    // Without this the store stays null. finishFrame then keeps only the summaries, and the array
    // exports refuse the decode.
    if (options.keepArrays) {
        decode.arrays = std::make_shared<CaptureArrayStore>();
    }
    decodeFrames(plugin, frames, options, decode.arrays.get(), decode.anomalies);
    // Sorted only after decoding, because frames from files without a dump name get their number
    // there. Being stable, the sort leaves equal frames in the order they were given.
    std::stable_sort(frames.begin(), frames.end(),
                     [](const CaptureFrame& a, const CaptureFrame& b) {
                         return a.frame != b.frame ? a.frame < b.frame : a.label < b.label;
                     });
    noteGaps(frames, decode.anomalies);
    // Done last, once noteGaps has added its own. Anomalies of frame 0 come first, and those of
    // one frame stay in the order they were found.
    std::stable_sort(
            decode.anomalies.begin(), decode.anomalies.end(),
            [](const CaptureAnomaly& a, const CaptureAnomaly& b) { return a.frame < b.frame; });
    decode.frames = std::move(frames);
    return decode;
}

}  // namespace sensorhost

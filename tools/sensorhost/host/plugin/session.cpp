// SPDX-License-Identifier: Apache-2.0
// Loading plug-ins by sensor name or path into the runner their machine needs, the calls through
// it, and the run's properties and device root.
#include "host/plugin/session.h"

#include <elf.h>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <system_error>

#include "host/io/host_error.h"
#include "host/io/input_file.h"
#include "host/io/json_values.h"
#include "host/io/nearest_name.h"
#include "host/transport/adb_transport.h"
#include "runner/wire_records.h"

namespace sensorhost {

namespace {

// Finds plug-in libraries, starts runner processes that can load them, and carries calls to them
// as byte frames. Session::plugin resolves a name to a path, reads the ELF header data, picks or
// starts a runner, sends a load request and keeps the resulting Plugin. A Plugin packs host
// records into a frame, sends it through its runner and unpacks the answer into the same records.
// The session owns both, and a Plugin holds only a reference to its runner, so runners must
// outlive plug-ins. Properties are remembered, so runners started later receive them too.
constexpr const char* kDeviceRootEnv = "QUORLEN_DEVICE_ROOT";
constexpr const char* kPropertyFileEnv = "QUORLEN_PROPERTY_FILE";
constexpr const char* kQemuEnv = "SENSORHOST_QEMU";

// Words split at whitespace only, with no quoting: a path with a space in it becomes two words.
std::vector<std::string> splitWords(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string word; in >> word;) {
        words.push_back(word);
    }
    return words;
}

}  // namespace

Plugin::Plugin(std::string sensor, std::string path, ElfFileInfo elf, RunnerClient& runner,
               uint32_t handle, const std::vector<uint32_t>& tableWords, uint32_t changedPastTable)
    : sensor_(std::move(sensor)),
      path_(std::move(path)),
      elf_(std::move(elf)),
      runner_(runner),
      handle_(handle),
      tableWords_(tableWords),
      changedPastTable_(changedPastTable) {}

bool Plugin::slotFilled(wire::Function function) const {
    // Slot offsets are in bytes and the table is kept as 32-bit words, so offset 8 is word 2. A
    // word that still holds the marker was not filled by the library.
    return tableWords_[wire::kSlotOffsets[function] / 4] != wire::kTableMarkerWord;
}

void Plugin::requireSlot(wire::Function function) const {
    if (!slotFilled(function)) {
        const char* name = wire::slotName(function);
        throw HostError(fmt::format("{}: slot {} (+{}) is empty: this library has no {}", sensor_,
                                    name, wire::kSlotOffsets[function], name));
    }
}

std::vector<uint8_t> Plugin::callBatch(wire::Function function, uint32_t count,
                                       const std::vector<uint8_t>& inputs) const {
    return callBatch(function, count, inputs, nullptr, 0);
}

std::vector<uint8_t> Plugin::callBatch(wire::Function function, uint32_t count,
                                       const std::vector<uint8_t>& inputs, const uint8_t* tail,
                                       size_t tailSize) const {
    requireSlot(function);
    std::vector<uint8_t> frame;
    // The 10 bytes are the operation (1), the handle (4), the function (1) and the count (4). The
    // tail is not counted, as it is sent from where it lies.
    frame.reserve(10 + inputs.size());
    wire::Writer w(frame);
    w.u8(wire::kOpCall);
    w.u32(handle_);
    w.u8(function);
    w.u32(count);
    w.bytes(inputs.data(), inputs.size());
    try {
        runner_.send(frame, tail, tailSize);
        // Each send is paired with one receive; an answer left unread would be taken for the
        // answer to the next request.
        return runner_.receive();
    } catch (const RunnerStopped&) {
        throw;  // names its library already
    } catch (const HostError& e) {
        throw HostError(fmt::format("{}: {}", sensor_, e.what()));
    }
}

std::vector<std::vector<uint8_t>> Plugin::callSequence(
        const std::vector<SequenceCall>& calls) const {
    std::vector<uint8_t> frame;
    wire::Writer w(frame);
    w.u8(wire::kOpSequence);
    w.u32(static_cast<uint32_t>(calls.size()));
    for (const SequenceCall& c : calls) {
        // The slots are checked while the frame is being built, so one empty slot anywhere in the
        // sequence throws before any of it is sent.
        requireSlot(c.function);
        w.u32(handle_);
        w.u8(c.function);
        w.u32(static_cast<uint32_t>(c.input.size()));
        w.bytes(c.input.data(), c.input.size());
        // A patch count precedes the patches, and each patch is four words. They go out as given,
        // for the runner to apply.
        w.u32(static_cast<uint32_t>(c.patches.size()));
        for (const Patch& p : c.patches) {
            w.u32(p.fromCall);
            w.u32(p.fromOffset);
            w.u32(p.toOffset);
            w.u32(p.bytes);
        }
    }
    std::vector<uint8_t> answer;
    try {
        answer = runner_.request(frame);
    } catch (const HostError& e) {
        throw HostError(fmt::format("{}: {}", sensor_, e.what()));
    }
    std::vector<std::vector<uint8_t>> outputs;
    wire::Reader r(answer.data(), answer.size());
    for (size_t i = 0; i < calls.size(); ++i) {
        // The answer holds, for each call in order, a size and then that many bytes.
        const uint32_t size = r.u32();
        const uint8_t* data = r.take(size);
        // A short answer ends the loop early, and the count check below turns that into the error.
        if (data == nullptr) {
            break;
        }
        outputs.emplace_back(data, data + size);
    }
    // Both directions are checked: too few outputs, and bytes left over after the last one.
    if (outputs.size() != calls.size() || !r.done()) {
        throw HostError(sensor_ + ": the runner's sequence answer is malformed");
    }
    return outputs;
}

namespace {

void expectSize(const std::vector<uint8_t>& out, size_t size, const Plugin& plugin) {
    if (out.size() != size) {
        throw HostError(fmt::format("{}: the runner's answer has {} bytes, {} expected",
                                    plugin.sensor(), out.size(), size));
    }
}

int32_t loadS32(const uint8_t* p) {
    // The word is read as unsigned and its bits are copied, which keeps negative values without a
    // narrowing conversion.
    const uint32_t u = wire::Reader::load32(p);
    int32_t v;
    std::memcpy(&v, &u, sizeof(v));
    return v;
}

uint8_t fillOf(const RegisterSettingList& list) {
    // This takes the first byte to stand for the whole list, so callers must pass a list filled
    // evenly with one byte value.
    return *reinterpret_cast<const uint8_t*>(&list);
}

// Shared path of the calls that return a number and a list. The inputs must begin with the fill
// word, because its first byte is used again to rebuild the list from the answer.
int listCall(const Plugin& plugin, wire::Function function, RegisterSettingList& list,
             std::vector<uint8_t> inputs) {
    const std::vector<uint8_t> out = plugin.callBatch(function, 1, inputs);
    wire::Reader r(out.data(), out.size());
    const int32_t returned = r.s32();
    if (!wire::readListOut(r, list, inputs[0]) || !r.done()) {
        throw HostError(plugin.sensor() + ": the runner's list answer is malformed");
    }
    return returned;
}

}  // namespace

int Plugin::calculateExposure(ExposureCalcResult& result, ExposureCalcRequest& request) const {
    // Both records are sent, the result first, because the function may leave parts of either
    // unwritten and the host must get those back as they were.
    std::vector<uint8_t> in(wire::kCalcInBytes);
    wire::CalcResultWire::toWire(result, in.data());
    wire::CalcRequestWire::toWire(request, in.data() + wire::kCalcResultBytes);
    const std::vector<uint8_t> out = callBatch(wire::kCalculateExposure, 1, in);
    // The size is checked before the reads at fixed offsets below. The answer is the return value
    // in 4 bytes, then the result, then the request.
    expectSize(out, wire::kCalcOutBytes, *this);
    wire::CalcResultWire::fromWire(out.data() + 4, result);
    wire::CalcRequestWire::fromWire(out.data() + 4 + wire::kCalcResultBytes, request);
    return loadS32(out.data());
}

int Plugin::fillExposureSettings(RegisterSettingList& list,
                                 ExposureSettingsRequest& request) const {
    // The map's contents are copied into the frame, so a null pointer has to be refused before it
    // is followed.
    if (request.registerMap == nullptr) {
        throw HostError(sensor_ + ": a settings request needs its register map");
    }
    // The frame is the fill word, then the request, then the map.
    std::vector<uint8_t> in(wire::kSettingsInBytes);
    wire::store32(in.data(), fillOf(list));
    wire::SettingsRequestWire::toWire(request, in.data() + 4);
    wire::RegisterMapWire::toWire(*request.registerMap,
                                  in.data() + 4 + wire::kSettingsRequestBytes);
    // The word for the host's pointer is taken before the call, since reading the answer updates
    // the request.
    const uint32_t mapWord = wire::pointerWord(request.registerMap);
    const std::vector<uint8_t> out = callBatch(wire::kFillExposureSettings, 1, in);
    wire::Reader r(out.data(), out.size());
    const int32_t returned = r.s32();
    uint32_t returnedMapWord = 0;
    // The parts are read in the order they were sent: return value, list, then request and map.
    // The || chain stops at the first one that fails.
    if (!wire::readListOut(r, list, in[0]) ||
        !wire::readSettingsOut(r, request, returnedMapWord, request.registerMap) || !r.done()) {
        throw HostError(sensor_ + ": the runner's FillExposureSettings answer is malformed");
    }
    // After this branch request.registerMap must not be followed; callers have to use their own
    // map object.
    if (returnedMapWord != mapWord) {
        // The plug-in moved the host's pointer; show it as changed without pointing anywhere.
        request.registerMap = reinterpret_cast<SensorRegisterMap*>(
                ~reinterpret_cast<uintptr_t>(request.registerMap));
    }
    return returned;
}

int Plugin::fillAutoWhiteBalanceSettings(RegisterSettingList& list, float gain0, float gain1,
                                         float gain2) const {
    std::vector<uint8_t> in;
    wire::Writer w(in);
    // The fill word comes first, as listCall expects, and the three gains follow in argument
    // order.
    w.u32(fillOf(list));
    w.f32(gain0);
    w.f32(gain1);
    w.f32(gain2);
    return listCall(*this, wire::kFillAutoWhiteBalanceSettings, list, in);
}

int32_t Plugin::getSensitivity(float value, const SensitivityContext& context) const {
    std::vector<uint8_t> in(wire::kSensitivityInBytes);
    float v = value;
    // The value's bits take the first 4 bytes and the context follows. There is no fill word
    // because no list comes back.
    std::memcpy(in.data(), &v, 4);
    wire::SensitivityContextWire::toWire(context, in.data() + 4);
    const std::vector<uint8_t> out = callBatch(wire::kGetSensitivity, 1, in);
    expectSize(out, wire::kSensitivityOutBytes, *this);
    return loadS32(out.data());
}

int Plugin::fillTcRatioSettings(RegisterSettingList& list, const TcRatioRequest& request) const {
    std::vector<uint8_t> in(wire::kTcRatioInBytes);
    // The fill word takes bytes 0 to 3, so the request starts at offset 4.
    wire::store32(in.data(), fillOf(list));
    wire::TcRatioRequestWire::toWire(request, in.data() + 4);
    return listCall(*this, wire::kFillTcRatioSettings, list, in);
}

int Plugin::modeSwitchingSettings(RegisterSettingList& list,
                                  const ModeSwitchRequest& request) const {
    std::vector<uint8_t> in(wire::kModeSwitchInBytes);
    // Same layout as the tone-curve call: fill word first, request after it.
    wire::store32(in.data(), fillOf(list));
    wire::ModeSwitchRequestWire::toWire(request, in.data() + 4);
    return listCall(*this, wire::kModeSwitchingSettings, list, in);
}

void Plugin::statsParse(const std::vector<uint8_t>& footer, StatsParseResult& result,
                        int32_t statsType, int32_t statsSubType, const StatsBufferSizes& sizes,
                        uint8_t fill) const {
    std::vector<uint8_t> in;
    wire::Writer w(in);
    w.s32(statsType);
    w.s32(statsSubType);
    w.u32(fill);
    w.u32(0);
    for (size_t size : sizes.bytes) {
        w.u32(static_cast<uint32_t>(size));
    }
    // The record is written in place inside the frame. It is filled at once because later writes
    // may grow the vector and move its storage.
    wire::StatsResultWire::toWire(result, w.grow(wire::kStatsResultBytes));
    w.u32(static_cast<uint32_t>(footer.size()));
    // The footer goes to the runner from where it is, not copied in after the rest.
    const std::vector<uint8_t> out =
            callBatch(wire::kStatsParse, 1, in, footer.data(), footer.size());
    wire::Reader r(out.data(), out.size());
    const uint8_t* record = r.take(wire::kStatsResultBytes);
    if (record == nullptr) {
        // A missing record means the answer is shorter than one, so this size check cannot pass
        // and throws; the null is not used further on.
        expectSize(out, wire::kStatsResultBytes, *this);
    }
    // The record follows the two types, the fill, the flags and the five sizes.
    constexpr size_t kRecordAt = 16 + 4 * wire::kStatsBuffers;
    // These are the pointer words as sent, read back from the frame, so a pointer the plug-in
    // moved can be recognised below.
    uint32_t sent[wire::kStatsBuffers];
    for (uint32_t b = 0; b < wire::kStatsBuffers; ++b) {
        sent[b] = wire::Reader::load32(in.data() + kRecordAt + wire::kStatsPointerOffsets[b]);
    }
    wire::StatsResultWire::fromWire(record, result);
    uint8_t** pointers[wire::kStatsBuffers];
    // Gives access to the host's own pointers in `result`. The copies below go through them, so
    // they must still refer to the host's buffers at this point.
    wire::StatsResultWire::pointers(result, pointers);
    for (uint32_t b = 0; b < wire::kStatsBuffers; ++b) {
        const uint32_t size = r.u32();
        const uint8_t* data = r.take(size);
        // Each returned size must equal the size announced for that buffer, which keeps the copy
        // below inside it.
        if (data == nullptr || size != sizes.bytes[b]) {
            throw HostError(sensor_ + ": the runner's StatsParse answer is malformed");
        }
        // The data is copied before the pointer may be inverted. In the other order the copy would
        // go to an unusable address.
        std::memcpy(*pointers[b], data, size);
        if (wire::Reader::load32(record + wire::kStatsPointerOffsets[b]) != sent[b]) {
            *pointers[b] = reinterpret_cast<uint8_t*>(~reinterpret_cast<uintptr_t>(*pointers[b]));
        }
    }
    if (!r.done()) {
        throw HostError(sensor_ + ": the runner's StatsParse answer is malformed");
    }
}

void Session::setCallTimeout(double seconds) {
    // Stored for runners started later; the loop updates those already running.
    options_.callTimeoutSeconds = seconds;
    for (auto& [key, runner] : runners_) {
        runner->setTimeout(seconds);
    }
}

std::vector<const Plugin*> Session::loadedPlugins() const {
    std::vector<const Plugin*> loaded;
    // Plug-ins are listed per name used to load them, so one library opened by sensor name and by
    // path appears twice. The session keeps ownership of what the pointers refer to.
    for (const auto& [name, plugin] : plugins_) {
        loaded.push_back(plugin.get());
    }
    return loaded;
}

std::string defaultLibDir() {
    // An installed sensorhost (PREFIX/bin) uses the plug-ins its build installed beside it.
    std::error_code error;
    // If the link cannot be read, the error code is set instead of an exception thrown, and the
    // build's plug-in directory is used.
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        // For /opt/tool/bin/sensorhost this is the install directory under /opt/tool. It counts
        // only when the program really lies in a "bin" directory and the plug-in directory exists.
        const std::filesystem::path installed =
                self.parent_path().parent_path() / SENSORHOST_INSTALL_PLUGIN_DIR;
        if (self.parent_path().filename() == "bin" &&
            std::filesystem::is_directory(installed, error)) {
            return installed.string();
        }
    }
    return QUORLEN_PLUGIN_DIR;
}

std::vector<std::string> splitSearchPath(const std::string& text) {
    std::vector<std::string> dirs;
    size_t start = 0;
    while (start <= text.size()) {
        const size_t colon = text.find(':', start);
        const size_t end = colon == std::string::npos ? text.size() : colon;
        // Empty parts are dropped: "a::b:" gives a and b, and an empty text gives no directories.
        if (end > start) {
            dirs.push_back(text.substr(start, end - start));
        }
        if (colon == std::string::npos) {
            break;
        }
        start = colon + 1;
    }
    return dirs;
}

Session::Session(SessionOptions options) : options_(std::move(options)) {
    if (options_.libDirs.empty()) {
        options_.libDirs.push_back(defaultLibDir());
    }
    // rfind with position 0 can match only at the start, so it is a prefix test.
    if (!options_.runnerVia.empty() && options_.runnerVia != "adb" &&
        options_.runnerVia.rfind("adb:", 0) != 0) {
        throw HostError(fmt::format("--runner-via {}: the transports are adb and adb:SERIAL",
                                    options_.runnerVia));
    }
    // The stand-in seeds itself from this file at the first property call, from inside a
    // plug-in's call; a FIFO or a device there is refused now, as any input file is.
    const char* seed = std::getenv(kPropertyFileEnv);
    // An empty value counts as unset.
    if (seed != nullptr && seed[0] != '\0') {
        try {
            checkInputFile(seed, kPropertyFile);
        } catch (const RunnerStopped&) {
            throw;  // names its library already
        } catch (const HostError& e) {
            throw HostError(fmt::format("{}: {}", kPropertyFileEnv, e.what()));
        }
    }
}

Session::~Session() {
    // Plug-ins before the runners that hold them.
    plugins_.clear();
    // The adb device goes last, after the runners that may have been started through it.
    runners_.clear();
    adb_.reset();
}

std::string Session::libraryPath(const std::string& sensorOrPath) const {
    // A slash is what makes the text a path, so a library in the current directory has to be given
    // as ./name. Paths are not looked up in the library directories.
    if (sensorOrPath.find('/') != std::string::npos) {
        if (!std::filesystem::exists(sensorOrPath)) {
            throw HostError(sensorOrPath + ": no such library file");
        }
        return sensorOrPath;
    }
    const SensorInfo* sensor = findSensor(sensorOrPath);
    if (sensor == nullptr) {
        const std::string near = nearestName(sensorOrPath, sensorNames());
        throw HostError(
                fmt::format("unknown sensor '{}'{} (known: {}; or give a library path "
                            "containing '/')",
                            sensorOrPath, near.empty() ? "" : "; did you mean '" + near + "'?",
                            namesText(sensorNames(), ", ")));
    }
    const std::string& file = sensor->libraryFile();
    std::string searched;
    // The first directory that holds the file wins, so the order of the search path matters. The
    // ones tried are collected for the error message.
    for (const std::string& candidate : options_.libDirs) {
        const std::filesystem::path path = std::filesystem::path(candidate) / file;
        if (std::filesystem::exists(path)) {
            return path.string();
        }
        searched += (searched.empty() ? "" : ":") + candidate;
    }
    throw HostError(fmt::format("{}: {} not found in {}", sensorOrPath, file, searched));
}

Plugin& Session::plugin(const std::string& sensorOrPath) {
    // The cache is keyed by the text as given, so a sensor name and a path to the same file load
    // as two separate plug-ins.
    auto found = plugins_.find(sensorOrPath);
    if (found != plugins_.end()) {
        return *found->second;
    }
    const std::string path = libraryPath(sensorOrPath);
    const std::string sensor =
            sensorOrPath.find('/') != std::string::npos ? sensorOfPath(path) : sensorOrPath;
    // Nothing is handed to a dynamic loader before it has passed the whole-object check.
    ElfFileInfo elf = readElfFile(path);
    RunnerClient& runner = runnerFor(path, elf);
    std::vector<uint8_t> frame;
    wire::Writer w(frame);
    w.u8(wire::kOpLoad);
    w.string(remotePath(runner, path));
    std::vector<uint8_t> answer;
    try {
        answer = runner.request(frame);
    } catch (const RunnerStopped&) {
        throw;  // names its library already
    } catch (const HostError& e) {
        throw HostError(fmt::format("{}: {}", path, e.what()));
    }
    wire::Reader r(answer.data(), answer.size());
    // The answer is the handle, the table words in order, and one more word about changes past the
    // table. Its length is judged once, after all reads.
    const uint32_t handle = r.u32();
    std::vector<uint32_t> words(wire::kTableWords);
    for (uint32_t& word : words) {
        word = r.u32();
    }
    const uint32_t changedPast = r.u32();
    if (!r.done()) {
        throw HostError(path + ": the runner's load answer is malformed");
    }
    auto plugin = std::make_unique<Plugin>(sensor, path, std::move(elf), runner, handle, words,
                                           changedPast);
    Plugin& ref = *plugin;
    // The entry is added only after the load succeeded, so a failed load can be tried again. The
    // plug-in lives on the heap, so `ref` stays valid through this move and when the map grows.
    plugins_.emplace(sensorOrPath, std::move(plugin));
    return ref;
}

namespace {

// The runner of the library's own build lies beside it; a native library may also use this
// sensorhost's own build's runner. --runner PATH comes first.
std::string runnerBeside(const std::string& libraryPath, const ElfFileInfo& elf, bool native,
                         const std::string& given) {
    const std::filesystem::path dir = std::filesystem::path(libraryPath).parent_path();
    std::vector<std::filesystem::path> candidates;
    if (!given.empty()) {
        candidates.emplace_back(given);
    }
    candidates.push_back(dir / kRunnerFileName);
    if (native) {
        candidates.push_back(std::filesystem::path(defaultLibDir()) / kRunnerFileName);
    }
    for (const auto& candidate : candidates) {
        // Candidates are tried in order, and one that is missing or built for another machine is
        // passed over. This holds for a path given with --runner as well.
        if (!std::filesystem::exists(candidate)) {
            continue;
        }
        const ElfFileInfo runnerElf = readElfFile(candidate.string());
        // Machine and word size must both match, since a process cannot load a library of another
        // kind.
        if (runnerElf.machine == elf.machine && runnerElf.elfClass == elf.elfClass) {
            return std::filesystem::absolute(candidate).lexically_normal().string();
        }
    }
    throw HostError(
            fmt::format("{}: no {}-bit {} {} beside it: copy its build's runner there, give "
                        "--runner PATH, or build the sensorhost_runner target of its build",
                        libraryPath, elf.elfClass, elf.machineName, kRunnerFileName));
}

// How the runner is started: on the device over adb, natively, or under qemu (--qemu, else
// $SENSORHOST_QEMU, else the default command).
RunnerLaunch launchOf(const std::string& runnerPath, bool native, const SessionOptions& options,
                      std::unique_ptr<AdbDevice>& adb) {
    RunnerLaunch launch;
    // The adb transport takes precedence, even for a library this host could run itself.
    if (!options.runnerVia.empty()) {
        // The device object is made once and kept by the session, so later launches share it.
        if (!adb) {
            adb = std::make_unique<AdbDevice>(options.runnerVia);
        }
        return adb->runnerLaunch(runnerPath);
    }
    if (native) {
        launch.label = "native";
        launch.argv = {runnerPath};
        return launch;
    }
    std::string qemu = options.qemu;
    if (qemu.empty()) {
        const char* env = std::getenv(kQemuEnv);
        // An empty environment value counts as unset and falls through to the default command.
        qemu = env != nullptr && env[0] != '\0' ? env : kDefaultQemu;
    }
    launch.argv = splitWords(qemu);
    if (launch.argv.empty()) {
        throw HostError("--qemu: empty command");
    }
    launch.label = launch.argv[0];
    // The runner's path goes after the emulator's own options: "qemu-arm -L /sysroot" becomes
    // qemu-arm, -L, /sysroot, runner.
    launch.argv.push_back(runnerPath);
    return launch;
}

}  // namespace

RunnerClient& Session::runnerFor(const std::string& libraryPath, const ElfFileInfo& elf) {
    const bool native = elf.machine == hostElfMachine() && elf.elfClass == hostElfClass();
    const bool arm = elf.machine == EM_ARM && elf.elfClass == 32;
    const bool adb = !options_.runnerVia.empty();
    // Over adb the device runs the library, so the host's own limits do not apply.
    if (!native && !arm && !adb) {
        throw HostError(
                fmt::format("{}: a {}-bit {} library, which this host runs neither "
                            "natively nor under qemu-arm",
                            libraryPath, elf.elfClass, elf.machineName));
    }
    const std::string runnerPath = runnerBeside(libraryPath, elf, native, runnerPath_);
    RunnerLaunch launch = launchOf(runnerPath, native, options_, adb_);
    std::string key;
    for (const std::string& arg : launch.argv) {
        // The newline after each word keeps word borders in the key, so "a b" as one word differs
        // from "a" and "b". Libraries with the same command line share one runner process.
        key += arg + '\n';
    }
    auto found = runners_.find(key);
    if (found != runners_.end()) {
        return *found->second;
    }
    launch.showStderr = options_.showRunnerStderr;
    launch.timeoutSeconds = options_.callTimeoutSeconds;
    auto runner = std::make_unique<RunnerClient>(launch);
    // The environment and properties go in before the caller sends its load request, so the
    // library finds them from its first moment.
    sendEnvironment(*runner, kDeviceRootEnv);
    sendEnvironment(*runner, kPropertyFileEnv);
    // Replayed in the order they were set, so for a key set twice the later value arrives last.
    for (const auto& [name, value] : properties_) {
        std::vector<uint8_t> frame;
        wire::Writer w(frame);
        w.u8(wire::kOpProperty);
        w.string(name);
        w.string(value);
        runner->request(frame);
    }
    // The runner is stored only after its setup succeeded. If a request above throws, the
    // unique_ptr destroys it and no half-prepared runner is reused.
    return *runners_.emplace(key, std::move(runner)).first->second;
}

void Session::sendEnvironment(RunnerClient& runner, const std::string& key) {
    const char* value = std::getenv(key.c_str());
    std::vector<uint8_t> frame;
    wire::Writer w(frame);
    w.u8(wire::kOpSetEnv);
    w.string(key);
    // An unset variable is sent as an empty string; building a string from a null pointer is not
    // allowed.
    w.string(value != nullptr ? value : "");
    runner.request(frame);
}

std::string Session::remotePath(RunnerClient& runner, const std::string& libraryPath) {
    if (runner.launch().remoteDir.empty()) {
        // The path is made absolute so that it does not depend on the runner's working directory.
        return std::filesystem::absolute(libraryPath).lexically_normal().string();
    }
    // A remote directory comes from a launch made through adb, so `adb_` has been created by then.
    return adb_->push(libraryPath);
}

void Session::setProperty(const std::string& key, const std::string& value) {
    // Recorded before it is sent, so runners started later get it too. A key set again is
    // appended, not replaced, and it stays recorded even if a running runner refuses it.
    properties_.emplace_back(key, value);
    for (auto& [name, runner] : runners_) {
        std::vector<uint8_t> frame;
        wire::Writer w(frame);
        w.u8(wire::kOpProperty);
        w.string(key);
        w.string(value);
        try {
            runner->request(frame);
        } catch (const RunnerStopped&) {
            throw;  // names its library already
        } catch (const HostError& e) {
            throw HostError(fmt::format("cannot set property {}={}: {}", key, value, e.what()));
        }
    }
}

void Session::setDeviceRoot(const std::string& root) {
    std::error_code error;
    // A directory that already exists is not an error.
    std::filesystem::create_directories(root, error);
    if (error) {
        throw HostError(fmt::format("{}: cannot create device root: {}", root, error.message()));
    }
    deviceRoot_ = std::filesystem::absolute(root).string();
    // Set in this process first, because sendEnvironment reads the value back with getenv; runners
    // started later pick it up the same way.
    setenv(kDeviceRootEnv, deviceRoot_.c_str(), 1);
    for (auto& [name, runner] : runners_) {
        sendEnvironment(*runner, kDeviceRootEnv);
    }
}

}  // namespace sensorhost

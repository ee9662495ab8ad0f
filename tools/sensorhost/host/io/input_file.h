// SPDX-License-Identifier: Apache-2.0
// Reading the files sensorhost is given: regular files only, each kind below its own size cap.
#pragma once

#include <cstdint>
#include <string>

namespace sensorhost {

// What a file is to sensorhost, and the most bytes a file of that kind may hold. A file beyond
// its cap is refused before it is read, so memory stays bounded whatever the file claims.
struct InputKind {
    const char* what;  // "footer file", "scenario", ...
    uint64_t maxBytes;
};

// A scenario is parsed whole: 64 MiB of it, under the JSON value caps, stays below 1 GB resident
// whatever it holds. Golden traces are read line by line, so theirs is generous: a long ramp
// traced call by call runs to hundreds of megabytes.
constexpr uint64_t kScenarioFileMaxBytes = uint64_t{64} << 20;
constexpr uint64_t kGoldenTraceFileMaxBytes = uint64_t{256} << 20;
// Register maps and footer descriptions are small objects; the property seed file feeds a store
// of a few hundred short lines.
constexpr uint64_t kDescriptionFileMaxBytes = uint64_t{16} << 20;
constexpr uint64_t kPropertyFileMaxBytes = uint64_t{1} << 20;
// A plug-in library read for its dynamic section.
constexpr uint64_t kLibraryFileMaxBytes = uint64_t{256} << 20;

constexpr InputKind kScenarioFile{"scenario", kScenarioFileMaxBytes};
constexpr InputKind kGoldenTraceFile{"golden trace", kGoldenTraceFileMaxBytes};
constexpr InputKind kRegisterMapFile{"register map", kDescriptionFileMaxBytes};
constexpr InputKind kSensorModelFile{"sensor model", kDescriptionFileMaxBytes};
constexpr InputKind kSimulationConfigFile{"simulation config", kScenarioFileMaxBytes};
// What plot draws: a trace or a simulation's per-frame lines, parsed whole as a scenario is.
constexpr InputKind kPlotInputFile{"trace", kScenarioFileMaxBytes};
constexpr InputKind kFooterDescriptionFile{"footer description", kDescriptionFileMaxBytes};
constexpr InputKind kPropertyFile{"property file", kPropertyFileMaxBytes};
constexpr InputKind kLibraryFile{"library file", kLibraryFileMaxBytes};
// A kernel bus trace is streamed line by line, so its size costs time, not memory.
constexpr InputKind kBusTraceFile{"bus trace", uint64_t{1} << 42};

// "1 MiB", "256 MiB": a cap as --help and the messages state it.
std::string sizeText(uint64_t bytes);

// Reads the whole file. Throws HostError naming the file when it cannot be opened, is not a
// regular file (a directory, FIFO, device or socket is named as such), or is above the kind's
// cap. The open never blocks: a FIFO is refused, not waited on.
std::string readInputFile(const std::string& path, const InputKind& kind);

// The same checks, leaving the file open for a reader that takes it piece by piece: returns the
// descriptor (the caller closes it) and sets `size`.
int openInputFile(const std::string& path, const InputKind& kind, uint64_t* size);

// The same checks without reading: for files a scenario names, refused before anything runs.
void checkInputFile(const std::string& path, const InputKind& kind);

}  // namespace sensorhost

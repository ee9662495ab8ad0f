// SPDX-License-Identifier: Apache-2.0
// The rules of a vendor plug-in file, each read from the ELF file or, for the ABI, by abidiff.
#include "host/elf/library_rules.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gelf.h>
#include <libelf.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "host/catalog/catalog.h"
#include "host/elf/elf_decode.h"
#include "host/elf/elf_info.h"
#include "host/io/host_error.h"
#include "host/io/input_file.h"

// Checks one library file against a fixed series of rules and gives a pass or fail, with a
// readable detail, for each. checkLibrary has the file parsed once into an ElfFileInfo, and most
// rules compare its fields. The stack rule opens the file again for its program headers, and the
// ABI rule runs abidiff as a child process and reads its report through a pipe. A file that cannot
// be parsed yields a single failed entry, while a failure in a later rule does not stop the ones
// after it.
extern char** environ;

namespace sensorhost {

namespace {

// An empty list gives "none", so a detail such as "missing: none; not expected: GLOBAL FUNC foo"
// still reads whole.
std::string joined(const std::vector<std::string>& items) {
    std::string text;
    for (const std::string& item : items) {
        text += (text.empty() ? "" : ", ") + item;
    }
    return text.empty() ? "none" : text;
}

// "CdkUtils::FOpen(char const*, char const*)" -> "CdkUtils::FOpen": the parameter types spell
// the C library's FILE and va_list, which differ between bionic and glibc and between ABIs.
std::string functionName(const std::string& name) {
    const std::string text = demangledName(name);
    // Text without a parenthesis makes find return npos, and substr then keeps all of it.
    return text.substr(0, text.find('('));
}

// The sensor a file name names (a plug-in's file name gives its sensor), empty for a file not
// named as a plug-in.
std::string sensorOfFile(const std::string& file) {
    // sensorOfPath hands a name that does not fit the pattern back unchanged, so getting the input
    // back is the sign of no match.
    const std::string sensor = sensorOfPath(file);
    return sensor == file ? std::string() : sensor;
}

// Carries no symbol type, because exportsRule writes FUNC for every expected entry.
struct Export {
    std::string name;
    std::string binding;
};

// Every plug-in exports its entry point; a known sensor what its declaration lists.
constexpr const char* kEntryPoint = "GetSensorLibraryAPIs";

// A null sensor, meaning a name the catalog does not know, is held to the entry point alone rather
// than refused.
std::vector<Export> expectedExports(const SensorInfo* sensor) {
    if (sensor == nullptr) {
        return {{kEntryPoint, "GLOBAL"}};
    }
    std::vector<Export> exports;
    for (const quorlen::ExportedSymbol& e : sensor->exports()) {
        exports.push_back({e.name, e.binding == quorlen::Binding::kWeak ? "WEAK" : "GLOBAL"});
    }
    return exports;
}

// The host's property stand-in (libcutils' place beside the plug-ins on glibc) is delivered with
// them and checked by the same rules, against its own exports; it has no ABI baseline.
constexpr const char* kPropertyStandIn = "libquorlen_properties.so";
const std::vector<Export> kPropertyStandInExports = {{"property_get", "GLOBAL"},
                                                     {"property_set", "GLOBAL"},
                                                     {"quorlen_properties_reset", "GLOBAL"},
                                                     {"quorlen_property_read_count", "GLOBAL"}};

// Writes both sides as lines such as "GLOBAL FUNC property_get" and compares the sorted lists, so
// order in the file does not matter but binding and type do. A visibility other than DEFAULT is
// appended to the found line; no expected line has one, so such a symbol fails the rule.
RuleResult exportsRule(const ElfFileInfo& elf, const std::string& sensorName, bool standIn) {
    const SensorInfo* sensor = standIn ? nullptr : findSensor(sensorName);
    std::vector<std::string> expected;
    // Both arms of the conditional end up as one temporary vector, which the range-for keeps alive
    // for the whole loop.
    for (const Export& e : standIn ? kPropertyStandInExports : expectedExports(sensor)) {
        expected.push_back(e.binding + " FUNC " + e.name);
    }
    std::vector<std::string> found;
    for (const ElfSymbol& s : elf.exported) {
        found.push_back(s.binding + " " + s.type + " " + functionName(s.name) +
                        (s.visibility == "DEFAULT" ? "" : " " + s.visibility));
    }
    // The equality test and both set_difference calls below rely on the two lists being sorted the
    // same way.
    std::sort(expected.begin(), expected.end());
    std::sort(found.begin(), found.end());
    if (expected == found) {
        return {"exports", true,
                standIn             ? "property_get, property_set and the stand-in's two test hooks"
                : sensor != nullptr ? sensor->exportsSummary()
                                    : fmt::format("{} only", kEntryPoint)};
    }
    std::vector<std::string> missing;
    std::vector<std::string> extra;
    // Duplicates count here: overloads that functionName cuts to the same text stay separate
    // entries, so a line found twice but expected once is left once in the second difference.
    std::set_difference(expected.begin(), expected.end(), found.begin(), found.end(),
                        std::back_inserter(missing));
    std::set_difference(found.begin(), found.end(), expected.begin(), expected.end(),
                        std::back_inserter(extra));
    return {"exports", false,
            fmt::format("missing: {}; not expected: {}", joined(missing), joined(extra))};
}

// PT_GNU_STACK's flags; a file without the header gets an executable stack from the loader.
RuleResult stackRule(const std::string& path) {
    int fd = -1;
    try {
        uint64_t size = 0;
        // A file that cannot be opened becomes a failed rule instead of an exception, so the rules
        // after this one still run.
        fd = openInputFile(path, kLibraryFile, &size);
    } catch (const HostError& e) {
        return {"stack", false, e.what()};
    }
    Elf* elf = elf_begin(fd, ELF_C_READ, nullptr);
    // This failing result stands until the loop meets a PT_GNU_STACK header.
    RuleResult result{"stack", false,
                      "no PT_GNU_STACK header: the loader makes the stack "
                      "executable"};
    size_t count = 0;
    if (elf != nullptr && elf_getphdrnum(elf, &count) == 0) {
        for (size_t i = 0; i < count; ++i) {
            GElf_Phdr phdr;
            if (gelf_getphdr(elf, static_cast<int>(i), &phdr) != nullptr &&
                phdr.p_type == PT_GNU_STACK) {
                // Only the execute bit decides: flags of 6 (read and write) pass, 7 (read, write
                // and execute) fails.
                const bool executable = (phdr.p_flags & PF_X) != 0;
                result = {"stack", !executable,
                          executable ? "PT_GNU_STACK asks for an executable stack"
                                     : "not executable (PT_GNU_STACK RW)"};
            }
        }
    }
    // The descriptor has to outlive the libelf handle that reads from it, so the handle is ended
    // before the close.
    if (elf != nullptr) {
        elf_end(elf);
    }
    close(fd);
    return result;
}

// Runs abidiff without a shell; its report (cut to a few lines) becomes the detail.
RuleResult abiRule(const std::string& path, const std::string& sensor,
                   const CheckOptions& options) {
    // Sensor "foo" with abiDir "abi" gives abi/foo.abi.
    const std::filesystem::path baseline =
            std::filesystem::path(options.abiDir) / (sensor + ".abi");
    const std::filesystem::path suppressions =
            std::filesystem::path(options.abiDir) / "suppressions.ini";
    if (sensor.empty() || !std::filesystem::is_regular_file(baseline)) {
        return {"abi", false, fmt::format("no baseline {} for this file name", baseline.string())};
    }
    std::vector<std::string> args = {options.abidiff, "--no-unreferenced-symbols"};
    if (std::filesystem::is_regular_file(suppressions)) {
        args.insert(args.end(), {"--suppressions", suppressions.string()});
    }
    // The order matters to abidiff: the baseline is the first, older side and the checked file the
    // second, newer one.
    args.insert(args.end(), {baseline.string(), path});
    std::vector<char*> argv;
    for (std::string& a : args) {
        // These pointers refer to the strings inside args, so args must not change or go away
        // before the spawn.
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    int out[2];
    if (pipe(out) != 0) {
        return {"abi", false, "cannot make a pipe for abidiff"};
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // Error output shares the pipe with the normal report, so abidiff's own complaints reach the
    // detail too.
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must give up its write end before reading; otherwise the pipe never reports end
    // of file and the loop below does not finish.
    close(out[1]);
    std::string report;
    char buffer[4096];
    ssize_t n = 0;
    // Reading goes on to end of file even once the report is full, so a talkative child cannot
    // block on a full pipe. The limit is tested before each append, so the report can reach at
    // most 65535 + 4096 = 69631 bytes. An interrupted read is tried again.
    while ((n = read(out[0], buffer, sizeof(buffer))) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0 && report.size() < 64 * 1024) {
            report.append(buffer, static_cast<size_t>(n));
        }
    }
    close(out[0]);
    // With no child started there is nothing to wait for, so this returns before waitpid.
    if (spawned != 0) {
        return {"abi", false,
                fmt::format("cannot run {} (libabigail's abidiff; install abigail-tools)",
                            options.abidiff)};
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // abidiff exits with 0 only when it finds no difference to report; any other status, or an end
    // by signal, fails the rule.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        return {"abi", true, fmt::format("as {}", baseline.string())};
    }
    std::string firstLines;
    size_t lines = 0;
    for (size_t start = 0; start < report.size() && lines < 4; ++lines) {
        // A last line without a newline makes find return npos, which min turns into the report's
        // size. For "a\nb" the ends are 1 and 3, start moves to 2 and then 4, and the result is "a
        // | b".
        const size_t end = std::min(report.find('\n', start), report.size());
        firstLines += (firstLines.empty() ? "" : " | ") + report.substr(start, end - start);
        start = end + 1;
    }
    return {"abi", false, fmt::format("differs from {}: {}", baseline.string(), firstLines)};
}

}  // namespace

// checkLibrary compares whole names, so libc.so.6 is refused for android and libc.so for glibc.
std::vector<std::string> allowedNeeded(const std::string& platform) {
    if (platform == "android") {
        return {"libc.so", "libm.so", "libdl.so", "liblog.so", "libcutils.so"};
    }
    if (platform == "glibc") {
        // Debian armel's sonames, and the property stand-in that takes libcutils' place here.
        return {"libc.so.6", "libm.so.6", "libdl.so.2", "ld-linux.so.3",
                "libquorlen_properties.so"};
    }
    throw HostError(fmt::format("--platform {}: the platforms are android and glibc", platform))
            .withOption("--platform");
}

std::vector<RuleResult> checkLibrary(const std::string& path, const CheckOptions& options) {
    // Called outside the try below, so an unknown platform reaches the caller as an exception
    // rather than as a failed "elf" rule.
    const std::vector<std::string> allowed = allowedNeeded(options.platform);
    std::vector<RuleResult> rules;
    ElfFileInfo elf;
    try {
        elf = readElfFile(path);
    } catch (const HostError& e) {
        rules.push_back({"elf", false, e.what()});
        return rules;
    }
    const std::string file = std::filesystem::path(path).filename().string();
    const std::string sensor = sensorOfFile(file);

    rules.push_back({"arm32", elf.elfClass == 32 && elf.machine == EM_ARM,
                     fmt::format("{}-bit {}", elf.elfClass, elf.machineName)});
    // rfind from position 0 tests for a prefix, which plain "soft" does not satisfy. A file for
    // another machine has neither field set, so it fails here as well as under arm32.
    const bool softfp = elf.floatAbi.rfind("softfp", 0) == 0 && elf.fpu == "VFPv3-D16";
    rules.push_back({"float-abi", softfp,
                     elf.machine == EM_ARM ? fmt::format("{}, FPU {}", elf.floatAbi, elf.fpu)
                                           : "not an ARM file"});
    // The SONAME must equal the bare file name, whatever directory the file is in; renaming a file
    // is enough to fail it.
    rules.push_back({"soname", elf.soname == file,
                     elf.soname.empty() ? "no SONAME"
                                        : fmt::format("SONAME {}{}", elf.soname,
                                                      elf.soname == file ? "" : ", file " + file)});
    std::vector<std::string> foreign;
    for (const std::string& needed : elf.needed) {
        if (std::find(allowed.begin(), allowed.end(), needed) == allowed.end()) {
            foreign.push_back(needed);
        }
    }
    rules.push_back({"needed", foreign.empty(),
                     foreign.empty() ? fmt::format("NEEDED {} ({} allows {})", joined(elf.needed),
                                                   options.platform, joined(allowed))
                                     : fmt::format("not on {}'s list: {}", options.platform,
                                                   joined(foreign))});
    // Either entry alone fails the rule; with both, the detail lists them as "RUNPATH /a, RPATH
    // /b".
    const bool noSearchPath = elf.runpath.empty() && elf.rpath.empty();
    rules.push_back({"runpath", noSearchPath,
                     noSearchPath
                             ? "no RUNPATH or RPATH"
                             : fmt::format("{}{}{}: a vendor library carries none",
                                           elf.runpath.empty() ? "" : "RUNPATH " + elf.runpath,
                                           !elf.runpath.empty() && !elf.rpath.empty() ? ", " : "",
                                           elf.rpath.empty() ? "" : "RPATH " + elf.rpath)});
    rules.push_back({"textrel", !elf.textrel,
                     elf.textrel ? "text relocations (TEXTREL)" : "no text relocations"});
    rules.push_back({"bind-now", elf.bindNow,
                     elf.bindNow ? "BIND_NOW" : "no BIND_NOW: not linked with -z now"});
    const bool standIn = isPropertyStandIn(path);
    rules.push_back(exportsRule(elf, sensor, standIn));
    rules.push_back(stackRule(path));
    rules.push_back(standIn ? RuleResult{"abi", true,
                                         "no baseline kept: the host's property stand-in, whose "
                                         "place libcutils takes on a device"}
                            : abiRule(path, sensor, options));
    return rules;
}

// Only the file name is compared, neither the directory nor the contents.
bool isPropertyStandIn(const std::string& path) {
    return std::filesystem::path(path).filename() == kPropertyStandIn;
}

std::string defaultAbiDir() {
    std::error_code error;
    // The error_code overload keeps an unreadable link from throwing; the directory fixed at build
    // time is used then.
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        // An executable at /opt/bin/sensorhost leads to /opt/share/sensorhost/abi.
        const std::filesystem::path installed =
                self.parent_path().parent_path() / "share" / "sensorhost" / "abi";
        if (std::filesystem::is_directory(installed)) {
            return installed.string();
        }
    }
    return SENSORHOST_ABI_DIR;
}

}  // namespace sensorhost

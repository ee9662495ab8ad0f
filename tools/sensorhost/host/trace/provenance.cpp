// SPDX-License-Identifier: Apache-2.0
// Build provenance: the file hash of every library a run loaded, with sensorhost's version.
#include "host/trace/provenance.h"

#include <fmt/format.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

#include "host/elf/elf_info.h"
#include "host/io/host_error.h"
#include "host/io/input_file.h"
#include "host/io/version.h"

namespace sensorhost {

// Describes loaded plug-in libraries, as JSON for a whole session and as JSON or one line of text
// for a single plug-in. buildProvenance walks the session's loaded plug-ins and sends each library
// file through sha256OfFile, which streams it into OpenSSL's digest. The single-plug-in path
// computes no hash: libraryJson adds the target that libraryTarget derives from the runner's
// label, and libraryText formats that same JSON, so both agree on path and target. Nothing is kept
// between calls, and a read failure ends the call with a HostError.
std::string sha256OfFile(const std::string& path) {
    // Opened as any input file: a FIFO in a library's place is refused, not waited on.
    uint64_t size = 0;
    const int fd = openInputFile(path, kLibraryFile, &size);
    // Owns the descriptor, so it is closed on the normal return and also when one of the throws
    // below leaves the function.
    const std::unique_ptr<int, void (*)(int*)> closer(new int(fd), [](int* f) {
        close(*f);
        delete f;
    });
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                          EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
        throw HostError(path + ": SHA-256 unavailable");
    }
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof(buffer));
        // A read interrupted by a signal has consumed nothing, so it is simply tried again.
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            throw HostError(path + ": read error: " + std::strerror(errno));
        }
        if (got == 0) {
            break;
        }
        EVP_DigestUpdate(context.get(), buffer, static_cast<size_t>(got));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context.get(), digest, &length);
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        // High half first, then low: byte 0x3F becomes "3f".
        text += kHex[digest[i] >> 4];
        text += kHex[digest[i] & 0xF];
    }
    return text;
}

// Reads each loaded library's file in full to hash it, so the cost grows with the number and size
// of the libraries.
Json buildProvenance(const Session& session) {
    Json build = Json::object();
    build["sensorhost"] = sensorhostVersion();
    build["libraries"] = Json::array();
    for (const Plugin* plugin : session.loadedPlugins()) {
        Json library = Json::object();
        library["sensor"] = plugin->sensor();
        library["path"] = std::filesystem::absolute(plugin->path()).lexically_normal().string();
        library["soname"] = plugin->elf().soname;
        library["buildId"] = plugin->elf().buildId;
        library["sha256"] = sha256OfFile(plugin->path());
        build["libraries"].push_back(library);
    }
    return build;
}

// Any label that is neither "native" nor starts with "adb" is reported as qemu.
std::string libraryTarget(const Plugin& plugin) {
    const std::string& label = plugin.runner().launch().label;
    if (label == "native") {
        return "host";
    }
    const std::string machine =
            fmt::format("{}-bit {}", plugin.elf().elfClass, plugin.elf().machineName);
    if (label.rfind("adb", 0) == 0) {
        return machine + " via " + label;
    }
    return machine + " via qemu";
}

Json libraryJson(const Plugin& plugin) {
    Json library = Json::object();
    library["sensor"] = plugin.sensor();
    library["path"] = std::filesystem::absolute(plugin.path()).lexically_normal().string();
    library["soname"] = plugin.elf().soname;
    library["buildId"] = plugin.elf().buildId;
    library["target"] = libraryTarget(plugin);
    return library;
}

// A missing SONAME or build id is spelled out in words here, while libraryJson keeps the empty
// string.
std::string libraryText(const Plugin& plugin) {
    const Json j = libraryJson(plugin);
    const std::string soname = plugin.elf().soname.empty() ? "no SONAME" : plugin.elf().soname;
    const std::string id =
            plugin.elf().buildId.empty() ? "no build id" : "build id " + plugin.elf().buildId;
    return fmt::format("{}: {} ({}, {}, {})", plugin.sensor(), j["path"].get<std::string>(), soname,
                       id, j["target"].get<std::string>());
}

}  // namespace sensorhost

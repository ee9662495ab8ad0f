// SPDX-License-Identifier: Apache-2.0
// Loads the three plug-ins once, as a camera host does: by file name, dlopen, the entry point.
#include <cstdio>
#include <map>
#include <memory>

#include "bench_cases.h"
#include "plugin_loader.h"

namespace quorlen::bench {

const SensorLibraryApiTable* pluginTable(const std::string& sensor) {
    static std::map<std::string, std::unique_ptr<PluginLibrary>> libraries;
    auto found = libraries.find(sensor);
    if (found == libraries.end()) {
        auto library = std::make_unique<PluginLibrary>();
        if (!library->open(pluginFileName(sensor), QUORLEN_PLUGIN_DIR)) {
            std::fprintf(stderr, "bench: %s\n", library->error().c_str());
            library.reset();
        }
        found = libraries.emplace(sensor, std::move(library)).first;
    }
    return found->second != nullptr ? &found->second->table() : nullptr;
}

}  // namespace quorlen::bench

// SPDX-License-Identifier: Apache-2.0
// sensorhost: loads the plug-ins by file name as a camera host does and shows what they answer.
#include <cstdio>
#include <cstring>
#include <string>

#include "plugin_loader.h"

namespace {

void printTable(const quorlen::PluginLibrary& lib) {
    const SensorLibraryApiTable& t = lib.table();
    std::printf("%s\n  version %u.%u\n  slots:", lib.path().c_str(), t.apiVersionMajor,
                t.apiVersionMinor);
    struct {
        const char* name;
        bool filled;
    } slots[] = {
            {"CalculateExposure", quorlen::PluginLibrary::slotFilled(t.calculateExposure)},
            {"FillExposureSettings", quorlen::PluginLibrary::slotFilled(t.fillExposureSettings)},
            {"FillAutoWhiteBalanceSettings",
             quorlen::PluginLibrary::slotFilled(t.fillAutoWhiteBalanceSettings)},
            {"GetSensitivity", quorlen::PluginLibrary::slotFilled(t.getSensitivity)},
            {"StatsParse", quorlen::PluginLibrary::slotFilled(t.statsParse)},
            {"FillTcRatioSettings", quorlen::PluginLibrary::slotFilled(t.fillTcRatioSettings)},
            {"ModeSwitchingSettings", quorlen::PluginLibrary::slotFilled(t.modeSwitchingSettings)},
    };
    for (const auto& s : slots) {
        if (s.filled) {
            std::printf(" %s", s.name);
        }
    }
    std::printf("\n");
}

int demo(const std::string& libDir) {
    quorlen::PluginLibrary varnik;
    if (!varnik.open(quorlen::pluginFileName("varnik"), libDir)) {
        std::fprintf(stderr, "sensorhost: %s\n", varnik.error().c_str());
        return 1;
    }
    printTable(varnik);
    std::printf("\nCalculateExposure, one exposure\n");
    std::printf("  %10s | %6s %9s | %6s %11s | %10s\n", "gain", "analog", "real", "digital", "real",
                "isp");
    for (float gain : {0.5f, 1.0f, 1.02f, 3.3f, 16.0f, 20.0f, 256.0f, 300.0f}) {
        ExposureCalcRequest request{};
        request.realGain = gain;
        ExposureCalcResult result{};
        varnik.table().calculateExposure(&result, &request);
        std::printf("  %10.4g | %6u %9.6g | %6u %11.9g | %10.9g\n", gain, result.analogGainCode,
                    result.analogRealGain, result.digitalGainCode, result.digitalRealGain,
                    result.ispDigitalGain);
    }
    std::printf("\nCalculateExposure, three exposures (3HDR)\n");
    std::printf("  %-18s | %6s | %6s %6s %6s\n", "gains A, B, C", "analog", "dig A", "dig B",
                "dig C");
    const float triples[][3] = {{8.0f, 2.0f, 1.5f}, {8.0f, 2.0f, 20.0f}, {300.0f, 40.0f, 4.0f}};
    for (const auto& g : triples) {
        ExposureCalcRequest request{};
        request.realGain = g[0];
        request.realGainB = g[1];
        request.realGainC = g[2];
        request.lineCount = request.lineCountB = request.lineCountC = 1000;
        ExposureCalcResult result{};
        varnik.table().calculateExposure(&result, &request);
        std::printf("  %5.4g %5.4g %5.4g | %6u | %6u %6u %6u\n", g[0], g[1], g[2],
                    result.analogGainCode, result.digitalGainCode, result.digitalGainCodeB,
                    result.digitalGainCodeC);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string libDir = QUORLEN_PLUGIN_DIR;
    std::string command = "demo";
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--lib-dir") == 0 && i + 1 < argc) {
            libDir = argv[++i];
        } else {
            command = argv[i];
        }
    }
    if (command == "demo") {
        return demo(libDir);
    }
    std::fprintf(stderr, "sensorhost: unknown command '%s' (try: demo)\n", command.c_str());
    return 2;
}

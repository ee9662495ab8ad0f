// SPDX-License-Identifier: Apache-2.0
// The sensors sensorhost knows, each read from its own declaration (sensors/<sensor>/sensor.h):
// its library, exposures, the rows of the lists it writes, register names and widths, limits,
// exports and how a model of it reads its registers. Nothing else in the tool names a sensor.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quorlen/sensor/records.h"
#include "sensor_declaration.h"

namespace sensorhost {

class RegisterDecoder;

// One write of an exposure list as the sensor's row table names it.
struct ListWrite {
    const quorlen::ListRow* row = nullptr;
    // The map's name of the row's register ("global_gain_hi"), or the sheet's of the written
    // address; "" when neither names it.
    std::string name;
    // The exposure the write serves ("A", or those sharing it, "A+B+C"); "" for the frame's own.
    std::string exposure;
};

class SensorInfo {
  public:
    explicit SensorInfo(const quorlen::SensorDeclaration& declaration);

    const std::string& name() const { return name_; }
    const std::string& libraryFile() const { return libraryFile_; }
    const quorlen::SensorDeclaration& declaration() const { return d_; }

    // Whether it programs exposure 'A', 'B' or 'C'; and all of them as text ("A, B and C").
    bool programs(char exposure) const;
    std::string exposuresText() const;
    // The host's sensor mode in which it programs three exposures, when it has one.
    std::optional<int> hdrSensorMode() const;
    // The name of a host's sensor mode ("3HDR"), "" for a mode it does not name.
    std::string sensorModeName(int mode) const;
    // Its page register and its sensor-mode register, null when it has none.
    const quorlen::PageRegister* pageRegister() const;
    const quorlen::ModeRegister* modeRegister() const;
    // The ExposureCalcResult field with the digital code of exposure 0 (A), 1 (B) or 2 (C); ""
    // for an exposure it does not program.
    std::string digitalCodeField(size_t exposure) const;

    // The register sheet's name of an address ("" when it names none) and its width in bits (0).
    std::string registerName(uint32_t address) const;
    int registerWidth(uint32_t address) const;
    // Its list of a kind, null when it writes none.
    const quorlen::ListDeclaration* list(quorlen::ListKind kind) const;
    // True when its lists send the map's registers as byte pairs, high byte first.
    bool mapRegistersArePairs() const;
    // The writes of an exposure list between the map's pre- and post-settings, named through
    // the row table of that many writes (its addresses name the sensor's own registers); nothing
    // when no exposure list of the sensor writes that many.
    std::optional<std::vector<ListWrite>> exposureWrites(
            const std::vector<uint32_t>& addresses) const;

    // Whether its exposure list reads the host's snap pair, and the host's frame length.
    bool readsSnapLines() const { return d_.readsSnapLines; }
    bool readsHostFrameLength() const { return d_.readsHostFrameLength; }

    uint32_t minLineCount() const { return d_.minLineCount; }
    uint32_t frameMarginLines() const { return d_.frameMarginLines; }
    double digitalCodePerUnit() const { return d_.digitalCode.codePerUnit; }
    // Whether its frames carry a statistics footer that StatsParse reads.
    bool statisticsFooter() const { return d_.statisticsFooter; }

    // The functions its library exports, and them in a few words.
    std::vector<quorlen::ExportedSymbol> exports() const;
    std::string exportsSummary() const { return d_.exportsSummary; }

    // The simulator's built-in model, and a reader of its register file for the host's map.
    const quorlen::ModelDefaults& model() const { return d_.model; }
    std::unique_ptr<RegisterDecoder> decoder(const SensorRegisterMap& map) const;

  private:
    const quorlen::SensorDeclaration& d_;
    std::string name_;
    std::string libraryFile_;
};

// Every sensor, in the catalog's order (the first is the tool's default).
const std::vector<SensorInfo>& knownSensors();
// The sensor of a name, null for a name of none.
const SensorInfo* findSensor(const std::string& name);
// The sensor a library file name stands for, null for another file name.
const SensorInfo* sensorOfLibraryFile(const std::string& fileName);
// The sensor a library serves, from its file name (com.quorlen.sensor.<sensor>.so); a file of
// another name gives that name.
std::string sensorOfPath(const std::string& path);
// The library file of a sensor named by `name`, known or not, as the plug-ins name theirs.
std::string libraryFileOf(const std::string& name);
// Every sensor's name, in the catalog's order.
std::vector<std::string> sensorNames();
// The system properties the sensors' plug-ins read, each once.
std::vector<std::string> readProperties();
// "a, b and c" (with `last` ", ": "a, b, c").
std::string namesText(const std::vector<std::string>& names, const char* last = " and ");

// The sensor a run of the tool takes when none is named, the one whose footers it decodes and
// the one whose modes it switches (the first with a 3HDR mode).
const SensorInfo& defaultSensor();
const SensorInfo& footerSensor();
const SensorInfo& modeSensor();

// The map field's name of a map register, as the tool names registers ("global_gain").
const char* mapRegisterName(quorlen::MapRegister reg);

}  // namespace sensorhost

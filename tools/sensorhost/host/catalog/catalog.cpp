// SPDX-License-Identifier: Apache-2.0
// The catalog: one SensorInfo per sensor declaration, the lookups by name and by library file,
// and the names of a list's writes read from the sensor's row tables.
#include "host/catalog/catalog.h"

#include <algorithm>
#include <filesystem>

#include "brisca/sensor.h"
#include "host/catalog/register_decoder.h"
#include "teloma/sensor.h"
#include "varnik/sensor.h"

namespace sensorhost {

namespace {

using quorlen::ListDeclaration;
using quorlen::ListKind;
using quorlen::ListRow;
using quorlen::Role;

// Every sensor the tool knows, the default first.
constexpr const quorlen::SensorDeclaration* kDeclarations[] = {
        &varnik::kDeclaration,
        &teloma::kDeclaration,
        &brisca::kDeclaration,
};

// Decides which lists exposureWrites may match. A list of another kind is passed over there even
// when its number of writes fits.
bool isExposureList(const ListDeclaration& list) {
    return list.kind == ListKind::kExposure || list.kind == ListKind::kExposure3Hdr;
}

// Counts writes, not rows: one row can stand for several entries, as a byte pair does, so rowCount
// alone could not be compared with the number of addresses written.
uint32_t entryCount(const ListDeclaration& list) {
    uint32_t entries = 0;
    for (uint32_t r = 0; r < list.rowCount; ++r) {
        entries += quorlen::entriesOf(list.rows[r]);
    }
    return entries;
}

// The exposure a row serves: its own, all of the list's for the shared analog gain, none for
// the frame's registers.
std::string exposureOf(const ListRow& row, const ListDeclaration& list) {
    switch (row.role) {
        case Role::kLinesA:
        case Role::kDigitalGainA:
            return "A";
        case Role::kLinesB:
        case Role::kDigitalGainB:
            return "B";
        case Role::kLinesC:
        case Role::kDigitalGainC:
            return "C";
        case Role::kAnalogGain:
            return list.exposures;
        default:
            return std::string();
    }
}

// The switch has no default label, so a compiler that warns about unhandled enumerators can point
// out a new CodeField. kNone leaves the switch and gives the empty string.
const char* codeFieldName(quorlen::CodeField field) {
    switch (field) {
        case quorlen::CodeField::kDigitalGainCode:
            return "digitalGainCode";
        case quorlen::CodeField::kDigitalGainCodeB:
            return "digitalGainCodeB";
        case quorlen::CodeField::kDigitalGainCodeC:
            return "digitalGainCodeC";
        case quorlen::CodeField::kGainCodeC:
            return "gainCodeC";
        case quorlen::CodeField::kNone:
            break;
    }
    return "";
}

// The plug-ins' library files are the sensor's name between these.
struct FileNamePattern {
    std::string prefix;
    std::string suffix;
};

// Cuts the first sensor's name out of its library file name and keeps what stands on either side:
// "com.quorlen.sensor.varnik.so" with the name "varnik" gives "com.quorlen.sensor." and ".so".
// This relies on the first catalog entry's file name containing its sensor name.
FileNamePattern fileNamePattern() {
    const SensorInfo& first = knownSensors().front();
    const std::string& file = first.libraryFile();
    const size_t at = file.find(first.name());
    return {file.substr(0, at), file.substr(at + first.name().size())};
}

}  // namespace

// Keeps a reference to the declaration, which must therefore outlive this object. The two names
// are copied into strings so that name() and libraryFile() can return references.
SensorInfo::SensorInfo(const quorlen::SensorDeclaration& declaration)
    : d_(declaration), name_(declaration.name), libraryFile_(declaration.libraryFile) {}

bool SensorInfo::programs(char exposure) const {
    return std::string(d_.exposures).find(exposure) != std::string::npos;
}

// The declaration holds one letter per exposure with no separator, so each character becomes a
// name of its own: "ABC" is split into three and joined as "A, B and C".
std::string SensorInfo::exposuresText() const {
    std::vector<std::string> letters;
    for (const char* c = d_.exposures; *c != '\0'; ++c) {
        letters.emplace_back(1, *c);
    }
    return namesText(letters);
}

// A mode register address of 0 means the sensor has none, the same test modeRegister() makes. The
// optional keeps that case apart from a sensor whose HDR mode is numbered 0.
std::optional<int> SensorInfo::hdrSensorMode() const {
    if (d_.mode.address == 0) {
        return std::nullopt;
    }
    return d_.mode.hdrSensorMode;
}

std::string SensorInfo::sensorModeName(int mode) const {
    for (uint32_t i = 0; i < d_.mode.nameCount; ++i) {
        if (d_.mode.names[i].mode == mode) {
            return d_.mode.names[i].name;
        }
    }
    return std::string();
}

// The pointer leads into the declaration itself, so it stays valid as long as the declaration
// does.
const quorlen::PageRegister* SensorInfo::pageRegister() const {
    return d_.page.address != 0 ? &d_.page : nullptr;
}

const quorlen::ModeRegister* SensorInfo::modeRegister() const {
    return d_.mode.address != 0 ? &d_.mode : nullptr;
}

// The range test comes before the index, so an exposure past C gives "" instead of reading beyond
// the third field.
std::string SensorInfo::digitalCodeField(size_t exposure) const {
    return exposure < 3 ? codeFieldName(d_.digitalCodeFields[exposure]) : "";
}

std::string SensorInfo::registerName(uint32_t address) const {
    for (uint32_t i = 0; i < d_.registerCount; ++i) {
        if (d_.registers[i].address == address) {
            return d_.registers[i].name;
        }
    }
    return std::string();
}

// The declaration gives widths in bytes, so a width of 2 is returned as 16. An address the sheet
// lacks gives 0.
int SensorInfo::registerWidth(uint32_t address) const {
    for (uint32_t i = 0; i < d_.registerCount; ++i) {
        if (d_.registers[i].address == address) {
            return static_cast<int>(d_.registers[i].width) * 8;
        }
    }
    return 0;
}

const ListDeclaration* SensorInfo::list(ListKind kind) const {
    for (uint32_t l = 0; l < d_.listCount; ++l) {
        if (d_.lists[l].kind == kind) {
            return &d_.lists[l];
        }
    }
    return nullptr;
}

// One row settles the answer: the first that both names a map register and is sent as a byte pair.
// Pairs written to the sensor's own registers don't count.
bool SensorInfo::mapRegistersArePairs() const {
    for (uint32_t l = 0; l < d_.listCount; ++l) {
        const ListDeclaration& list = d_.lists[l];
        for (uint32_t r = 0; r < list.rowCount; ++r) {
            const ListRow& row = list.rows[r];
            if (row.mapRegister != quorlen::MapRegister::kNone &&
                row.form == quorlen::WriteForm::kBytePair) {
                return true;
            }
        }
    }
    return false;
}

// A list is recognised by its number of writes alone; the addresses are not checked against its
// rows. If two exposure lists have the same count, the one declared first is used.
std::optional<std::vector<ListWrite>> SensorInfo::exposureWrites(
        const std::vector<uint32_t>& addresses) const {
    for (uint32_t l = 0; l < d_.listCount; ++l) {
        const ListDeclaration& list = d_.lists[l];
        if (!isExposureList(list) || entryCount(list) != addresses.size()) {
            continue;
        }
        std::vector<ListWrite> writes;
        for (uint32_t r = 0; r < list.rowCount; ++r) {
            const ListRow& row = list.rows[r];
            const bool pair = row.form == quorlen::WriteForm::kBytePair;
            for (uint32_t b = 0; b < quorlen::entriesOf(row); ++b) {
                ListWrite w;
                w.row = &row;
                if (row.mapRegister != quorlen::MapRegister::kNone) {
                    w.name = mapRegisterName(row.mapRegister);
                    // The high byte goes first, so a paired global_gain row yields
                    // "global_gain_hi" and then "global_gain_lo", while a row that is not a pair
                    // keeps the bare name.
                    w.name += !pair ? "" : b == 0 ? "_hi" : "_lo";
                } else {
                    // The write is appended only after it is named, so writes.size() is still the
                    // index of the current entry. The count check above keeps that index within
                    // addresses.
                    w.name = registerName(addresses[writes.size()]);
                }
                w.exposure = exposureOf(row, list);
                writes.push_back(w);
            }
        }
        return writes;
    }
    return std::nullopt;
}

std::vector<quorlen::ExportedSymbol> SensorInfo::exports() const {
    return std::vector<quorlen::ExportedSymbol>(d_.exports, d_.exports + d_.exportCount);
}

std::unique_ptr<RegisterDecoder> SensorInfo::decoder(const SensorRegisterMap& map) const {
    return makeRegisterDecoder(d_, map);
}

const std::vector<SensorInfo>& knownSensors() {
    // Built once, on the first call, and not changed afterwards, so the pointers and references
    // the lookups return stay valid. The order matters: front() is the default sensor and also the
    // source of the file name pattern.
    static const std::vector<SensorInfo> sensors = [] {
        std::vector<SensorInfo> all;
        for (const quorlen::SensorDeclaration* d : kDeclarations) {
            all.emplace_back(*d);
        }
        return all;
    }();
    return sensors;
}

const SensorInfo* findSensor(const std::string& name) {
    for (const SensorInfo& sensor : knownSensors()) {
        if (sensor.name() == name) {
            return &sensor;
        }
    }
    return nullptr;
}

const SensorInfo* sensorOfLibraryFile(const std::string& fileName) {
    for (const SensorInfo& sensor : knownSensors()) {
        if (sensor.libraryFile() == fileName) {
            return &sensor;
        }
    }
    return nullptr;
}

// A declared library file is tried first, then the naming pattern, then the bare file name. With a
// 19-character prefix and a 3-character suffix, "com.quorlen.sensor.foo.so" has 25 characters,
// which leaves 3 for "foo".
std::string sensorOfPath(const std::string& path) {
    const std::string name = std::filesystem::path(path).filename().string();
    if (const SensorInfo* sensor = sensorOfLibraryFile(name)) {
        return sensor->name();
    }
    // A file named as the plug-ins name theirs stands for a sensor of that name.
    const FileNamePattern p = fileNamePattern();
    // The strict comparison rejects a name made only of prefix and suffix, so no empty sensor name
    // comes out. Being tested first, it also keeps the size subtractions below from wrapping
    // around.
    if (name.size() > p.prefix.size() + p.suffix.size() &&
        name.compare(0, p.prefix.size(), p.prefix) == 0 &&
        name.compare(name.size() - p.suffix.size(), p.suffix.size(), p.suffix) == 0) {
        return name.substr(p.prefix.size(), name.size() - p.prefix.size() - p.suffix.size());
    }
    return name;
}

// The reverse of sensorOfPath. A known sensor's declared file takes precedence, and the pattern is
// used only for names outside the catalog.
std::string libraryFileOf(const std::string& name) {
    if (const SensorInfo* sensor = findSensor(name)) {
        return sensor->libraryFile();
    }
    const FileNamePattern p = fileNamePattern();
    return p.prefix + name + p.suffix;
}

std::vector<std::string> sensorNames() {
    std::vector<std::string> names;
    for (const SensorInfo& sensor : knownSensors()) {
        names.push_back(sensor.name());
    }
    return names;
}

std::vector<std::string> readProperties() {
    std::vector<std::string> properties;
    for (const SensorInfo& sensor : knownSensors()) {
        const quorlen::SensorDeclaration& d = sensor.declaration();
        for (uint32_t i = 0; i < d.propertyCount; ++i) {
            // Compares the text, not the pointers, so a property that several sensors declare is
            // listed once, at the place where it first appears.
            if (std::find(properties.begin(), properties.end(), d.properties[i]) ==
                properties.end()) {
                properties.push_back(d.properties[i]);
            }
        }
    }
    return properties;
}

std::string namesText(const std::vector<std::string>& names, const char* last) {
    std::string text;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0) {
            // `last` replaces the comma only before the final name: two names give "a and b", and
            // a single name gets no separator.
            text += i + 1 == names.size() ? last : ", ";
        }
        text += names[i];
    }
    return text;
}

const SensorInfo& defaultSensor() {
    return knownSensors().front();
}

// Falls back to the default sensor when none has a footer, so the result alone does not prove that
// statisticsFooter() is true.
const SensorInfo& footerSensor() {
    for (const SensorInfo& sensor : knownSensors()) {
        if (sensor.statisticsFooter()) {
            return sensor;
        }
    }
    return defaultSensor();
}

const SensorInfo& modeSensor() {
    for (const SensorInfo& sensor : knownSensors()) {
        // Tests whether a mode is present, not its value, so an HDR mode numbered 0 counts too.
        // After the fallback below, hdrSensorMode() of the result is empty.
        if (sensor.hdrSensorMode()) {
            return sensor;
        }
    }
    return defaultSensor();
}

// exposureWrites appends "_hi" and "_lo" to these names, so changing one here also changes the
// names of its byte-pair writes.
const char* mapRegisterName(quorlen::MapRegister reg) {
    switch (reg) {
        case quorlen::MapRegister::kFrameLengthLines:
            return "frame_length_lines";
        case quorlen::MapRegister::kCoarseIntegrationTime:
            return "coarse_integration_time";
        case quorlen::MapRegister::kGlobalGain:
            return "global_gain";
        case quorlen::MapRegister::kDigitalGain:
            return "digital_gain";
        case quorlen::MapRegister::kNone:
            break;
    }
    return "";
}

}  // namespace sensorhost

// SPDX-License-Identifier: Apache-2.0
// The register file read through a sensor's row tables: groups, power-on values and the frame's
// values, common to every sensor; the decoder its declaration names.
#include "host/catalog/register_decoder.h"

#include "host/catalog/decoders.h"

namespace sensorhost {

namespace {

using quorlen::ListDeclaration;
using quorlen::ListKind;
using quorlen::ListRow;
using quorlen::Role;

// A write reaching two rows' registers counts for the first of these groups.
constexpr RegisterGroup kGroupPrecedence[] = {
        RegisterGroup::kShift,       RegisterGroup::kMode,  RegisterGroup::kWhiteBalance,
        RegisterGroup::kFrameLength, RegisterGroup::kLines, RegisterGroup::kAnalogGain,
        RegisterGroup::kDigitalGain,
};

// Power-on values are set group by group in this order; a later group wins a shared register.
constexpr RegisterGroup kPowerOnOrder[] = {
        RegisterGroup::kFrameLength, RegisterGroup::kLines, RegisterGroup::kAnalogGain,
        RegisterGroup::kDigitalGain, RegisterGroup::kShift, RegisterGroup::kWhiteBalance,
};

// The exposure (0 A, 1 B, 2 C) of a per-exposure role.
size_t exposureOf(Role role) {
    // Roles that belong to no single exposure, such as the analog gain, fall into the default and
    // give 0 just as the A roles do, so the index means something only for lines and digital gain.
    switch (role) {
        case Role::kLinesB:
        case Role::kDigitalGainB:
            return 1;
        case Role::kLinesC:
        case Role::kDigitalGainC:
            return 2;
        default:
            return 0;
    }
}

// Visits the rows of all the lists in declaration order, whatever their kind and whether or not
// they are in effect. It has no early exit, so a visitor that has its answer must ignore the rest.
template <typename Visit>
void forEachRow(const quorlen::SensorDeclaration& sensor, Visit visit) {
    for (uint32_t l = 0; l < sensor.listCount; ++l) {
        const ListDeclaration& list = sensor.lists[l];
        for (uint32_t r = 0; r < list.rowCount; ++r) {
            visit(list.rows[r]);
        }
    }
}

}  // namespace

// The switch has no default, so a compiler that warns about unhandled enumerators points here when
// a role is added.
RegisterGroup groupOfRole(Role role) {
    switch (role) {
        case Role::kFrameLength:
            return RegisterGroup::kFrameLength;
        case Role::kFrameLengthShift:
        case Role::kLineCountShift:
            return RegisterGroup::kShift;
        case Role::kLinesA:
        case Role::kLinesB:
        case Role::kLinesC:
            return RegisterGroup::kLines;
        case Role::kAnalogGain:
            return RegisterGroup::kAnalogGain;
        case Role::kDigitalGainA:
        case Role::kDigitalGainB:
        case Role::kDigitalGainC:
            return RegisterGroup::kDigitalGain;
        case Role::kWhiteBalance0:
        case Role::kWhiteBalance1:
        case Role::kWhiteBalance2:
            return RegisterGroup::kWhiteBalance;
    }
    return RegisterGroup::kOther;
}

// The declaration is held by reference and has to outlive the decoder and its clones, while the
// map's addresses are copied, cut to 16 bits. Their order must follow MapRegister, whose value
// addressOf uses as the index.
RegisterDecoder::RegisterDecoder(const quorlen::SensorDeclaration& sensor,
                                 const SensorRegisterMap& map)
    : sensor_(sensor),
      mapAddresses_{{0, map.frameLengthLinesAddr & 0xFFFF, map.coarseIntegrationTimeAddr & 0xFFFF,
                     map.globalGainAddr & 0xFFFF, map.digitalGainAddr & 0xFFFF}} {}

// Copies the memo of known groups along with the rest. A derived decoder needs its own override,
// or the copy would be a plain RegisterDecoder without the derived rules.
std::unique_ptr<RegisterDecoder> RegisterDecoder::clone() const {
    return std::make_unique<RegisterDecoder>(*this);
}

// The common sensor has no register that steers later writes, so the value plays no part and a key
// always comes back.
std::optional<uint32_t> RegisterDecoder::land(uint32_t address, uint32_t /*value*/) {
    return keyOf(address);
}

uint32_t RegisterDecoder::addressOf(const ListRow& row) const {
    return row.mapRegister == quorlen::MapRegister::kNone
                   ? row.address & 0xFFFF
                   : mapAddresses_[static_cast<size_t>(row.mapRegister)];
}

// A byte pair occupies two addresses: a row at 0x0202 is reached by writes to 0x0202 and 0x0203, a
// row of another form by 0x0202 alone.
bool RegisterDecoder::reaches(uint32_t address, uint32_t rowAddress, const ListRow& row) {
    return address == rowAddress ||
           (row.form == quorlen::WriteForm::kBytePair && address == rowAddress + 1);
}

// Looks in the memo first and searches the row tables only for an address not met before. The
// method is const but fills the memo without a lock, so threads must not share one decoder.
RegisterGroup RegisterDecoder::groupOf(uint32_t address) const {
    for (size_t i = 0; i < knownGroupCount_; ++i) {
        if (knownGroups_[i].address == address) {
            return knownGroups_[i].group;
        }
    }
    const RegisterGroup group = searchGroupOf(address);
    // Nothing is evicted: once the 32 places are taken, further addresses get the same answer
    // through a search each time.
    if (knownGroupCount_ < knownGroups_.size()) {
        knownGroups_[knownGroupCount_++] = {address, group};
    }
    return group;
}

// Tries the groups in order of precedence and stops at the first that has a row reaching the
// address, so a register used by both a shift row and a lines row counts as kShift.
RegisterGroup RegisterDecoder::searchGroupOf(uint32_t address) const {
    for (const RegisterGroup group : kGroupPrecedence) {
        // No role maps to kMode. The mode register comes from the declaration itself, where
        // address 0 means that the sensor has none.
        if (group == RegisterGroup::kMode) {
            if (sensor_.mode.address != 0 && address == sensor_.mode.address) {
                return group;
            }
            continue;
        }
        bool found = false;
        forEachRow(sensor_, [&](const ListRow& row) {
            found = found ||
                    (groupOfRole(row.role) == group && reaches(address, addressOf(row), row));
        });
        if (found) {
            return group;
        }
    }
    return RegisterGroup::kOther;
}

// Goes through the rows of all lists, not just the one in effect, so a list switched to later also
// finds its registers set. Keys come from keyOf, the same function read uses, so decode finds what
// is stored here.
RegisterFile RegisterDecoder::powerOn(uint32_t frameLength, uint32_t lines) const {
    RegisterFile file;
    if (sensor_.mode.address != 0) {
        file[keyOf(sensor_.mode.address)] = sensor_.mode.valueOther;
    }
    const quorlen::PowerOn& codes = sensor_.powerOn;
    for (const RegisterGroup group : kPowerOnOrder) {
        // The final 0 is for the shift registers: 2^0 is 1, so line counts and frame length start
        // unscaled.
        const uint32_t value = group == RegisterGroup::kFrameLength    ? frameLength
                               : group == RegisterGroup::kLines        ? lines
                               : group == RegisterGroup::kAnalogGain   ? codes.analogCode
                               : group == RegisterGroup::kDigitalGain  ? codes.digitalCode
                               : group == RegisterGroup::kWhiteBalance ? codes.whiteBalanceCode
                                                                       : 0;
        forEachRow(sensor_, [&](const ListRow& row) {
            if (groupOfRole(row.role) != group) {
                return;
            }
            const uint32_t address = addressOf(row);
            // A byte pair keeps the low 16 bits, high byte first: 3200 is 0x0C80 and is stored as
            // 0x0C and then 0x80.
            if (row.form == quorlen::WriteForm::kBytePair) {
                file[keyOf(address)] = (value >> 8) & 0xFF;
                file[keyOf(address + 1)] = value & 0xFF;
            } else {
                file[keyOf(address)] = value;
            }
        });
    }
    return file;
}

// A register that was not written reads as 0, the same as one that holds 0.
uint32_t RegisterDecoder::read(const RegisterFile& file, uint32_t address) const {
    const auto it = file.find(keyOf(address));
    return it == file.end() ? 0 : it->second;
}

// The reverse of the split in powerOn: 0x0C and 0x80 give 3200. Each half is cut to its low byte,
// so a wider value stored at one address cannot spill into the other half.
uint32_t RegisterDecoder::readRow(const RegisterFile& file, const ListRow& row) const {
    const uint32_t address = addressOf(row);
    if (row.form == quorlen::WriteForm::kBytePair) {
        return ((read(file, address) & 0xFF) << 8) | (read(file, address + 1) & 0xFF);
    }
    return read(file, address);
}

// Takes the first list of kind kExposure in declaration order. Callers must be ready for a null
// result when the declaration has none.
const ListDeclaration* RegisterDecoder::activeList(const RegisterFile& /*file*/) const {
    for (uint32_t l = 0; l < sensor_.listCount; ++l) {
        if (sensor_.lists[l].kind == ListKind::kExposure) {
            return &sensor_.lists[l];
        }
    }
    return nullptr;
}

void RegisterDecoder::readList(const RegisterFile& file, const ListDeclaration& list,
                               DecodedRegisters& s) const {
    // A role written to several registers (brisca's digital pairs) reads from its first.
    std::array<bool, 3> haveLines{};
    // A flag marks what has been read, because a code of 0 is a valid register value and could not
    // stand for "not read yet".
    std::array<bool, 3> haveDigital{};
    for (uint32_t r = 0; r < list.rowCount; ++r) {
        const ListRow& row = list.rows[r];
        const size_t x = exposureOf(row.role);
        switch (groupOfRole(row.role)) {
            case RegisterGroup::kFrameLength:
                // Frame length and analog gain have no such flag, so with several rows of the role
                // the last one counts.
                s.frameLength = readRow(file, row);
                break;
            case RegisterGroup::kLines:
                if (!haveLines[x]) {
                    s.lines[x] = readRow(file, row);
                    haveLines[x] = true;
                }
                break;
            case RegisterGroup::kAnalogGain:
                s.analogCode = readRow(file, row);
                break;
            case RegisterGroup::kDigitalGain:
                if (!haveDigital[x]) {
                    s.digitalCode[x] = readRow(file, row);
                    haveDigital[x] = true;
                }
                break;
            default:
                break;
        }
    }
    s.analogGain = quorlen::gainOf(sensor_.analogCode, s.analogCode);
    // Runs for the three exposures even if the list has no row for some; their gain is then that
    // of code 0, not the 1.0 the struct starts with.
    for (size_t x = 0; x < 3; ++x) {
        s.digitalGain[x] = quorlen::gainOf(sensor_.digitalCode, s.digitalCode[x]);
    }
}

// Reads the white-balance lists whichever exposure list is in effect. A channel without a row
// keeps its initial 1.0, and with several rows the last counts.
void RegisterDecoder::readWhiteBalance(const RegisterFile& file, DecodedRegisters& s) const {
    for (uint32_t l = 0; l < sensor_.listCount; ++l) {
        const ListDeclaration& list = sensor_.lists[l];
        if (list.kind != ListKind::kWhiteBalance) {
            continue;
        }
        for (uint32_t r = 0; r < list.rowCount; ++r) {
            const ListRow& row = list.rows[r];
            // The subtraction is unsigned: a role declared before kWhiteBalance0 wraps to a huge
            // number, so the single test below 3 rejects roles on either side. It relies on the
            // three white-balance roles being consecutive.
            const size_t channel =
                    static_cast<size_t>(row.role) - static_cast<size_t>(Role::kWhiteBalance0);
            if (channel < 3) {
                s.whiteBalance[channel] =
                        quorlen::gainOf(sensor_.whiteBalanceCode, readRow(file, row));
            }
        }
    }
}

// Derived decoders call this first and then correct the result. activeList is virtual, so a paged
// sensor's own choice of list applies here too; without a list the exposure fields keep their
// defaults and white balance is still read.
DecodedRegisters RegisterDecoder::decode(const RegisterFile& file) const {
    DecodedRegisters s;
    if (const ListDeclaration* list = activeList(file)) {
        readList(file, *list, s);
    }
    readWhiteBalance(file, s);
    return s;
}

std::unique_ptr<RegisterDecoder> makeRegisterDecoder(const quorlen::SensorDeclaration& sensor,
                                                     const SensorRegisterMap& map) {
    switch (sensor.decoding) {
        case quorlen::Decoding::kPagedModes:
            return std::make_unique<PagedModeDecoder>(sensor, map);
        case quorlen::Decoding::kShifted:
            return std::make_unique<ShiftDecoder>(sensor, map);
        case quorlen::Decoding::kChannelPairs:
            return std::make_unique<ChannelPairDecoder>(sensor, map);
    }
    // Reached for a decoding that has no case above: the common reading applies unchanged.
    return std::make_unique<RegisterDecoder>(sensor, map);
}

}  // namespace sensorhost

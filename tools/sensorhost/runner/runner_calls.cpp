// SPDX-License-Identifier: Apache-2.0
// The runner's call batches: `count` calls of one table function, each input decoded from the
// device's layout into the runner's own records, the function called, and its records and list
// encoded back; and sequences of single calls, each patched from the outputs before it.
#include <cstring>
#include <type_traits>

#include "runner/footer_layout.h"
#include "runner/runner.h"

namespace sensorhost::wire {

// The input must be exactly count records long, so surplus bytes are refused as well as missing
// ones, and the handlers can then take each record without testing for a short read. Both products
// are made in 64 bits, since 70000 records of 70000 bytes would wrap in 32. A count of 0 needs an
// empty input.
void Runner::checkFixed(const Reader& r, uint32_t count, uint32_t inBytes, uint32_t outBytes) {
    if (r.remaining() != uint64_t{count} * inBytes) {
        throw RequestError{"malformed call: wrong input size"};
    }
    checkAnswerSize(uint64_t{count} * outBytes);
}

// Reads the head (handle, function, count) and leaves the rest of the input to the function's
// handler. It writes no status byte, as handle() has done that already; sequence() also comes
// through here, with a reader and writer of its own for each item.
void Runner::call(Reader& r, Writer& w) {
    const uint32_t handle = r.u32();
    const uint8_t function = r.u8();
    const uint32_t count = r.u32();
    // The failed test comes first, so a handle from a cut-short head is never used as an index.
    if (r.failed() || handle >= libraries_.size()) {
        throw RequestError{"malformed call: no such library handle"};
    }
    if (count > kMaxBatchCalls) {
        throw RequestError{"malformed call: batch too large"};
    }
    const SensorLibraryApiTable& t = *libraries_[handle]->table();
    switch (function) {
        case kCalculateExposure:
            calculateExposure(t, count, r, w);
            break;
        case kFillExposureSettings:
            fillExposureSettings(t, count, r, w);
            break;
        case kFillAutoWhiteBalanceSettings:
            fillAutoWhiteBalance(t, count, r, w);
            break;
        case kGetSensitivity:
            getSensitivity(t, count, r, w);
            break;
        case kFillTcRatioSettings:
            fillTcRatio(t, count, r, w);
            break;
        case kModeSwitchingSettings:
            modeSwitching(t, count, r, w);
            break;
        case kStatsParse: {
            // StatsParse inputs vary in length with their footers, so there is no size check for
            // the whole batch up front: each call checks its own part, and expectDone refuses
            // leftovers after the last one. A refusal at a later call drops the answers of those
            // that already ran.
            const auto fn = requireSlot(t.statsParse, "StatsParse");
            for (uint32_t i = 0; i < count; ++i) {
                statsParse(fn, r, w);
            }
            expectDone(r);
            break;
        }
        default:
            throw RequestError{"malformed call: unknown function"};
    }
    if (r.failed()) {
        throw RequestError{"malformed call"};
    }
}

// Both records go back after the return value, because the function gets a pointer to each and may
// change either. The two locals are reused, and each pass decodes fresh input over what the last
// call left in them.
void Runner::calculateExposure(const SensorLibraryApiTable& t, uint32_t count, Reader& r,
                               Writer& w) {
    const auto fn = requireSlot(t.calculateExposure, "CalculateExposure");
    checkFixed(r, count, kCalcInBytes, kCalcOutBytes);
    ExposureCalcResult result;
    ExposureCalcRequest request;
    // The room is made after the size checks, so a refused batch reserves nothing. It keeps a raw
    // pointer into the writer's buffer, so nothing else may write to w while it lives.
    AnswerRoom room(w, uint64_t{count} * kCalcOutBytes);
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* in = r.take(kCalcInBytes);
        CalcResultWire::fromWire(in, result);
        CalcRequestWire::fromWire(in + kCalcResultBytes, request);
        const int returned = fn(&result, &request);
        uint8_t* o = room.take(kCalcOutBytes);
        store32(o, static_cast<uint32_t>(returned));
        CalcResultWire::toWire(result, o + 4);
        CalcRequestWire::toWire(request, o + 4 + kCalcResultBytes);
    }
}

void Runner::fillExposureSettings(const SensorLibraryApiTable& t, uint32_t count, Reader& r,
                                  Writer& w) {
    const auto fn = requireSlot(t.fillExposureSettings, "FillExposureSettings");
    checkFixed(r, count, kSettingsInBytes, kSettingsOutMaxBytes);
    // Sized as if every call sent a full list and a changed map. Answers are packed one after
    // another, so a short one leaves no gap, and the unused end is given back when room is
    // destroyed.
    AnswerRoom room(w, uint64_t{count} * kSettingsOutMaxBytes);
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* in = r.take(kSettingsInBytes);
        fillList(in[0]);
        // Zeroed for each call, so that nothing a previous call left in settings_ can reach this
        // one through a byte the decoding does not write.
        std::memset(static_cast<void*>(&settings_), 0, sizeof(settings_));
        SettingsRequestWire::fromWire(in + 4, settings_);
        // The sender's pointer word means nothing in this process: it is only remembered for the
        // answer, and the plug-in gets the address of map_ instead.
        const uint32_t mapWord = Reader::load32(in + 4 + kSettingsMapPointerOffset);
        const uint8_t* mapIn = in + 4 + kSettingsRequestBytes;
        RegisterMapWire::fromWire(mapIn, map_);
        settings_.registerMap = &map_;
        const int returned = fn(&list_, &settings_);
        listOut(room, returned, in[0]);
        uint8_t* req = room.take(kSettingsRequestBytes);
        const bool mapKept = settings_.registerMap == &map_;
        SettingsRequestWire::toWire(settings_, req);
        // Overwrites the pointer word toWire produced, since a local address is of no use to the
        // host. The word sent in comes back if the plug-in left the pointer alone, and its
        // complement if not: 0x1000 returns as 0x1000 or as 0xFFFFEFFF.
        store32(req + kSettingsMapPointerOffset, mapKept ? mapWord : ~mapWord);
        uint8_t mapOut[kRegisterMapBytes];
        RegisterMapWire::toWire(map_, mapOut);
        // The comparison is between encoded bytes, so it sees just what the host could see. An
        // unchanged map costs one word, 0; a changed one is the word 1 and then the whole map.
        if (std::memcmp(mapOut, mapIn, kRegisterMapBytes) == 0) {
            room.u32(0);
        } else {
            room.u32(1);
            std::memcpy(room.take(kRegisterMapBytes), mapOut, kRegisterMapBytes);
        }
    }
}

void Runner::fillAutoWhiteBalance(const SensorLibraryApiTable& t, uint32_t count, Reader& r,
                                  Writer& w) {
    const auto fn = requireSlot(t.fillAutoWhiteBalanceSettings, "FillAutoWhiteBalanceSettings");
    checkFixed(r, count, kWhiteBalanceInBytes, kListOutMaxBytes);
    AnswerRoom room(w, uint64_t{count} * kListOutMaxBytes);
    for (uint32_t i = 0; i < count; ++i) {
        // The fill is the low byte of a four-byte word, and the upper three are ignored:
        // 0x12345678 gives 0x78.
        const uint8_t fill = static_cast<uint8_t>(r.u32());
        // Read in separate statements because C++ does not fix the order in which call arguments
        // are evaluated; reads placed inside the call could swap the gains.
        const float g0 = r.f32();
        const float g1 = r.f32();
        const float g2 = r.f32();
        fillList(fill);
        const int returned = fn(&list_, g0, g1, g2);
        listOut(room, returned, fill);
    }
}

void Runner::getSensitivity(const SensorLibraryApiTable& t, uint32_t count, Reader& r, Writer& w) {
    const auto fn = requireSlot(t.getSensitivity, "GetSensitivity");
    checkFixed(r, count, kSensitivityInBytes, kSensitivityOutBytes);
    SensitivityContext context;
    AnswerRoom room(w, uint64_t{count} * kSensitivityOutBytes);
    for (uint32_t i = 0; i < count; ++i) {
        const float value = r.f32();
        SensitivityContextWire::fromWire(r.take(kSensitivityContextBytes), context);
        room.s32(fn(value, &context));
    }
}

void Runner::fillTcRatio(const SensorLibraryApiTable& t, uint32_t count, Reader& r, Writer& w) {
    const auto fn = requireSlot(t.fillTcRatioSettings, "FillTcRatioSettings");
    checkFixed(r, count, kTcRatioInBytes, kListOutMaxBytes);
    AnswerRoom room(w, uint64_t{count} * kListOutMaxBytes);
    TcRatioRequest request;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t fill = static_cast<uint8_t>(r.u32());
        TcRatioRequestWire::fromWire(r.take(kTcRatioRequestBytes), request);
        fillList(fill);
        // The plug-in call is an argument, so it has finished with list_ before listOut starts to
        // measure it.
        listOut(room, fn(&list_, &request), fill);
    }
}

void Runner::modeSwitching(const SensorLibraryApiTable& t, uint32_t count, Reader& r, Writer& w) {
    const auto fn = requireSlot(t.modeSwitchingSettings, "ModeSwitchingSettings");
    checkFixed(r, count, kModeSwitchInBytes, kListOutMaxBytes);
    AnswerRoom room(w, uint64_t{count} * kListOutMaxBytes);
    ModeSwitchRequest request;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t fill = static_cast<uint8_t>(r.u32());
        ModeSwitchRequestWire::fromWire(r.take(kModeSwitchRequestBytes), request);
        fillList(fill);
        listOut(room, fn(&list_, &request), fill);
    }
}

// A list travels as its own bytes (ListWire is a plain copy), so they are read in place.
void Runner::listOut(AnswerRoom& room, int returned, uint8_t fill) {
    static_assert(std::is_same_v<ListWire, PlainRecord<RegisterSettingList, kListBytes>>,
                  "the list's wire bytes are its own");
    const auto* list = reinterpret_cast<const uint8_t*>(&list_);
    // This must run once after each plug-in call that follows fillList: it measures the list
    // against the fill used for that call, and the next fillList relies on the end it finds.
    const uint32_t bytes = listEnd_.bytesToSend(list, fill);
    room.s32(returned);
    room.u32(bytes);
    std::memcpy(room.take(bytes), list, bytes);
}

// list_ all `fill` before a call. Past the end of the last answer it still holds the fill that
// answer was measured against, so when that is this fill only the bytes before it are filled.
void Runner::fillList(uint8_t fill) {
    // If the last answer ended at byte 40 and the fill is the same, 40 bytes are written; with
    // another fill, the whole list is. The initial listFill_ of -1 equals no uint8_t, so the first
    // call fills everything. Code that writes to list_ in another way must set listFill_ back to
    // -1, or old bytes could pass for output.
    std::memset(&list_, fill, listFill_ == fill ? listEnd_.end() : sizeof(list_));
    listFill_ = fill;
}

// Single calls in order; each item's patches fill its input from earlier outputs first.
void Runner::sequence(Reader& r, Writer& w) {
    const uint32_t n = r.u32();
    if (r.failed() || n == 0 || n > kMaxSequenceCalls) {
        throw RequestError{"malformed sequence: 1 to 16 calls"};
    }
    std::vector<std::vector<uint8_t>> outputs;
    uint64_t answerBytes = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t handle = r.u32();
        const uint8_t function = r.u8();
        const uint32_t inputBytes = r.u32();
        const uint8_t* input = r.take(inputBytes);
        if (input == nullptr) {
            throw RequestError{"malformed sequence: an input is cut short"};
        }
        // The item is rebuilt as a batch of one in the layout call() reads. Patches go into this
        // copy, and the request itself stays as it came.
        std::vector<uint8_t> call;
        Writer c(call);
        c.u32(handle);
        c.u8(function);
        c.u32(1);
        const size_t inputAt = call.size();
        c.bytes(input, inputBytes);
        const uint32_t patches = r.u32();
        if (r.failed() || patches > kMaxSequencePatches) {
            throw RequestError{"malformed sequence: too many patches"};
        }
        for (uint32_t p = 0; p < patches; ++p) {
            const uint32_t from = r.u32();
            const uint32_t fromOffset = r.u32();
            const uint32_t toOffset = r.u32();
            const uint32_t bytes = r.u32();
            // An item can draw only on items before it: the third (i = 2) on 0 or 1, the first on
            // none. The sums are made in 64 bits, so an offset of 0xFFFFFFFF with 2 bytes cannot
            // wrap to 1 and pass. toOffset counts from the start of the input, which keeps handle,
            // function and count out of a patch's reach.
            if (r.failed() || from >= i || uint64_t{fromOffset} + bytes > outputs[from].size() ||
                uint64_t{toOffset} + bytes > inputBytes) {
                throw RequestError{"malformed sequence: a patch lies outside its buffers"};
            }
            std::memcpy(call.data() + inputAt + toOffset, outputs[from].data() + fromOffset, bytes);
        }
        std::vector<uint8_t> out;
        Writer o(out);
        Reader one(call.data(), call.size());
        // The this-> is needed because the local vector call hides the method. Patched bytes go
        // through the same checks as a plain call's. The output has no status byte, so a later
        // fromOffset of 0 is its first answer byte.
        this->call(one, o);
        // The 4 is the length word written before each output below: outputs of 100 and 60 bytes
        // count as 168.
        answerBytes += 4 + out.size();
        checkAnswerSize(answerBytes);
        outputs.push_back(std::move(out));
    }
    expectDone(r);
    // Nothing is written to w until every item has succeeded, and the outputs are kept until then
    // because a later patch may name any earlier one.
    for (const auto& out : outputs) {
        w.u32(static_cast<uint32_t>(out.size()));
        w.bytes(out.data(), out.size());
    }
}

// One StatsParse: the footer is checked with the parser's own view before the plug-in, which
// trusts its offsets, sees it; each buffer must hold what the footer sends there.
void Runner::statsParse(StatsParseFn fn, Reader& r, Writer& w) {
    const int32_t statsType = r.s32();
    const int32_t statsSubType = r.s32();
    const uint8_t fill = static_cast<uint8_t>(r.u32());
    const uint32_t flags = r.u32();
    uint32_t sizes[kStatsBuffers];
    for (uint32_t& size : sizes) {
        size = r.u32();
    }
    const uint8_t* resultIn = r.take(kStatsResultBytes);
    const uint32_t footerBytes = r.u32();
    // Testing failed() here covers all the reads above, so resultIn is not null from this point
    // on.
    if (r.failed() || footerBytes > kMaxFooterBytes || footerBytes > r.remaining()) {
        throw RequestError{"malformed call: footer size"};
    }
    const uint8_t* footerIn = r.take(footerBytes);
    // An exact-size copy, so that a read past the footer's end is the plug-in's own.
    std::vector<uint8_t> footer(footerIn, footerIn + footerBytes);
    // Runs before anything uses sizes, as it replaces the zeros in it with real sizes.
    statsBufferSizes(footer.data(), footerBytes, sizes);
    // The whole answer stays within a frame: result, then per buffer its size and either
    // its bytes or a count and a digest.
    uint64_t answer = w.size() + kStatsResultBytes;
    for (uint32_t b = 0; b < kStatsBuffers; ++b) {
        // With the digest flag a buffer takes 16 bytes whatever its size: 4 for the size, 4 for
        // the count, 8 for the digest. The sum starts from w.size(), so answers of earlier calls
        // in the batch count too.
        answer += 4 + ((flags & kStatsDigest) != 0 ? 12 : uint64_t{sizes[b]});
    }
    checkAnswerSize(answer);
    for (uint32_t b = 0; b < kStatsBuffers; ++b) {
        // A buffer of size 0 still gets one byte, so that its data() is a real address to hand
        // over and to compare afterwards. The answer goes by sizes[b], so that byte is not sent.
        buffers_[b].assign(sizes[b] == 0 ? 1 : sizes[b], fill);
    }
    StatsParseResult result;
    std::memset(static_cast<void*>(&result), 0, sizeof(result));
    StatsResultWire::fromWire(resultIn, result);
    uint8_t** pointers[kStatsBuffers];
    StatsResultWire::pointers(result, pointers);
    // Must follow both the decoding, which would overwrite these pointers, and the assign above,
    // which may move the buffers.
    for (uint32_t b = 0; b < kStatsBuffers; ++b) {
        *pointers[b] = buffers_[b].data();
    }
    fn(footer.data(), &result, statsType, statsSubType);
    uint8_t* o = w.grow(kStatsResultBytes);
    StatsResultWire::toWire(result, o);
    for (uint32_t b = 0; b < kStatsBuffers; ++b) {
        const uint32_t sent = Reader::load32(resultIn + kStatsPointerOffsets[b]);
        // As with the register map, the host gets its own word back if the pointer is unchanged
        // and the complement if it moved. The contents are later read from buffers_, not through
        // these pointers.
        store32(o + kStatsPointerOffsets[b], *pointers[b] == buffers_[b].data() ? sent : ~sent);
    }
    statsAnswer(sizes, fill, flags, w);
}

// The footer's areas inside it, and each buffer size the host left 0 made what its area needs.
void Runner::statsBufferSizes(const uint8_t* footer, uint32_t footerBytes,
                              uint32_t (&sizes)[kStatsBuffers]) {
    namespace ff = footer_layout;
    // The areas are checked before the header is used for sizes, so no size is worked out from a
    // footer whose areas do not fit.
    const ff::AreaCheck check = ff::firstAreaOutside(footer, footerBytes);
    if (check.area != ff::FooterArea::kNone) {
        throw RequestError{std::string("footer refused: ") + ff::footerAreaName(check.area) +
                           " lies outside the footer"};
    }
    ff::FooterHeader h{};
    ff::readFooterHeader(ff::FooterView(footer, footerBytes), &h);
    const uint32_t needed[kStatsBuffers] = {ff::primaryAreaBytes(h), ff::primaryAreaBytes(h),
                                            ff::primaryAreaBytes(h), ff::secondaryAreaBytes(h),
                                            kThumbTableBytes};
    for (uint32_t b = 0; b < kStatsBuffers; ++b) {
        if (sizes[b] == 0) {
            sizes[b] = needed[b];
        }
        // Derived sizes are held to the upper limit too. For an area needing 4096 bytes, 0 becomes
        // 4096, 5000 is kept if within the limit, and 4095 is refused.
        if (sizes[b] < needed[b] || sizes[b] > kMaxStatsBufferBytes) {
            throw RequestError{"malformed call: a statistics buffer is smaller than its area"};
        }
    }
}

// Per buffer its size and its bytes, or the digests the flags ask for.
void Runner::statsAnswer(const uint32_t (&sizes)[kStatsBuffers], uint8_t fill, uint32_t flags,
                         Writer& w) {
    for (uint32_t b = 0; b < kStatsBuffers; ++b) {
        const uint8_t* data = buffers_[b].data();
        w.u32(sizes[b]);
        // The quick digest needs both flags; alone, its flag changes nothing and the bytes are
        // sent. The 0 stands where the count would be, which keeps both digest forms the same
        // length, and does not mean that nothing changed.
        if ((flags & (kStatsDigest | kStatsQuickDigest)) == (kStatsDigest | kStatsQuickDigest)) {
            w.u32(0);
            w.u64(quickDigest64(data, sizes[b]));
        } else if ((flags & kStatsDigest) != 0) {
            uint32_t changed = 0;
            for (uint32_t k = 0; k < sizes[b]; ++k) {
                // Counts bytes that differ from the fill, so a written byte that equals the fill
                // is not counted: with fill 0x11, the bytes 11 22 11 33 give 2.
                changed += data[k] != fill;
            }
            w.u32(changed);
            w.u64(fnv1a64(data, sizes[b]));
        } else {
            w.bytes(data, sizes[b]);
        }
    }
}

}  // namespace sensorhost::wire

// SPDX-License-Identifier: Apache-2.0
// sensorhost-runner: the target side of sensorhost. Loads plug-ins as a camera host does (dlopen
// with RTLD_NOW, one GetSensorLibraryAPIs call) and executes the batched calls that arrive on
// stdin, answering on stdout. Standard library and libdl only, so that it builds for every target.
// This file is the frame loop; the requests are the Runner's (runner/runner.h).
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "runner/pipe_io.h"
#include "runner/runner.h"

namespace {

// Reads a frame of `size` bytes into the start of `request`, which keeps the largest size it has
// had (a large frame after small ones is not zero-filled first). When there is no memory for
// it, the frame is read past in pieces and `request` left empty; false only when the input ends.
bool readRequest(std::vector<uint8_t>& request, uint32_t size) {
    using namespace sensorhost::wire;
    try {
        if (request.size() < size) {
            request.resize(size);
        }
    } catch (const std::bad_alloc&) {
        request.clear();
        request.shrink_to_fit();
        uint8_t piece[4096];
        for (uint32_t left = size; left > 0;) {
            const uint32_t n = left < sizeof(piece) ? left : sizeof(piece);
            if (!readFully(0, piece, n)) {
                return false;
            }
            left -= n;
        }
        return true;
    }
    return readFully(0, request.data(), size);
}

}  // namespace

int main() {
    using namespace sensorhost::wire;
    auto runner = std::make_unique<Runner>();
    std::vector<uint8_t> request;
    std::vector<uint8_t> response;
    for (;;) {
        uint8_t header[4];
        if (!readFully(0, header, sizeof(header))) {
            return 0;  // the host closed the pipe: done
        }
        const uint32_t size = Reader::load32(header);
        response.clear();
        if (size == 0 || size > kMaxFrameBytes) {
            // The stream cannot be trusted past a bad length: say so and stop.
            Writer w(response);
            w.u8(kStatusError);
            w.string("malformed frame length");
        } else if (!readRequest(request, size)) {
            return 1;
        } else if (request.size() < size) {
            // No memory for the frame: it was read past, and the stream is still in step.
            Writer w(response);
            w.u8(kStatusError);
            w.string("out of memory: the request was not run");
        } else {
            runner->handle(request.data(), size, response);
        }
        uint8_t out[4];
        store32(out, static_cast<uint32_t>(response.size()));
        const Piece pieces[2] = {{out, 4}, {response.data(), response.size()}};
        if (!writePieces(1, pieces, 2)) {
            return 1;
        }
        if (size == 0 || size > kMaxFrameBytes) {
            return 2;
        }
    }
}

// The receive path of members' video up to and including the codec: a cell's decoder set up
// from an announced stream, then VideoFrame bodies as the relay service hands them on (the
// frame checks, then libxvidcore on the payload). Whatever arrives, a picture that comes out
// has the announced size.
//
// Input: see fuzz/support/videoinput.h.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "common/framepress.h"
#include "fuzz/support/videoinput.h"
#include "proto/bytes.h"
#include "roomclient/capture/celldecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    ByteReader in(data, size);
    const uint8_t choice = in.U8();
    fuzzvideo::Stream stream{};
    if (choice < std::size(fuzzvideo::kVideoStreams)) {
        stream = fuzzvideo::kVideoStreams[choice];
    } else {
        stream.width = in.U16();
        stream.height = in.U16();
        stream.bits = in.U16();
        in.U8();
        if (!in.ok()) return 0;
    }

    CellDecoder cell;
    const bool configured =
        cell.BeginCellDecoder(kFourccXvid, stream.width, stream.height, stream.bits);
    if (configured != cell.configured()) std::abort();
    Picture picture;
    while (in.remaining() >= 2) {
        const uint16_t length = in.U16();
        const size_t take = length < in.remaining() ? length : in.remaining();
        const std::span<const uint8_t> body(in.cursor(), take);
        in.Skip(take);
        if (!cell.Decode(body, picture)) continue;
        if (!configured || picture.width != stream.width || picture.height != stream.height ||
            picture.stride < size_t(stream.width) * 3 ||
            picture.bgr.size() != picture.stride * size_t(picture.height))
            std::abort();
    }
    return 0;
}

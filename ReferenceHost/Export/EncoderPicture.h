// A picture in an encoder's own layout (its pixel format, size and colour tags), filled from a
// rendered frame on the thread that rendered it, so that the writer's thread only encodes.
// MovieWriter makes them (NewPicture) and encodes them (WritePicture).
//
// Colour: a Y'CbCr encoder gets BT.709 in the writer's range. BGRA goes through libswscale
// (bicubic, accurate rounding); 8-bit studio-range BT.709 V U Y A is repacked by plain loops:
// luma copied (scaled for full range or 10 bits), chroma averaged over each subsampled block,
// so that 4:2:0 or 4:2:2 chroma spread over whole blocks comes back exactly. An RGB encoder
// (FFV1, PNG) takes B, G, R as they are. Alpha is dropped.
//
// One picture is filled by one thread at a time; the encoder may still hold the previous
// contents (frame-threaded encoders), in which case a fill writes into fresh buffers.
#pragma once

#include <cstdint>
#include <memory>

#include "ReferenceHost/Export/ExportSettings.h"

namespace refhost::exporting {

class EncoderPicture {
public:
    ~EncoderPicture();
    EncoderPicture(const EncoderPicture&) = delete;
    EncoderPicture& operator=(const EncoderPicture&) = delete;

    int32_t Width() const;
    int32_t Height() const;
    /// Whether V U Y A frames are the ones to feed it: a Y'CbCr encoder (H.264, ProRes, DNxHR)
    /// in studio range. False for the RGB encoders, and for full range, whose finer steps the
    /// BGRA conversion keeps better than 8-bit studio-range input can.
    bool PrefersVuya() const;

    /// Width() x Height() BGRA pixels, rows `rowBytes` apart.
    ExportStatus FillFromBgra(const uint8_t* bgra, int32_t rowBytes);
    /// Width() x Height() V, U, Y, A bytes of 8-bit studio-range BT.709 Y'CbCr; refused by an
    /// RGB encoder.
    ExportStatus FillFromVuya709(const uint8_t* vuya, int32_t rowBytes);
    /// R'G'B' black.
    ExportStatus FillBlack();

    /// The module's own view (PictureState.h); the state is made by MovieWriter only.
    struct State;
    explicit EncoderPicture(std::unique_ptr<State> state);
    State& Internal() { return *state_; }

private:
    std::unique_ptr<State> state_;
};

}  // namespace refhost::exporting

#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>

#include <optional>

namespace Readers {

// A JPEG decoded as Qt's JPEG decoder decodes it when asked for `wanted` (at most `stored`, the
// size its header gives): at the smallest eighth of the stored size that still covers `wanted`,
// with its accurate inverse transform and smooth upsampling, then scaled smoothly to `wanted`;
// the same pixels, byte for byte. The difference is speed: a photo is decoded in two bands at once,
// the lower one on the side thread (libjpeg reads past the upper band without transforming it).
//
// None for every file this does not decode exactly as Qt would, left to Qt's decoder: a colour
// profile, CMYK, more than the allocation limit, anything libjpeg warns about or refuses (a damaged
// or cut-short file), a header that disagrees with `stored`. The caller applies no orientation:
// it asks only for a picture stored upright.
//
// The lower band goes to the side thread only when the machine has a core to spare for it (its
// load average over the last minute leaves one, and the side thread is free): on a machine whose
// cores are all busy, that band would only add the cost of reading past the upper one.
// `Bands::One` and `Bands::Two` decide it instead (tests read both ways).
enum class Bands { WhenACoreIsFree, One, Two };
std::optional<QImage> decodeJpeg(const QByteArray &file, QSize stored, QSize wanted, Bands bands = Bands::WhenACoreIsFree);

} // namespace Readers

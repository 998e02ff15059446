#pragma once

#include <QImage>
#include <QString>

// Text recognition with Tesseract's LSTM engine (English). The recogniser is loaded once, on first
// use, and kept for the life of the helper.
namespace TextRecognizer {

// The recognised lines, joined with "\n", at most 1500 characters: a picture that is all grey is
// recognised as grey, any other in colour, with the light areas colour took for ink whole (a
// highlighter band) read again in grey. Throws ReaderError when the recogniser cannot be loaded or
// fails.
QString recognise(const QImage &image);
// Starts loading the recogniser on the side thread when it is not loaded yet, so that the caller
// can decode its picture meanwhile; recognise() waits for it. A load that fails is tried again,
// and reported, by recognise().
void prepare();
// Loads the recogniser and runs it once on a blank 64 × 16 image, so the first real read does not
// pay for loading. Failures are ignored.
void warmUp();

} // namespace TextRecognizer

#pragma once

#include <QRect>
#include <QRectF>
#include <QSize>
#include <QSizeF>

namespace orvel::cameracrop {

// Which part of the camera's picture a camera slot shows, decided here alone for the recorder's
// bubble and for every slot the editor and the export draw from the camera feed. The feed keeps
// the centred 16:9 part of the picture; a slot shows the centred window of its own aspect within
// that part. The recorder crops the live picture by the same rule, so the bubble of the recorded
// composite and the bubble drawn again from the feed show the same picture whatever the camera's
// aspect: a 4:3 camera in a 4:3 bubble shows what the feed keeps of it, not the rows it lost.

// The camera feed's picture size.
constexpr int feedWidth = 1280;
constexpr int feedHeight = 720;

// The centred part of a w x h picture with the feed's 16:9 aspect, in whole pixels: wider
// pictures lose their sides, taller ones their top and bottom. Empty for an empty picture.
QRect feedRect(int w, int h);

// The centred window of `source` with the aspect of a slot w x h (the largest one inside it).
QRectF coverRect(const QRectF& source, double w, double h);

// The part of a camera picture of this size that fills a slot w x h: the feed's part of it, then
// the slot's window within that. For the feed's own pictures the first step keeps the whole.
QRectF slotRect(QSize picture, double w, double h);

} // namespace orvel::cameracrop

namespace orvel {

// The bubble size for a nominal bubble height: a multiple of 4 each way, close to 4:3, at least
// 4 x 4. The recorder draws the bubble at this size and the editor finds it again from the event
// log by the same rule.
QSizeF cameraBubbleSize(double height);

} // namespace orvel

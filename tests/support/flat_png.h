#pragma once

#include <QByteArray>
#include <QColor>
#include <QSize>

namespace quorix::test {

// A valid PNG of `size` in one flat colour, written row by row through zlib: a picture of
// 20,000×20,000 pixels takes about 1 MB and is never held in memory whole. `greyBits` chooses
// 1-bit grey (black; a 20,000×20,000 picture in 50 KB) over 8-bit RGB in `colour`.
QByteArray flatPng(QSize size, QColor colour, bool greyBits = false);

}  // namespace quorix::test

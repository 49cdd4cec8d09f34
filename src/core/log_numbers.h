#pragma once

#include <QString>

namespace quorix {

// Numbers in log texts as people write them: the unit after a space, no trailing zeros.
namespace LogNumbers {

// "48000 Hz", "22050.5 Hz".
QString hertz(double rate);
// "2 s", "0.5 s", "2.3 s": at most one decimal.
QString seconds(double value);

}  // namespace LogNumbers
}  // namespace quorix

#pragma once

#include <string>

namespace quorvel::testkit {

// A grey PNG of the given size, written without compression. With
// complete false only its header and the first row's data are written: a
// loader learns the size, then finds the pixels cut short.
std::string greyPng(int width, int height, bool complete = true);

// A Windows icon file whose one image is the PNG.
std::string icoHoldingPng(const std::string& png, int width, int height);

}  // namespace quorvel::testkit

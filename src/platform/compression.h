// Record 0's compression field: the three ways the text records are stored.
#pragma once

#include <cstdint>

constexpr uint16_t kCompressionNone = 1;
constexpr uint16_t kCompressionPalmDoc = 2;
constexpr uint16_t kCompressionHuffCdic = 17480;  // "DH"

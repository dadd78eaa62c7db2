// What a host chose for its conversions: set by name through the C
// interface (interface/option_table.cpp), read by the pipeline.
#pragma once

// The most threads a host may ask one conversion for.
const int kMostThreads = 64;

struct ConversionOptions {
    // Which part of a combined book is converted.
    enum Part : int { kPartMobi6 = 0, kPartKf8 = 1 };
    int part = kPartMobi6;
    // Text records are decoded on up to this many threads (1: none started).
    int threads = 1;
    // Whether a page is kept from acting (the content policy and the inert
    // names) or written as the book has it.
    enum ActiveContent : int { kActiveContentBlock = 0, kActiveContentKeep = 1 };
    int activeContent = kActiveContentBlock;
};

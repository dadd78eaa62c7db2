// What a host chose for its conversions: set by name through the C
// interface (interface/option_table.cpp), read by the pipeline.
#pragma once

struct ConversionOptions {
    // Which part of a combined book is converted.
    enum Part : int { kPartMobi6 = 0, kPartKf8 = 1 };
    int part = kPartMobi6;
};

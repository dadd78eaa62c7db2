// The table of contents of a book (its NCX index): the entries in book
// order with their labels, levels and the places they point at.
//
// NCX entry tags: 1 text position, 2 length, 3 label (a CNCX offset),
// 4 depth (0 at the top), 6 fid and offset (a kindle:pos place, KF8 only),
// 21 parent entry, 22 and 23 first and last child entry.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kf8/kf8_index.h"
#include "platform/bytes.h"

struct NcxEntry {
    std::string label;          // the CNCX string's bytes; empty when the entry has none
    bool hasPosition = false;   // tag 1: a position in the book's text
    uint64_t position = 0;
    bool hasFidOff = false;     // tag 6
    uint64_t fid = 0;
    uint64_t off = 0;
    uint32_t level = 1;         // 1 at the top
};

struct NcxTable {
    bool labelsUtf8 = true;     // the index header's encoding is 65001; else Windows-1252
    std::vector<NcxEntry> entries;
};

// Book order: each top entry (one without a parent in the index) followed
// by its children, recursively, children in index order. An entry whose
// parents never reach the top is left out. The level is the entry's depth
// plus one, or its nesting in that order when it has no depth.
NcxTable ReadNcx(ByteView header, const Index& index, const std::vector<ByteView>& cncx);

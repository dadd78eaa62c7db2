// One XHTML document from the parts of a book in the newer format: one
// <html> and <head> (the first part's head, the stylesheet flows inlined),
// one <body> holding every part's body in a <div>; links, pictures, fonts
// and flows of the kindle: URL forms turned into plain references.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "kf8/kf8_assemble.h"
#include "kf8/kf8_index.h"
#include "mobihtml/mobi_service.h"
#include "platform/bytes.h"

// Resource number N (from 1) of the book: the file that stands for it in the
// pictures folder ("image_3.jpg", "font_2.ttf"); empty when the record is
// no picture or font. `bytes` are written by the document's caller when
// non-empty (fonts; pictures are written by the picture walk).
struct Kf8Resource {
    std::string fileName;
    std::string bytes;
};

struct Kf8DocumentInput {
    const AssembledParts* parts = nullptr;
    const std::vector<Fragment>* fragments = nullptr;  // their keys place kindle:pos links
    std::vector<ByteView> flows;                       // by flow number; flow 0 is not read
    const std::vector<Kf8Resource>* resources = nullptr;  // entry N-1 is resource N
    std::string filesFolder;                           // "Book_files": the pictures folder's name
    // Places (fid, off) as kindle:pos names them, such as the table of
    // contents' entries, to be found in the document without changing it.
    std::vector<std::pair<uint64_t, uint64_t>> places;
    // Writes a stylesheet flow's text (its URLs rewritten) for its <style>
    // element; null copies it as it is.
    void (*styleText)(const char* css, size_t size, std::string& out) = nullptr;
    // The document as pieces instead of one text (see Kf8Document::pieces).
    bool pieces = false;
};

struct Kf8ExtraFile {
    std::string name;   // in the pictures folder
    // The file's bytes: a flow or a resource's bytes of the input, which
    // must outlive the document (fonts are not copied again).
    ByteView bytes;
};

struct Kf8Document {
    int code = MOBI_OK;
    std::string html;   // everything after the XML declaration
    size_t headContentAt = 0;  // where in html (or the pieces' bytes) the head's content starts
    // With Kf8DocumentInput::pieces, html stays empty and the document is
    // these pieces in order: long runs of the parts' bytes pointing into
    // the input's parts (which must outlive them), the rest into `made`.
    // Their bytes are html's; a piece ends at headContentAt. The parts'
    // bytes are then copied once only, by whoever writes the pieces.
    std::vector<ByteView> pieces;
    std::vector<char> made;
    std::vector<Kf8ExtraFile> files;
    // Per place of the input, the id that stands at it in the document: the
    // element's own id, or the id or anchor made there for a link; empty
    // when none does (no id is made for a place alone).
    std::vector<std::string> placeIds;
};

Kf8Document BuildKf8Document(const Kf8DocumentInput& input);

// A base-32 number (digits 0-9, A-V) of at most 13 digits; false otherwise.
bool ParseBase32(const char* text, size_t size, uint64_t& value);
